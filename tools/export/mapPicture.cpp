#include "export/mapPicture.h"

#include "export/viridis.h"

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMargin = 16;
constexpr int kBarGap = 16;
constexpr int kBarWidth = 22;
constexpr int kTickLength = 5;
constexpr int kLabelGap = 4;
constexpr QRgb kNotANumber = 0xff303030;

// Text sizes grow with the picture, so that a picture shown on a slide stays
// readable; a thumbnail keeps a legible minimum.
int titlePixels(int targetSide) { return std::max(16, targetSide / 24); }
int tickPixels(int targetSide) { return std::max(13, targetSide / 32); }

QString plainValue(double v) { return QString::number(v, 'g', 5); }

QString withUnit(const QString &text, const QString &unit)
{
    return unit.isEmpty() ? text : text + " " + unit;
}

}  // namespace

MapLayout mapLayout(int rows, int columns, int targetSide)
{
    MapLayout l;
    l.scale = std::max(1, targetSide / std::max(1, std::max(rows, columns)));
    const int mapWidth = columns * l.scale;
    const int mapHeight = rows * l.scale;
    const int titleHeight = titlePixels(targetSide) * 3 / 2;
    const int subtitleHeight = tickPixels(targetSide) * 3 / 2;
    const int labelWidth = tickPixels(targetSide) * 6;
    const int width = mapWidth + kBarGap + kBarWidth + kTickLength + kLabelGap + labelWidth;
    l.title = QRect(kMargin, kMargin / 2, width, titleHeight);
    l.subtitle = QRect(kMargin, l.title.bottom() + 1, width, subtitleHeight);
    const int top = l.subtitle.bottom() + 1 + kMargin / 2;
    l.map = QRect(kMargin, top, mapWidth, mapHeight);
    const int barHeight = std::max(mapHeight, 120);
    l.colourBar = QRect(l.map.right() + 1 + kBarGap, top, kBarWidth, barHeight);
    l.labels = QRect(l.colourBar.right() + 1 + kTickLength + kLabelGap, top, labelWidth, barHeight);
    l.size = QSize(l.labels.right() + 1 + kMargin, top + std::max(mapHeight, barHeight) + kMargin);
    return l;
}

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
        const double position = percent / 100.0 * double(finite.size() - 1);
        return std::size_t(std::clamp(std::lround(position), 0L, long(finite.size() - 1)));
    };
    const std::size_t lowRank = rank(lowPercent);
    const std::size_t highRank = rank(highPercent);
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
    if (!(high > low) || maxTicks < 2) {
        ticks.push_back(low);
        return ticks;
    }
    // The smallest round step (1, 2 or 5 times a power of ten) that leaves at
    // most maxTicks ticks in the window, and at least two where one exists.
    const double smallest = std::pow(10.0, std::floor(std::log10((high - low) / double(maxTicks))));
    for (double power = smallest;; power *= 10.0)
        for (double factor : {1.0, 2.0, 5.0}) {
            const double step = factor * power;
            const double first = std::ceil(low / step - 1e-9) * step;
            const int count = int(std::floor((high - first) / step + 1e-9)) + 1;
            if (count > maxTicks)
                continue;
            if (count < 2)
                return {low, high};  // a window narrower than any round step in it
            for (int i = 0; i < count; ++i) {
                const double t = first + i * step;
                ticks.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);  // no "-0"
            }
            return ticks;
        }
}

QString tickText(double value, double step)
{
    if (!(step > 0.0) || !std::isfinite(step))
        return plainValue(value);
    const double magnitude = std::max(std::fabs(value), step);
    if (magnitude >= 1e6 || magnitude < 1e-3)
        return QString::number(value, 'g', 3);
    const int decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
    return QString::number(value, 'f', decimals);
}

QImage renderMapPicture(const MapGrid &map, const QString &title, int targetSide)
{
    return renderMapPicture(map, title, PictureStyle(), targetSide);
}

