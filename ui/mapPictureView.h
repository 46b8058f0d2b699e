#pragma once

#include "mapGrid.h"
#include "mapPicture.h"

#include <QImage>
#include <QString>
#include <QWidget>

// One map drawn as the export tool draws it (viridis, colour bar, title and
// unit), at its natural size. Reports the map pixel under the mouse.
class MapPictureView : public QWidget {
    Q_OBJECT

public:
    MapPictureView(MapGrid map, const QString &title, const PictureStyle &style, int targetSide,
                   QWidget *parent = nullptr);

    const QImage &picture() const { return picture_; }
    const MapGrid &map() const { return map_; }
    const QString &title() const { return title_; }
    QSize sizeHint() const override { return picture_.size(); }

    // The map pixel (row, column) drawn at pos, or false when pos is off the map.
    bool pixelAt(const QPoint &pos, int &row, int &column) const;

signals:
    void pixelHovered(int row, int column, double value);
    void hoverLeft();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    MapGrid map_;
    QString title_;
    PictureStyle style_;
    MapLayout layout_;
    QImage picture_;
};
