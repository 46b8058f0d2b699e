/*
 * Shows a map as a picture rendered once at construction, and translates mouse positions back into
 * map cells. Painting only copies the stored picture; mouse moves go through pixelAt and leave as
 * signals.
 */
#include "mapPictureView.h"

#include <QMouseEvent>
#include <QPainter>

// The map is moved into map_ first, so layout_ and picture_ must be built from the member, not the
// parameter.
MapPictureView::MapPictureView(MapGrid map, const QString &title, const PictureStyle &style,
                               int targetSide, QWidget *parent)
    : QWidget(parent),
      map_(std::move(map)),
      title_(title),
      style_(style),
      layout_(mapLayout(map_.rows, map_.columns, targetSide)),
      picture_(renderMapPicture(map_, title_, style_, targetSide))
{
    // Without tracking, Qt sends move events only while a button is held.
    setMouseTracking(true);
    setFixedSize(picture_.size());
}

bool MapPictureView::pixelAt(const QPoint &pos, int &row, int &column) const
{
    // The scale test also keeps the divisions below from dividing by zero.
    if (!layout_.map.contains(pos) || layout_.scale < 1)
        return false;
    row = (pos.y() - layout_.map.top()) / layout_.scale;
    column = (pos.x() - layout_.map.left()) / layout_.scale;
    if (row >= map_.rows || column >= map_.columns)
        return false;
    // Undoes the mirroring of the drawn picture: with 10 rows, drawn row 1 is map row 8.
    if (style_.flipRows)
        row = map_.rows - 1 - row;
    if (style_.flipColumns)
        column = map_.columns - 1 - column;
    return true;
}

void MapPictureView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

void MapPictureView::mouseMoveEvent(QMouseEvent *event)
{
    int row = 0;
    int column = 0;
    if (pixelAt(event->pos(), row, column))
        emit pixelHovered(row, column, map_.at(row, column));
    else
        emit hoverLeft();
}

void MapPictureView::leaveEvent(QEvent *) { emit hoverLeft(); }
