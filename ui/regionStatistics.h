// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "mapio/sliceView.h"

#include <QPolygonF>

#include <cstddef>
#include <vector>

// A region drawn on a slice, and what the maps hold inside it.

// The stored pixels (index row * columns + column of the stored slice) whose
// centres lie inside outline, given in shown pixels (the shown slice's top
// left corner at 0, 0, one unit per shown pixel), in stored order.
std::vector<std::size_t> pixelsInside(const QPolygonF &outline, const SliceView &view);

// A rectangle from one corner to the other, in shown pixels, grown to whole
// pixels and kept on the slice; empty when it misses the slice. A click makes
// the rectangle of the one pixel under it.
QPolygonF pixelRectangle(const QPointF &from, const QPointF &to, const SliceView &view);

// Over the values at the pixels that are numbers (outside a mask they are
// not): how many, their mean, the sample standard deviation (n - 1; 0 for one
// value) and the median (the mean of the middle two for an even count); NaN
// where there are none.
struct RegionStatistics {
    std::size_t pixels = 0;
    double mean = 0.0;
    double standardDeviation = 0.0;
    double median = 0.0;
};
RegionStatistics regionStatistics(const std::vector<double> &values, const std::vector<std::size_t> &pixels);
