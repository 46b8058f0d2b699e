// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "mapio/mapGrid.h"
#include "mapio/sliceView.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <vector>

// Where the parts of a map picture go: a title and the lines on the values
// and the view above; below them the slice in its standard view (sliceView.h),
// its pixels with their physical aspect, the letters of its edges around it,
// and a colour bar to its right with its ticks beside it.
struct MapLayout {
    QRect title;
    QRect subtitle;  // its lines, one after another
    QRect map;
    int shownRows = 1;
    int shownColumns = 1;
    int letterSpace = 0;  // around the map, for the edges' letters
    QRect colourBar;
    QRect labels;
    QSize size;

    // The picture pixels of the shown pixel (row, column).
    QRect pixel(int row, int column) const;
};

// The layout for the view's slice, drawn with its longer side at about
// targetSide picture pixels, and a subtitle of subtitleLines lines.
MapLayout mapLayout(const SliceView &view, int targetSide, int subtitleLines = 1);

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

// The window a map is coloured in: `window` itself, or for a window without
// width (a map of one value) one from zero to that value (-1 to 1 for zero),
// so that the value takes its own colour on the bar: a slice of 2 Hz and one
// of 6 Hz look different.
ValueWindow colouredWindow(const ValueWindow &window);

// Round tick values (1, 2 or 5 times a power of ten apart) inside [low, high],
// at most maxTicks of them and at least one when low <= high.
std::vector<double> niceTicks(double low, double high, int maxTicks = 6);

// A tick's text with as many decimals as the tick step needs.
QString tickText(double value, double step);

// The words of text in lines no wider than width for the metrics' font.
QStringList wrappedLines(const QString &text, const QFontMetrics &metrics, int width);

// How a map is drawn, beyond its values.
struct PictureStyle {
    QString unit;              // shown in the title and over the ticks; empty for none
    bool fixedWindow = false;  // use low and high below instead of the slice's percentiles
    double low = 0.0;
    double high = 0.0;
    QString windowOrigin;      // how a fixed window was chosen, for the subtitle; empty: given by the user
    QString view;              // the view's convention for the subtitle ("radiological view"); empty for none
};

// The line under the title, before it is wrapped: the slice's values, the
// colour window and the view's convention.
QString pictureSubtitle(const MapGrid &stored, const PictureStyle &style);

// The layout renderMapPicture draws the stored slice in: the subtitle
// wrapped to the picture's width.
MapLayout pictureLayout(const MapGrid &stored, const SliceView &view, const PictureStyle &style,
                        int targetSide = 512);

// Draws the stored slice (view.storedRows x storedColumns) in the view:
// viridis over its window (the 2nd to 98th percentile unless the style fixes
// one; values outside take the end colours), with the title, the unit, the
// range of the values, the view's convention and the edges' letters, and a
// colour bar with round ticks. Pixels that are not numbers (outside a mask)
// are drawn dark grey.
QImage renderMapPicture(const MapGrid &stored, const SliceView &view, const QString &title, const PictureStyle &style,
                        int targetSide = 512);
// A map without geometry: as stored, square pixels, no letters.
QImage renderMapPicture(const MapGrid &map, const QString &title, const PictureStyle &style, int targetSide = 512);
QImage renderMapPicture(const MapGrid &map, const QString &title, int targetSide = 512);

// The pictures in rows of three; a shorter last row is centred, so no empty
// panel is left.
QImage renderOverview(const QImage pictures[], int count);
