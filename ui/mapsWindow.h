#pragma once

#include "mapPicture.h"
#include "mapSet.h"

#include <QMainWindow>
#include <QString>

class MapPictureView;
class QTabWidget;

// A window of its own with the five maps of one run, one tab each; the status
// bar names the map pixel under the mouse and its value.
class MapsWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MapsWindow(QWidget *parent = nullptr);

    // Replaces the shown maps with those of set (read with readMapSet).
    void showMapSet(const MapSet &set, const QString &directory);

    QTabWidget *tabs() const { return tabs_; }
    MapPictureView *view(int index) const;

    // The status bar text for the value at (row, column) of the map titled
    // title, whose values are in unit (empty for none).
    static QString pixelText(const QString &title, const QString &unit, int row, int column,
                             double value);

    // How the map of kind is drawn: as the export tool draws it, with its unit.
    static PictureStyle pictureStyle(const MapKind &kind);

    // The longer side of each map in picture pixels, as the export tool draws it.
    static constexpr int kPictureSide = 512;

private:
    QTabWidget *tabs_;
};
