// SPDX-License-Identifier: MPL-2.0
#include "ui/mapPictureView.h"

#include "export/mapPicture.h"
#include "ui/regionStatistics.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Sizes of the fixed strips, in screen pixels. mapArea takes them off the widget's size and
// sizeHint adds them back, so a change to one of those sums has to be made in the other.
constexpr int kTitleHeight = 26;
constexpr int kLetterSpace = 16;  // around the slice, for the edges' letters
constexpr int kBarWidth = 18;
constexpr int kTickLength = 5;
constexpr int kLabelGap = 4;
constexpr int kLabelWidth = 68;
// Comes to 111: 16 for the right letter, 18 for the bar, 5 for the tick, 4 for the gap and 68 for
// the number.
constexpr int kRightStrip = kLetterSpace + kBarWidth + kTickLength + kLabelGap + kLabelWidth;
constexpr QRgb kBackground = 0xffd4d4d4;
constexpr QRgb kNotANumber = 0xff303030;  // as the export draws it
// The slice is drawn at most this large per pixel, and at least this large in all.
constexpr double kLargestPixel = 400.0;
constexpr double kSmallestSlice = 16.0;

QPointF eventPosition(const QWheelEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0)
    return event->position();
#else
    return event->posF();
#endif
}

}  // namespace

