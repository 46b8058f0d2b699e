// SPDX-License-Identifier: MPL-2.0
#include "ui/regionStatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Turns an outline drawn on a slice into stored pixel indices, then reduces a map's values at
// those indices to a few figures. pixelRectangle snaps a drag to an outline that pixelsInside can
// take, and the resulting index list feeds regionStatistics. The list depends on the view and not
// on map values, so one list serves several maps of the same stored layout.
std::vector<std::size_t> pixelsInside(const QPolygonF &outline, const SliceView &view)
{
    std::vector<std::size_t> pixels;
    if (outline.size() < 3)
        return pixels;
    const QRectF bounds = outline.boundingRect();
    // Clamping to the slice keeps storedAt from being asked about pixels outside it when the
    // outline reaches over an edge.
    const int firstRow = std::max(0, int(std::floor(bounds.top())));
    const int lastRow = std::min(view.shownRows() - 1, int(std::ceil(bounds.bottom())));
    const int firstColumn = std::max(0, int(std::floor(bounds.left())));
    const int lastColumn = std::min(view.shownColumns() - 1, int(std::ceil(bounds.right())));
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = firstColumn; c <= lastColumn; ++c)
            if (outline.containsPoint(QPointF(c + 0.5, r + 0.5), Qt::OddEvenFill)) {
                int j = 0, i = 0;
                view.storedAt(r, c, j, i);
                pixels.push_back(std::size_t(j) * std::size_t(view.storedColumns) + std::size_t(i));
            }
    // The loop runs in shown order, which can differ from stored order.
    std::sort(pixels.begin(), pixels.end());
    return pixels;
}

QPolygonF pixelRectangle(const QPointF &from, const QPointF &to, const SliceView &view)
{
    const double left = std::max(0.0, std::floor(std::min(from.x(), to.x())));
    const double top = std::max(0.0, std::floor(std::min(from.y(), to.y())));
    double right = std::min(double(view.shownColumns()), std::ceil(std::max(from.x(), to.x())));
    double bottom = std::min(double(view.shownRows()), std::ceil(std::max(from.y(), to.y())));
    // A click, or a drag along one pixel's edge, takes the pixel.
    right = std::max(right, std::min(left + 1.0, double(view.shownColumns())));
    bottom = std::max(bottom, std::min(top + 1.0, double(view.shownRows())));
    // A drag starting beyond the right edge ends here: with left 12 on 10 columns, right stays 10.
    if (!(right > left) || !(bottom > top))
        return QPolygonF();
    return QPolygonF(QRectF(QPointF(left, top), QPointF(right, bottom)));
}

RegionStatistics regionStatistics(const std::vector<double> &values, const std::vector<std::size_t> &pixels)
{
    std::vector<double> inside;
    inside.reserve(pixels.size());
    // Skipped values are not counted, so s.pixels can be smaller than pixels.size().
    for (std::size_t p : pixels)
        if (p < values.size() && std::isfinite(values[p]))
            inside.push_back(values[p]);
    RegionStatistics s;
    s.pixels = inside.size();
    if (inside.empty()) {
        s.mean = s.standardDeviation = s.median = std::numeric_limits<double>::quiet_NaN();
        return s;
    }
    double sum = 0.0;
    for (double v : inside)
        sum += v;
    s.mean = sum / double(inside.size());
    double squares = 0.0;
    for (double v : inside)
        squares += (v - s.mean) * (v - s.mean);
    s.standardDeviation = inside.size() > 1 ? std::sqrt(squares / double(inside.size() - 1)) : 0.0;
    const std::size_t middle = inside.size() / 2;
    // Afterwards nothing before middle exceeds inside[middle], so the largest of that front part
    // is the lower middle value. For 4, 1, 3, 2, middle is 2, inside[2] becomes 3, the front
    // maximum is 2 and the median 2.5.
    std::nth_element(inside.begin(), inside.begin() + std::ptrdiff_t(middle), inside.end());
    s.median = inside[middle];
    if (inside.size() % 2 == 0)
        s.median = (*std::max_element(inside.begin(), inside.begin() + std::ptrdiff_t(middle)) + s.median) / 2.0;
    return s;
}
