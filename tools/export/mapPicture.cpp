// SPDX-License-Identifier: MPL-2.0
#include "export/mapPicture.h"

#include "export/viridis.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Turns a grid of numbers into a titled colour picture with a colour bar, and tiles such pictures
// into one overview. A render picks the colour window, wraps the subtitle and only then computes
// the layout, because the number of subtitle lines shifts everything below them. Map and bar are
// written straight into the image's scan lines before a QPainter adds the text and ticks.
// pictureLayout takes the same subtitle and layout steps as the renderer, so its rectangles fit
// the picture made from the same arguments.
constexpr int kMargin = 16;
constexpr int kBarGap = 16;
constexpr int kBarWidth = 22;
constexpr int kTickLength = 5;
constexpr int kLabelGap = 4;
// Opaque dark grey, painted for infinities as well as NaN, since colourOf tests isfinite.
constexpr QRgb kNotANumber = 0xff303030;

// Text sizes grow with the picture, so that a picture shown on a slide stays
// readable; a thumbnail keeps a legible minimum.
int titlePixels(int targetSide) { return std::max(16, targetSide / 24); }
// Sets more than the tick font: mapLayout derives the letter margin, the subtitle's line height
// and the label width from it.
int tickPixels(int targetSide) { return std::max(13, targetSide / 32); }

QString plainValue(double v) { return QString::number(v, 'g', 5); }

QString withUnit(const QString &text, const QString &unit)
{
    return unit.isEmpty() ? text : text + " " + unit;
}

}  // namespace

// Each cell's edges come from the cumulative product, not from a rounded cell size, so neighbours
// share an edge and the last one ends at the map's border: 3 columns over 10 pixels start at 0, 3
// and 6 and are 3, 3 and 4 wide. The product is 64-bit so that it cannot overflow an int. With
// more cells than pixels, a cell still gets one pixel and overlaps its neighbour.
QRect MapLayout::pixel(int row, int column) const
{
    const int left = map.left() + int(std::int64_t(column) * map.width() / shownColumns);
    const int right = map.left() + int(std::int64_t(column + 1) * map.width() / shownColumns);
    const int top = map.top() + int(std::int64_t(row) * map.height() / shownRows);
    const int bottom = map.top() + int(std::int64_t(row + 1) * map.height() / shownRows);
    return QRect(left, top, std::max(right - left, 1), std::max(bottom - top, 1));
}

MapLayout mapLayout(const SliceView &view, int targetSide, int subtitleLines)
{
    MapLayout l;
    l.shownRows = view.shownRows();
    l.shownColumns = view.shownColumns();
    // view.left alone decides whether space is kept on all four sides of the map; the renderer
    // skips all four letters when this is 0.
    l.letterSpace = view.left.empty() ? 0 : tickPixels(targetSide) * 3 / 2;
    const QSize mapSize = shownPictureSize(view, targetSide);
    const int titleHeight = titlePixels(targetSide) * 3 / 2;
    const int lineHeight = tickPixels(targetSide) * 3 / 2;
    const int labelWidth = tickPixels(targetSide) * 6;
    const int barLeft = kMargin + 2 * l.letterSpace + mapSize.width() + kBarGap;
    const int width = barLeft + kBarWidth + kTickLength + kLabelGap + labelWidth + kMargin;
    l.title = QRect(kMargin, kMargin / 2, width - 2 * kMargin, titleHeight);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 here and below: a title
    // at 8 with height 30 has bottom 37, and the subtitle starts at 38.
    l.subtitle = QRect(kMargin, l.title.bottom() + 1, width - 2 * kMargin, lineHeight * std::max(subtitleLines, 1));
    const int top = l.subtitle.bottom() + 1 + kMargin / 2;
    l.map = QRect(QPoint(kMargin + l.letterSpace, top + l.letterSpace), mapSize);
    // The bar may be taller than a flat map, so the total height below takes the larger of the two
    // columns. The map needs letter space above and below, the bar only above.
    const int barHeight = std::max(mapSize.height(), 120);
    l.colourBar = QRect(barLeft, top + l.letterSpace, kBarWidth, barHeight);
    l.labels = QRect(l.colourBar.right() + 1 + kTickLength + kLabelGap, l.colourBar.top(), labelWidth, barHeight);
    l.size = QSize(width, top + std::max(mapSize.height() + 2 * l.letterSpace, barHeight + l.letterSpace) + kMargin);
    return l;
}