MapPictureView::MapPictureView(const QString &title, const QString &unit, ColourMap colours, QWidget *parent)
    : QWidget(parent), title_(title), unit_(unit), colours_(colours), view_(plainSliceView(1, 1))
{
    // Without tracking, Qt reports moves only while a button is down, and pixelHovered would not
    // follow a free mouse.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt then leaves out its own background fill, so paint has to cover the whole widget, which
    // its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The steps build on one another: shown_ is the stored values in the order of view_, recolour
// reads shown_, and refit needs the extent of the new view_. A view that is not fitted keeps its
// zoom and centre, so stepping through slices stays on the same spot.
void MapPictureView::setSlice(MapGrid stored, const SliceView &view, const QString &caption)
{
    stored_ = std::move(stored);
    view_ = view;
    caption_ = caption;
    shown_ = shownValues(stored_.values, view_);
    recolour();
    if (placement_.fitted)
        refit();
    update();
}

void MapPictureView::setColourWindow(double low, double high)
{
    // A bad window is dropped whole and the old one stays. Equal ends are let through; colourOf
    // and paintColourBar treat them as a case of their own. No signal goes out from here: only the
    // mouse drag emits colourWindowChanged.
    if (!std::isfinite(low) || !std::isfinite(high) || high < low)
        return;
    low_ = low;
    high_ = high;
    recolour();
    update();
}

void MapPictureView::setDefaultColourWindow(double low, double high)
{
    defaultLow_ = low;
    defaultHigh_ = high;
    setColourWindow(low, high);
}

void MapPictureView::resetColourWindow() { setColourWindow(defaultLow_, defaultHigh_); }

void MapPictureView::setColourMap(ColourMap colours)
{
    colours_ = colours;
    recolour();
    update();
}

QRgb MapPictureView::colourOf(double value) const
{
    // Infinities take this colour too, so colourIndexFor only ever gets finite values.
    if (!std::isfinite(value))
        return kNotANumber;
    // A window without width: below, at (the middle colour) or above it.
    const int index = high_ > low_ ? colourIndexFor(value, low_, high_) : value < low_ ? 0 : value > low_ ? 255 : 128;
    // With both ends of the window at 5, a value of 4 has index 0 here, 5 has 128 and 6 has 255.
    return colourMapColour(colours_, index);
}

// Keeps one colour per shown value, so that painting during a pan or zoom only looks colours up.
// It has to run after each change of shown_, the colour window or the colour map.
void MapPictureView::recolour()
{
    colourOfShown_.resize(shown_.size());
    for (std::size_t n = 0; n < shown_.size(); ++n)
        colourOfShown_[n] = colourOf(shown_[n]);
}

// Emits no placementChanged, so a receiver of that signal can pass the placement on to other views
// without starting a loop. A fitted placement is worked out anew for this view's own size.
void MapPictureView::setPlacement(const Placement &placement)
{
    placement_ = placement;
    if (placement_.fitted)
        refit();
    update();
}

void MapPictureView::refit()
{
    const QRect area = mapArea();
    const double width = view_.shownWidth(), height = view_.shownHeight();
    // The tighter direction decides: an area of 400 by 300 pixels and a slice of 200 by 100 mm
    // give min(2, 3) = 2 pixels per mm. The lower bound keeps the zoom above zero, since the
    // transforms divide by it.
    placement_.zoom = std::max(1e-6, std::min(area.width() / width, area.height() / height));
    placement_.centre = QPointF(width / 2.0, height / 2.0);
}

void MapPictureView::fitToWindow()
{
    placement_.fitted = true;
    refit();
    update();
    emit placementChanged();
}

void MapPictureView::zoomBy(double factor)
{
    const QRect area = mapArea();
    zoomBy(factor, QPointF(area.x() + area.width() / 2.0, area.y() + area.height() / 2.0));
}

void MapPictureView::zoomBy(double factor, const QPointF &around)
{
    const QRect area = mapArea();
    const QPointF centreOfArea(area.x() + area.width() / 2.0, area.y() + area.height() / 2.0);
    // Taken with the old zoom, before it changes below: the point in mm that has to stay under the
    // mouse.
    const QPointF underMouse = (around - centreOfArea) / placement_.zoom + placement_.centre;
    // Both limits are in pixels per mm. For 1 mm pixels and a slice of 256 by 256 mm the zoom runs
    // from 16 / 256 = 0.0625 to 400.
    const double largest = kLargestPixel / std::min(view_.pixelWidth, view_.pixelHeight);
    const double smallest = kSmallestSlice / std::max(view_.shownWidth(), view_.shownHeight());
    // std::clamp requires that its lower bound is not above its upper one, hence the inner max.
    placement_.zoom = std::clamp(placement_.zoom * factor, smallest, std::max(smallest, largest));
    // The point under the mouse stays where it is.
    placement_.centre = underMouse - (around - centreOfArea) / placement_.zoom;
    placement_.fitted = false;
    update();
    emit placementChanged();
}

// Does not emit regionDrawn, so the outline can be handed back to the view it was drawn in.
void MapPictureView::setRegion(const QPolygonF &outline)
{
    region_ = outline;
    update();
}

QRect MapPictureView::mapArea() const
{
    const int top = kTitleHeight + kLetterSpace;
    // At least one pixel each way, so that a very small widget still gives a valid image and a
    // zoom above zero.
    return QRect(kLetterSpace, top, std::max(1, width() - kLetterSpace - kRightStrip - 8),
                 std::max(1, height() - top - kLetterSpace));
}

int MapPictureView::shownColumnAt(double screenX) const
{
    const QRect area = mapArea();
    const double mm = (screenX - (area.x() + area.width() / 2.0)) / placement_.zoom + placement_.centre.x();
    // floor and not a plain cast: -0.3 has to become -1, which is off the slice, where a cast
    // would give column 0.
    return int(std::floor(mm / view_.pixelWidth));
}

int MapPictureView::shownRowAt(double screenY) const
{
    const QRect area = mapArea();
    const double mm = (screenY - (area.y() + area.height() / 2.0)) / placement_.zoom + placement_.centre.y();
    return int(std::floor(mm / view_.pixelHeight));
}

bool MapPictureView::storedPixelAt(const QPoint &pos, int &row, int &column) const
{
    if (!mapArea().contains(pos) || shown_.empty())
        return false;
    // Half a pixel is added to reach the screen pixel's centre, the same point paintSlice samples;
    // without it the value reported could differ from the colour on show near a pixel's edge.
    const int c = shownColumnAt(pos.x() + 0.5), r = shownRowAt(pos.y() + 0.5);
    if (r < 0 || c < 0 || r >= view_.shownRows() || c >= view_.shownColumns())
        return false;
    view_.storedAt(r, c, row, column);
    return true;
}

// Goes from shown pixels to mm, then from mm to the screen about the centre of the area.
// shownPoint undoes the same steps in reverse, so the two have to change together.
QPointF MapPictureView::screenPoint(const QPointF &shownPixels) const
{
    const QRect area = mapArea();
    const QPointF mm(shownPixels.x() * view_.pixelWidth, shownPixels.y() * view_.pixelHeight);
    return QPointF(area.x() + area.width() / 2.0, area.y() + area.height() / 2.0)
           + (mm - placement_.centre) * placement_.zoom;
}

QPointF MapPictureView::shownPoint(const QPointF &screen) const
{
    const QRect area = mapArea();
    const QPointF mm = (screen - QPointF(area.x() + area.width() / 2.0, area.y() + area.height() / 2.0))
                           / placement_.zoom
                       + placement_.centre;
    return QPointF(mm.x() / view_.pixelWidth, mm.y() / view_.pixelHeight);
}

QSize MapPictureView::sizeHint() const
{
    const QSize slice = shownPictureSize(view_, 420);
    // The inverse of mapArea: what is added here is what mapArea takes off, so at this size the
    // area is exactly as large as the slice picture.
    return QSize(slice.width() + kLetterSpace + kRightStrip + 8, slice.height() + kTitleHeight + 2 * kLetterSpace);
}

QImage MapPictureView::shownPicture()
{
    // The image starts with undefined contents, which the white fill in paint covers.
    QImage image(size(), QImage::Format_RGB32);
    QPainter painter(&image);
    paint(painter);
    return image;
}

void MapPictureView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter);
}

