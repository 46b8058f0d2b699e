// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "export/colourMaps.h"
#include "mapio/mapGrid.h"
#include "mapio/sliceView.h"

#include <QImage>
#include <QPointF>
#include <QPolygonF>
#include <QString>
#include <QWidget>

#include <vector>

// One slice of one map as a viewer shows it: its pixels with their physical
// aspect in the standard view, the edges' letters, a colour bar over the
// colour window, and the region drawn on the slice. Zooms with the wheel
// about the point under the mouse, pans by dragging (left button with the
// pan tool, middle button always), sets the window and level by dragging
// with the right button (across for the width, up and down for the level),
// and draws a rectangular or freehand region with the left button.
//
// Every screen pixel shows the map pixel that storedPixelAt names for it: both
// go through the same transform, so the value under the mouse is the one on show.
class MapPictureView : public QWidget {
    Q_OBJECT

public:
    enum class Tool { Pan, Rectangle, Freehand };

    // How the slice lies in the view: zoom in screen pixels per mm, and the
    // point of the shown slice (in mm from its top left corner) at the centre
    // of the map's area. A fitted view fits the whole slice, whatever its size.
    struct Placement {
        bool fitted = true;
        double zoom = 1.0;
        QPointF centre;
    };

    MapPictureView(const QString &title, const QString &unit, ColourMap colours, QWidget *parent = nullptr);

    // The slice on show (as stored: the rows and columns of the map files),
    // how it is shown, and a caption beside the title ("slice 3 of 24").
    void setSlice(MapGrid stored, const SliceView &view, const QString &caption = QString());
    const MapGrid &map() const { return stored_; }
    const SliceView &sliceView() const { return view_; }
    const QString &title() const { return title_; }
    const QString &unit() const { return unit_; }

    // The colours: a window from low (first colour) to high (last colour),
    // reset to the default window (set by the caller from the whole map).
    double low() const { return low_; }
    double high() const { return high_; }
    ColourMap colourMap() const { return colours_; }
    void setColourWindow(double low, double high);
    void setDefaultColourWindow(double low, double high);
    void resetColourWindow();
    void setColourMap(ColourMap colours);
    // The colour value is drawn in; dark grey for a value that is not a number.
    QRgb colourOf(double value) const;

    Placement placement() const { return placement_; }
    void setPlacement(const Placement &placement);
    void zoomBy(double factor);  // about the centre of the map's area
    void zoomBy(double factor, const QPointF &around);
    void fitToWindow();

    void setTool(Tool tool) { tool_ = tool; }
    // The region's outline in shown pixels (see regionStatistics.h); empty for none.
    void setRegion(const QPolygonF &outline);
    const QPolygonF &region() const { return region_; }

    // The stored pixel shown at pos, or false off the slice.
    bool storedPixelAt(const QPoint &pos, int &row, int &column) const;
    // Where a point of the shown slice (in shown pixels) is on the screen, and back.
    QPointF screenPoint(const QPointF &shownPixels) const;
    QPointF shownPoint(const QPointF &screen) const;
    // The part of the view the slice is drawn in.
    QRect mapArea() const;
    // The view as it is on show, for saving.
    QImage shownPicture();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(240, 200); }

signals:
    void pixelHovered(int row, int column);  // stored pixel
    void hoverLeft();
    void placementChanged();
    void colourWindowChanged();
    void regionDrawn(const QPolygonF &outline);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    enum class Drag { None, Pan, ColourWindow, Rectangle, Freehand };

    void paint(QPainter &painter);
    void paintSlice(QPainter &painter, const QRect &area);
    void paintColourBar(QPainter &painter);
    void paintLetters(QPainter &painter, const QRect &area);
    void refit();
    void recolour();
    // The shown pixel column (row) whose area holds the screen x (y) of a
    // pixel's centre; outside the slice when off it.
    int shownColumnAt(double screenX) const;
    int shownRowAt(double screenY) const;

    QString title_;
    QString unit_;
    QString caption_;
    ColourMap colours_;
    MapGrid stored_;
    SliceView view_;
    std::vector<double> shown_;   // shown order
    std::vector<QRgb> colourOfShown_;
    double low_ = 0.0;
    double high_ = 1.0;
    double defaultLow_ = 0.0;
    double defaultHigh_ = 1.0;
    Placement placement_;
    Tool tool_ = Tool::Pan;
    QPolygonF region_;

    Drag drag_ = Drag::None;
    QPoint dragStart_;
    Placement placementAtStart_;
    double lowAtStart_ = 0.0;
    double highAtStart_ = 0.0;
    QPolygonF drawing_;  // the region being drawn, in shown pixels
};
