// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "ui/mapPictureView.h"
#include "ui/regionStatistics.h"
#include "ui/shownMaps.h"

#include <QList>
#include <QMainWindow>
#include <QString>

#include <functional>
#include <vector>

class QAction;
class QComboBox;
class QDockWidget;
class QLabel;
class QLineEdit;
class QSlider;
class QTabWidget;
class QTableWidget;

// The maps of one run in a window of their own, as a viewer shows them: one
// tab per map, each with its colour window (level and width by right-button
// drag or the two fields, reset to the 2nd-98th percentile) and colour map;
// zoom, pan and fit shared by all; the slices of an imported scan with a
// slider and Page Up / Page Down, in radiological or neurological
// convention; a region whose statistics are shown for
// every map at once; the status bar names the pixel under the mouse with
// the value of every map there; "Save picture..." writes the view on show.
class MapsWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MapsWindow(QWidget *parent = nullptr);

    // Replaces what is shown with maps, read from directory.
    void showMaps(ShownMaps maps, const QString &directory);
    // Shows nothing: the maps on show are no longer those of the chosen directory.
    void clear();
    bool isEmpty() const { return maps_.maps.empty(); }
    const QString &directory() const { return directory_; }

    // The main window's commands, in a menu of this window and with their
    // shortcuts working here too.
    void shareCommands(const QList<QAction *> &commands);

    QTabWidget *tabs() const { return tabs_; }
    MapPictureView *view(int index) const;
    MapPictureView *currentView() const;

    int slice() const { return slice_; }
    int slices() const { return maps_.slices(); }
    void setSlice(int k);

    // The region, in shown pixels, on every map; empty for none.
    void setRegion(const QPolygonF &outline);
    // Its statistics, one per tab; empty without a region.
    const std::vector<RegionStatistics> &regionStatistics() const { return statistics_; }
    QTableWidget *regionTable() const { return regionTable_; }

    // Asks where to save a picture, starting at the suggested path; an empty
    // result means cancelled.
    using SaveChooser = std::function<QString(const QString &suggestedPath)>;
    void setSaveChooser(SaveChooser chooser) { chooseSavePath_ = std::move(chooser); }
    bool savePicture(const QString &path);

    // The status bar's text for the stored pixel (row, column) of the slice on
    // show: where it lies, then every map's value there.
    QString cursorText(int row, int column) const;
    // A value as the map files hold it (six significant digits), with its unit.
    static QString valueText(double value, const QString &unit);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildActions();
    void buildColourBar();
    void showSlice();
    void showColourWindow();
    void takeColourFields();
    void showRegionStatistics();
    void copyStatistics();
    void askAndSavePicture();
    void followPlacement(MapPictureView *from);
    void setTool(MapPictureView::Tool tool);
    QString suggestedPicturePath() const;

    QTabWidget *tabs_;
    QWidget *sliceRow_;
    QSlider *sliceSlider_;
    QLabel *sliceLabel_;
    QComboBox *colourMapBox_;
    QLineEdit *levelField_;
    QLineEdit *widthField_;
    QLabel *regionLabel_;
    QTableWidget *regionTable_;
    QDockWidget *regionDock_ = nullptr;
    QAction *nextSlice_ = nullptr;
    QAction *previousSlice_ = nullptr;
    QAction *neurological_ = nullptr;
    QMenu *commandsMenu_ = nullptr;

    ShownMaps maps_;
    QString directory_;
    int slice_ = 0;
    ViewConvention convention_ = ViewConvention::Radiological;
    MapPictureView::Tool tool_ = MapPictureView::Tool::Pan;
    QPolygonF region_;
    std::vector<std::size_t> regionPixels_;
    std::vector<RegionStatistics> statistics_;
    SaveChooser chooseSavePath_;
};