void MapPictureView::paint(QPainter &painter)
{
    painter.fillRect(rect(), Qt::white);
    const QRect area = mapArea();
    paintSlice(painter, area);

    painter.setRenderHint(QPainter::Antialiasing);
    // The finished region and the one being drawn are both in shown pixels and are converted at
    // each paint, so they follow zoom and pan. The wide black line under the narrow yellow one
    // keeps the outline visible on light and dark colours. drawPolygon closes the outline itself.
    for (const QPolygonF *outline : {&region_, &drawing_}) {
        if (outline->size() < 2)
            continue;
        QPolygonF onScreen;
        for (const QPointF &p : *outline)
            onScreen << screenPoint(p);
        painter.save();
        painter.setClipRect(area);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::black, 3.0));
        painter.drawPolygon(onScreen);
        painter.setPen(QPen(QColor(255, 230, 0), 1.5));
        painter.drawPolygon(onScreen);
        painter.restore();
    }
    // Off again, so that the bar's one-pixel lines stay sharp.
    painter.setRenderHint(QPainter::Antialiasing, false);

    paintLetters(painter, area);
    paintColourBar(painter);

    QFont font = painter.font();
    font.setPixelSize(15);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QString title = unit_.isEmpty() ? title_ : QStringLiteral("%1 (%2)").arg(title_, unit_);
    const QRect titleRect(kLetterSpace, 4, width() - 2 * kLetterSpace, kTitleHeight - 4);
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, title);
    // Measured while the font is still the bold one of the title; the caption starts 12 pixels
    // after it.
    const int titleWidth = painter.fontMetrics().horizontalAdvance(title);
    font.setBold(false);
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(QColor(80, 80, 80));
    painter.drawText(titleRect.adjusted(titleWidth + 12, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, caption_);
}

void MapPictureView::paintSlice(QPainter &painter, const QRect &area)
{
    QImage image(area.size(), QImage::Format_RGB32);
    image.fill(kBackground);
    const int rows = view_.shownRows(), columns = view_.shownColumns();
    if (!colourOfShown_.empty()) {
        // Every screen pixel takes the map pixel under its centre, as storedPixelAt finds it.
        std::vector<int> columnOf(std::size_t(area.width()));
        // The column for each screen x is the same in all rows, so it is worked out once; -1 marks
        // a place beside the slice, which keeps the background.
        for (int x = 0; x < area.width(); ++x) {
            const int c = shownColumnAt(area.x() + x + 0.5);
            columnOf[std::size_t(x)] = c >= 0 && c < columns ? c : -1;
        }
        for (int y = 0; y < area.height(); ++y) {
            const int r = shownRowAt(area.y() + y + 0.5);
            if (r < 0 || r >= rows)
                continue;
            QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            const QRgb *colours = colourOfShown_.data() + std::size_t(r) * columns;
            for (int x = 0; x < area.width(); ++x)
                if (columnOf[std::size_t(x)] >= 0)
                    line[x] = colours[columnOf[std::size_t(x)]];
        }
    }
    painter.drawImage(area.topLeft(), image);
}