// Non-finite values are dropped before ranking. If none remain, the default window is returned
// without its empty flag being cleared.
ValueWindow percentileWindow(const std::vector<double> &values, double lowPercent, double highPercent)
{
    std::vector<double> finite;
    finite.reserve(values.size());
    for (double v : values)
        if (std::isfinite(v))
            finite.push_back(v);
    ValueWindow w;
    if (finite.empty())
        return w;
    w.empty = false;
    // Nearest rank: the window's ends are values that the map really holds.
    auto rank = [&](double percent) {
        // With 10 finite values, 2 percent gives 0.18 and so rank 0, and 98 percent gives 8.82 and
        // so rank 9.
        const double position = percent / 100.0 * double(finite.size() - 1);
        return std::size_t(std::clamp(std::lround(position), 0L, long(finite.size() - 1)));
    };
    const std::size_t lowRank = rank(lowPercent);
    const std::size_t highRank = rank(highPercent);
    // nth_element puts only the requested rank in place. The low value must be read before the
    // second call, which may reorder the values again.
    std::nth_element(finite.begin(), finite.begin() + lowRank, finite.end());
    w.low = finite[lowRank];
    std::nth_element(finite.begin(), finite.begin() + highRank, finite.end());
    w.high = finite[highRank];
    return w;
}

std::vector<double> niceTicks(double low, double high, int maxTicks)
{
    std::vector<double> ticks;
    if (!(low <= high) || !std::isfinite(low) || !std::isfinite(high))
        return ticks;
    // A window without width, or room for fewer than two ticks, gets the single tick low.
    if (!(high > low) || maxTicks < 2) {
        ticks.push_back(low);
        return ticks;
    }
    // The smallest round step (1, 2 or 5 times a power of ten) that leaves at
    // most maxTicks ticks in the window, and at least two where one exists.
    const double smallest = std::pow(10.0, std::floor(std::log10((high - low) / double(maxTicks))));
    // The search ends because a growing step brings count down to 1 or less, and maxTicks is at
    // least 2 here. For 0 to 2500 with 6 ticks it starts at 100: steps 100 and 200 give 26 and 13
    // ticks, 500 gives 6 and is taken.
    for (double power = smallest;; power *= 10.0)
        for (double factor : {1.0, 2.0, 5.0}) {
            const double step = factor * power;
            const double first = std::ceil(low / step - 1e-9) * step;
            // The 1e-9 keeps a tick that lies on the window's end: 0.3 / 0.1 comes out just below
            // 3, and a bare floor would lose the tick at 0.3.
            const int count = int(std::floor((high - first) / step + 1e-9)) + 1;
            if (count > maxTicks)
                continue;
            if (count < 2)
                return {low, high};  // a window narrower than any round step in it
            for (int i = 0; i < count; ++i) {
                // Multiplying from first, instead of adding step repeatedly, keeps rounding errors
                // from piling up.
                const double t = first + i * step;
                ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);  // no "-0"
            }
            return ticks;
        }
}

// step is the distance between ticks and sets the decimals, so that all labels of a bar match. A
// step of 0, which the renderer passes for a single tick, falls back to plain formatting.
QString tickText(double value, double step)
{
    if (!(step > 0.0) || !std::isfinite(step))
        return plainValue(value);
    // Taking the larger of value and step keeps a tick at 0 from counting as tiny and switching to
    // the short format.
    const double magnitude = std::max(std::fabs(value), step);
    if (magnitude >= 1e6 || magnitude < 1e-3)
        return QString::number(value, 'g', 3);
    // Step 0.5 has a logarithm of about -0.3, floored to -1, giving one decimal; step 500 gives
    // -2, raised to 0.
    const int decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
    return QString::number(value, 'f', decimals);
}

// Widens a constant window to take in zero, so that the bar has a range to show: 5 becomes 0 to 5,
// -3 becomes -3 to 0, and 0 becomes -1 to 1.
ValueWindow colouredWindow(const ValueWindow &window)
{
    if (!window.constant())
        return window;
    ValueWindow w = window;
    w.low = window.low == 0.0 ? -1.0 : std::min(0.0, window.low);
    w.high = window.low == 0.0 ? 1.0 : std::max(0.0, window.low);
    return w;
}