QImage renderMapPicture(const MapGrid &map, const QString &title, const PictureStyle &style, int targetSide)
{
    const MapLayout l = mapLayout(map.rows, map.columns, targetSide);
    QImage image(l.size, QImage::Format_RGB32);
    image.fill(Qt::white);

    ValueWindow window = percentileWindow(map.values);
    const ValueWindow full = percentileWindow(map.values, 0.0, 100.0);
    if (style.fixedWindow && style.low <= style.high) {
        window.low = style.low;
        window.high = style.high;
        window.empty = false;
    }
    const bool constant = window.constant();
    // A map of one value takes the colour from the middle of the scale.
    auto colourOf = [&](double v) {
        if (!std::isfinite(v))
            return kNotANumber;
        return constant ? viridisColour(128) : viridisColourFor(v, window.low, window.high);
    };

    for (int r = 0; r < map.rows; ++r)
        for (int c = 0; c < map.columns; ++c) {
            const int shownRow = style.flipRows ? map.rows - 1 - r : r;
            const int shownColumn = style.flipColumns ? map.columns - 1 - c : c;
            const QRgb colour = colourOf(map.at(r, c));
            for (int y = 0; y < l.scale; ++y) {
                QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(l.map.top() + shownRow * l.scale + y));
                std::fill(line + l.map.left() + shownColumn * l.scale,
                          line + l.map.left() + (shownColumn + 1) * l.scale, colour);
            }
        }

    // The bar runs from the window's top (last colour) down to its bottom
    // (first colour); a constant map's bar is one colour.
    const int barHeight = l.colourBar.height();
    for (int y = 0; y < barHeight; ++y) {
        const int index = constant ? 128
                          : barHeight > 1 ? 255 - (y * 255 + (barHeight - 1) / 2) / (barHeight - 1)
                                          : 255;
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(l.colourBar.top() + y));
        std::fill(line + l.colourBar.left(), line + l.colourBar.right() + 1, viridisColour(index));
    }

    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::black);
    painter.drawRect(l.colourBar.adjusted(-1, -1, 0, 0));
    QFont font = painter.font();
    font.setPixelSize(tickPixels(targetSide));
    painter.setFont(font);
    const int lineHeight = painter.fontMetrics().height();

    if (!window.empty) {
        const std::vector<double> ticks =
            constant ? std::vector<double>{window.low} : niceTicks(window.low, window.high);
        const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 0.0;
        for (double t : ticks) {
            const double f = constant ? 0.5 : (window.high - t) / (window.high - window.low);
            const int y = l.colourBar.top() + int(std::lround(f * (barHeight - 1)));
            painter.drawLine(l.colourBar.right() + 1, y, l.colourBar.right() + kTickLength, y);
            const int textTop = std::clamp(y - lineHeight / 2, l.labels.top() - lineHeight / 2,
                                           l.labels.bottom() + 1 - lineHeight / 2);
            painter.drawText(QRect(l.labels.left(), textTop, l.labels.width(), lineHeight),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             constant ? plainValue(t) : tickText(t, step));
        }
    }

    QString summary;
    if (window.empty)
        summary = "no values";
    else if (constant && !style.fixedWindow)
        summary = "every pixel " + withUnit(plainValue(window.low), style.unit);
    else if (!style.fixedWindow && window.low == full.low && window.high == full.high)
        summary = QString("values %1 to %2").arg(plainValue(full.low), withUnit(plainValue(full.high), style.unit));
    else
        summary = QString("values %1 to %2; colours %3 to %4%5")
                      .arg(plainValue(full.low), withUnit(plainValue(full.high), style.unit),
                           plainValue(window.low), plainValue(window.high),
                           style.fixedWindow ? QString() : QString(" (2nd to 98th percentile)"));
    painter.drawText(l.subtitle, Qt::AlignLeft | Qt::AlignVCenter, summary);

    font.setPixelSize(titlePixels(targetSide));
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(l.title, Qt::AlignLeft | Qt::AlignVCenter,
                     style.unit.isEmpty() ? title : QString("%1 (%2)").arg(title, style.unit));
    painter.end();
    return image;
}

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
        const int indent = (columns - inRow) * cellWidth / 2;
        painter.drawImage(QPoint(indent + (i % perRow) * cellWidth, row * cellHeight), pictures[i]);
    }
    painter.end();
    return overview;
}