void MapPictureView::paintLetters(QPainter &painter, const QRect &area)
{
    // The left letter stands for all four: when it is empty, no letter is drawn.
    if (view_.left.empty())
        return;
    QFont font = painter.font();
    font.setPixelSize(13);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(40, 40, 160));
    const int s = kLetterSpace;
    const auto text = [](const std::string &letter) { return QString::fromStdString(letter); };
    // QRect::right() and bottom() name the last pixel inside, so the strips beyond them start one
    // further.
    painter.drawText(QRect(area.left() - s, area.top(), s, area.height()), Qt::AlignCenter, text(view_.left));
    painter.drawText(QRect(area.right() + 1, area.top(), s, area.height()), Qt::AlignCenter, text(view_.right));
    painter.drawText(QRect(area.left(), area.top() - s, area.width(), s), Qt::AlignCenter, text(view_.top));
    painter.drawText(QRect(area.left(), area.bottom() + 1, area.width(), s), Qt::AlignCenter, text(view_.bottom));
}

void MapPictureView::paintColourBar(QPainter &painter)
{
    const QRect area = mapArea();
    const QRect bar(area.right() + 1 + kLetterSpace, area.top(), kBarWidth, area.height());
    const int height = bar.height();
    const bool constant = !(high_ > low_);
    for (int y = 0; y < height; ++y) {
        // Runs from 255 at the top to 0 at the bottom, rounded to the nearest index: with height
        // 101, y = 50 gives (12750 + 50) / 100 = 128 and so index 127. A bar one row high would
        // divide by zero and gets 255.
        const int index = constant ? 128 : height > 1 ? 255 - (y * 255 + (height - 1) / 2) / (height - 1) : 255;
        painter.fillRect(QRect(bar.left(), bar.top() + y, bar.width(), 1), QColor(colourMapColour(colours_, index)));
    }
    painter.setPen(Qt::black);
    // drawRect reaches one pixel past the rectangle's width and height, so this frame lies just
    // around the colours and covers none of them.
    painter.drawRect(bar.adjusted(-1, -1, 0, 0));
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setBold(false);
    painter.setFont(font);
    const int lineHeight = painter.fontMetrics().height();
    // About one tick for each 45 pixels of height, between 2 and 8: a bar of 200 pixels asks for
    // 4. A window without width has a single tick, in the middle.
    const std::vector<double> ticks =
        constant ? std::vector<double>{low_} : niceTicks(low_, high_, std::clamp(height / 45, 2, 8));
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 0.0;
    for (double t : ticks) {
        // 0 at the top, where high_ is, and 1 at the bottom. For a window of 0 to 200 and a height
        // of 101, the tick at 50 has f = 0.75 and lies 75 rows below the top.
        const double f = constant ? 0.5 : (high_ - t) / (high_ - low_);
        const int y = bar.top() + int(std::lround(f * (height - 1)));
        painter.drawLine(bar.right() + 1, y, bar.right() + kTickLength, y);
        painter.drawText(QRect(bar.right() + kTickLength + kLabelGap, y - lineHeight / 2, kLabelWidth, lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         constant ? QString::number(t, 'g', 5) : tickText(t, step));
    }
}

void MapPictureView::resizeEvent(QResizeEvent *)
{
    if (placement_.fitted)
        refit();
}

void MapPictureView::mousePressEvent(QMouseEvent *event)
{
    // The state at the press is kept because each move is worked out from it and not from the move
    // before, so rounding does not add up over a drag.
    dragStart_ = event->pos();
    placementAtStart_ = placement_;
    lowAtStart_ = low_;
    highAtStart_ = high_;
    if (event->button() == Qt::RightButton) {
        drag_ = Drag::ColourWindow;
    } else if (event->button() == Qt::MiddleButton || (event->button() == Qt::LeftButton && tool_ == Tool::Pan)) {
        drag_ = Drag::Pan;
        setCursor(Qt::ClosedHandCursor);
    } else if (event->button() == Qt::LeftButton) {
        drag_ = tool_ == Tool::Rectangle ? Drag::Rectangle : Drag::Freehand;
        const QPointF at = shownPoint(QPointF(event->pos()));
        drawing_ = QPolygonF() << at;
    }
}

void MapPictureView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint moved = event->pos() - dragStart_;
    switch (drag_) {
    case Drag::Pan:
        placement_.fitted = false;
        // The centre goes against the mouse so that the slice goes with it: at 2 pixels per mm, a
        // drag of 30 pixels to the right moves the centre 15 mm to the left.
        placement_.centre = placementAtStart_.centre - QPointF(moved) / placement_.zoom;
        update();
        emit placementChanged();
        break;
    case Drag::ColourWindow: {
        // Across: the width, by a factor; up: the level, by a share of the width.
        double width = highAtStart_ - lowAtStart_;
        // A factor cannot widen a window of zero width, so it starts from a tenth of its value, or
        // from 0.1 when the value is below 1 in size.
        if (!(width > 0.0))
            width = std::max(std::fabs(lowAtStart_), 1.0) * 0.1;
        // Screen y grows downwards, so the minus sign makes an upward drag raise the level. With a
        // window of 0 to 300, 30 pixels up move the level from 150 to 180.
        const double level = (lowAtStart_ + highAtStart_) / 2.0 - moved.y() * width / 300.0;
        // The exponential keeps the width above zero however far the drag goes left; 150 pixels to
        // the right multiply it by about 2.72.
        const double newWidth = width * std::exp(moved.x() / 150.0);
        setColourWindow(level - newWidth / 2.0, level + newWidth / 2.0);
        emit colourWindowChanged();
        break;
    }
    case Drag::Rectangle: {
        const QPointF from = drawing_.front();
        const QPointF to = shownPoint(QPointF(event->pos()));
        // The corner the drag started from stays first.
        drawing_ = QPolygonF() << from << QPointF(to.x(), from.y()) << to << QPointF(from.x(), to.y());
        update();
        break;
    }
    case Drag::Freehand:
        drawing_ << shownPoint(QPointF(event->pos()));
        update();
        break;
    case Drag::None:
        break;
    }
    int row = 0, column = 0;
    if (storedPixelAt(event->pos(), row, column))
        emit pixelHovered(row, column);
    else
        emit hoverLeft();
}