// Fills lines greedily. A word wider than width is not broken but gets a line of its own. At least
// one line is returned, even for empty text, and the renderer relies on that when it divides by
// the number of lines.
QStringList wrappedLines(const QString &text, const QFontMetrics &metrics, int width)
{
    QStringList lines;
    QString line;
    for (const QString &word : text.split(' ', Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + ' ' + word;
        if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
            lines << line;
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.isEmpty() || lines.isEmpty())
        lines << line;
    return lines;
}

QImage renderMapPicture(const MapGrid &map, const QString &title, int targetSide)
{
    return renderMapPicture(map, title, PictureStyle(), targetSide);
}

QImage renderMapPicture(const MapGrid &map, const QString &title, const PictureStyle &style, int targetSide)
{
    return renderMapPicture(map, plainSliceView(map.rows, map.columns), title, style, targetSide);
}

namespace {

ValueWindow windowOf(const MapGrid &stored, const PictureStyle &style)
{
    ValueWindow window = percentileWindow(stored.values);
    // Bounds in the wrong order or NaN fail this test and leave the percentile window in force.
    if (style.fixedWindow && style.low <= style.high) {
        window.low = style.low;
        window.high = style.high;
        window.empty = false;
    }
    return window;
}

QFont tickFont(int targetSide)
{
    QFont font;
    font.setPixelSize(tickPixels(targetSide));
    return font;
}

// The layout needs the number of lines and the wrapping needs the layout's width. Asking for a
// one-line layout breaks the circle, because the width does not depend on the number of lines.
QStringList subtitleLines(const MapGrid &stored, const SliceView &view, const PictureStyle &style, int targetSide)
{
    return wrappedLines(pictureSubtitle(stored, style), QFontMetrics(tickFont(targetSide)),
                        mapLayout(view, targetSide, 1).subtitle.width());
}

}  // namespace

QString pictureSubtitle(const MapGrid &stored, const PictureStyle &style)
{
    const ValueWindow window = windowOf(stored, style);
    const ValueWindow full = percentileWindow(stored.values, 0.0, 100.0);
    QString summary;
    if (full.empty)
        summary = "no values";
    else if (!(full.high > full.low))
        summary = "every pixel " + withUnit(plainValue(full.low), style.unit);
    else if (!style.fixedWindow && window.low == full.low && window.high == full.high)
        summary = QString("values %1 to %2").arg(plainValue(full.low), withUnit(plainValue(full.high), style.unit));
    else
        summary = QString("values %1 to %2; colours %3 to %4%5")
                      .arg(plainValue(full.low), withUnit(plainValue(full.high), style.unit),
                           plainValue(window.low), plainValue(window.high),
                           !style.fixedWindow ? QString(" (2nd to 98th percentile)")
                           : style.windowOrigin.isEmpty() ? QString()
                                                          : " (" + style.windowOrigin + ")");
    if (!style.view.isEmpty())
        summary += "; " + style.view;
    return summary;
}

MapLayout pictureLayout(const MapGrid &stored, const SliceView &view, const PictureStyle &style, int targetSide)
{
    return mapLayout(view, targetSide, int(subtitleLines(stored, view, style, targetSide).size()));
}

QImage renderMapPicture(const MapGrid &stored, const SliceView &view, const QString &title, const PictureStyle &style,
                        int targetSide)
{
    // Used only to learn whether the map holds any finite value; the colours come from the window
    // below.
    const ValueWindow full = percentileWindow(stored.values, 0.0, 100.0);
    const ValueWindow colours = colouredWindow(windowOf(stored, style));
    const QFont font = tickFont(targetSide);
    const QStringList lines = subtitleLines(stored, view, style, targetSide);
    const MapLayout l = mapLayout(view, targetSide, int(lines.size()));
    QImage image(l.size, QImage::Format_RGB32);
    image.fill(Qt::white);

    const auto colourOf = [&](double v) {
        return std::isfinite(v) ? viridisColourFor(v, colours.low, colours.high) : kNotANumber;
    };
    for (int r = 0; r < l.shownRows; ++r)
        for (int c = 0; c < l.shownColumns; ++c) {
            int j = 0, i = 0;
            // The view translates a shown cell into the stored row j and column i, so orientation
            // is settled here and the stored grid stays as it is.
            view.storedAt(r, c, j, i);
            const QRgb colour = colourOf(stored.at(j, i));
            const QRect p = l.pixel(r, c);
            for (int y = p.top(); y <= p.bottom(); ++y) {
                QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
                // Writing QRgb directly relies on Format_RGB32 having 32 bits per pixel. right()
                // is inclusive while fill's end is exclusive, hence the + 1.
                std::fill(line + p.left(), line + p.right() + 1, colour);
            }
        }

    // The bar runs from the window's top (last colour) down to its bottom
    // (first colour).
    const int barHeight = l.colourBar.height();
    for (int y = 0; y < barHeight; ++y) {
        // Spreads 255 to 0 over the bar with rounding: at height 120, y = 0 gives 255, y = 60
        // gives 126 and y = 119 gives 0.
        const int index = barHeight > 1 ? 255 - (y * 255 + (barHeight - 1) / 2) / (barHeight - 1) : 255;
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(l.colourBar.top() + y));
        std::fill(line + l.colourBar.left(), line + l.colourBar.right() + 1, viridisColour(index));
    }

    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::black);
    // drawRect with this pen covers one pixel more than the rectangle's width and height, so the
    // frame lies just outside the bar and hides none of its colours.
    painter.drawRect(l.colourBar.adjusted(-1, -1, 0, 0));
    painter.setFont(font);
    const int lineHeight = painter.fontMetrics().height();

    // A map without finite values gets no ticks unless the style fixes a window, which has meaning
    // without data.
    if (!full.empty || style.fixedWindow) {
        const std::vector<double> ticks = niceTicks(colours.low, colours.high);
        const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 0.0;
        for (double t : ticks) {
            // f runs from 0 at the bar's top to 1 at its bottom: in a window of 0 to 2500, the
            // tick 500 has f = 0.8 and lands 95 pixels down a bar of 120.
            const double f = colours.high > colours.low ? (colours.high - t) / (colours.high - colours.low) : 0.5;
            const int y = l.colourBar.top() + int(std::lround(f * (barHeight - 1)));
            painter.drawLine(l.colourBar.right() + 1, y, l.colourBar.right() + kTickLength, y);
            const int textTop = std::clamp(y - lineHeight / 2, l.labels.top() - lineHeight / 2,
                                           l.labels.bottom() + 1 - lineHeight / 2);
            painter.drawText(QRect(l.labels.left(), textTop, l.labels.width(), lineHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, tickText(t, step));
        }
    }

    // Divides exactly, since the layout made the subtitle's height a multiple of this same number
    // of lines.
    const int subtitleLine = l.subtitle.height() / int(lines.size());
    for (int n = 0; n < lines.size(); ++n)
        painter.drawText(QRect(l.subtitle.left(), l.subtitle.top() + n * subtitleLine, l.subtitle.width(), subtitleLine),
                         Qt::AlignLeft | Qt::AlignVCenter, lines[n]);

    if (l.letterSpace > 0) {
        QFont bold = font;
        bold.setBold(true);
        painter.setFont(bold);
        const QRect &m = l.map;
        const int s = l.letterSpace;
        const auto letter = [&](const QRect &where, const std::string &text) {
            painter.drawText(where, Qt::AlignCenter, QString::fromStdString(text));
        };
        // The letters are centred in the bands that mapLayout reserved around the map, so these
        // must stay s pixels deep to match it.
        letter(QRect(m.left(), m.top() - s, m.width(), s), view.top);
        letter(QRect(m.left(), m.bottom() + 1, m.width(), s), view.bottom);
        letter(QRect(m.left() - s, m.top(), s, m.height()), view.left);
        letter(QRect(m.right() + 1, m.top(), s, m.height()), view.right);
    }

    QFont titleFont = font;
    titleFont.setPixelSize(titlePixels(targetSide));
    titleFont.setBold(true);
    painter.setFont(titleFont);
    painter.drawText(l.title, Qt::AlignLeft | Qt::AlignVCenter,
                     style.unit.isEmpty() ? title : QString("%1 (%2)").arg(title, style.unit));
    // Ends painting before the return, as the painter would otherwise still be active on the image
    // while it is handed over.
    painter.end();
    return image;
}

// Every cell has the size of the largest width and height found, and a smaller picture sits at its
// cell's top left on white.
QImage renderOverview(const QImage pictures[], int count)
{
    constexpr int perRow = 3;
    int cellWidth = 0, cellHeight = 0;
    for (int i = 0; i < count; ++i) {
        cellWidth = std::max(cellWidth, pictures[i].width());
        cellHeight = std::max(cellHeight, pictures[i].height());
    }
    const int columns = std::min(count, perRow);
    const int rows = (count + perRow - 1) / perRow;
    QImage overview(cellWidth * std::max(columns, 1), cellHeight * std::max(rows, 1), QImage::Format_RGB32);
    overview.fill(Qt::white);
    QPainter painter(&overview);
    for (int i = 0; i < count; ++i) {
        const int row = i / perRow;
        const int inRow = std::min(perRow, count - row * perRow);
        // Centres a short last row: 5 pictures leave 2 in the second row, which is indented by
        // half a cell; 6 fill it and give 0.
        const int indent = (columns - inRow) * cellWidth / 2;
        painter.drawImage(QPoint(indent + (i % perRow) * cellWidth, row * cellHeight), pictures[i]);
    }
    painter.end();
    return overview;
}
