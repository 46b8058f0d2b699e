#pragma once

#include "mapio/mapGrid.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <vector>

// Where the parts of a map picture go: a title and a line on the values
// above, the map (every map pixel a square of scale x scale picture pixels),
// a colour bar to its right with its ticks beside it.
struct MapLayout {
    int scale = 1;
    QRect title;
    QRect subtitle;
    QRect map;
    QRect colourBar;
    QRect labels;
    QSize size;
};

// The layout for a map of rows x columns whose longer side is drawn at about
// targetSide picture pixels.
MapLayout mapLayout(int rows, int columns, int targetSide);

// The values that the colours span: the first colour at low, the last at high.
struct ValueWindow {
    double low = 0.0;
    double high = 0.0;
    bool empty = true;  // no finite value at all
    bool constant() const { return !empty && !(high > low); }
};

// The window from the lowPercent-th to the highPercent-th percentile of the
// finite values, so that a few outliers do not turn the rest of a map into one
// colour. NaN (outside a mask) and infinite values are left out.
ValueWindow percentileWindow(const std::vector<double> &values, double lowPercent = 2.0,
                             double highPercent = 98.0);

// Round tick values (1, 2 or 5 times a power of ten apart) inside [low, high],
// at most maxTicks of them and at least one when low <= high.
std::vector<double> niceTicks(double low, double high, int maxTicks = 6);

// A tick's text with as many decimals as the tick step needs.
QString tickText(double value, double step);

// How a map is drawn, beyond its values.
struct PictureStyle {
    QString unit;              // shown in the title and over the ticks; empty for none
    bool fixedWindow = false;  // use low and high below instead of the percentiles
    double low = 0.0;
    double high = 0.0;
    bool flipRows = false;     // draw the last row at the top
    bool flipColumns = false;  // draw the last column at the left
};

// Draws the map in viridis over its window (the 2nd to 98th percentile unless
// the style fixes one; values outside take the end colours), with the title,
// the unit, the range of the values and a colour bar with round ticks. A map
// of one value is drawn in one colour with that value as its only tick.
// Pixels that are not numbers (outside a mask) are drawn dark grey.
QImage renderMapPicture(const MapGrid &map, const QString &title, const PictureStyle &style,
                        int targetSide = 512);
QImage renderMapPicture(const MapGrid &map, const QString &title, int targetSide = 512);

// The pictures in rows of three; a shorter last row is centred, so no empty
// panel is left.
QImage renderOverview(const QImage pictures[], int count);