void MapPictureView::mouseReleaseEvent(QMouseEvent *event)
{
    const Drag ended = drag_;
    drag_ = Drag::None;
    unsetCursor();
    if (ended != Drag::Rectangle && ended != Drag::Freehand)
        return;
    const QPointF end = shownPoint(QPointF(event->pos()));
    QPolygonF outline;
    // A freehand line of fewer than three points encloses nothing, so it is treated as a rectangle
    // from its first point to the release.
    if (ended == Drag::Rectangle || drawing_.size() < 3)
        outline = pixelRectangle(drawing_.front(), end, view_);  // a click takes the pixel under it
    else
        outline = drawing_;
    // Emptied before the signal, so that a receiver that sets the region does not leave the drawn
    // line on top of it.
    drawing_.clear();
    update();
    if (!outline.isEmpty())
        emit regionDrawn(outline);
}

void MapPictureView::wheelEvent(QWheelEvent *event)
{
    // One notch of a common wheel is 120 units, and finer devices give fractions. Each step
    // multiplies by 1.25, so two give 1.5625 and the same number back restores the zoom, unless a
    // limit was reached.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0.0)
        zoomBy(std::pow(1.25, steps), eventPosition(event));
    event->accept();
}

void MapPictureView::leaveEvent(QEvent *) { emit hoverLeft(); }
