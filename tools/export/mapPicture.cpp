#include "mapPicture.h"

#include "viridis.h"

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMargin = 16;
constexpr int kTitleHeight = 30;
constexpr int kBarGap = 16;
constexpr int kBarWidth = 22;
constexpr int kLabelGap = 6;
constexpr int kLabelWidth = 96;

QString valueText(double v) { return QString::number(v, 'g', 5); }

}  // namespace

MapLayout mapLayout(int rows, int columns, int targetSide)
{
    MapLayout l;
    l.scale = std::max(1, targetSide / std::max(1, std::max(rows, columns)));
    const int mapWidth = columns * l.scale;
    const int mapHeight = rows * l.scale;
    l.title = QRect(kMargin, kMargin / 2, mapWidth + kBarGap + kBarWidth + kLabelGap + kLabelWidth, kTitleHeight);
    l.map = QRect(kMargin, kMargin / 2 + kTitleHeight, mapWidth, mapHeight);
    const int barHeight = std::max(mapHeight, 120);
    l.colourBar = QRect(l.map.right() + 1 + kBarGap, l.map.top(), kBarWidth, barHeight);
    l.labels = QRect(l.colourBar.right() + 1 + kLabelGap, l.map.top(), kLabelWidth, barHeight);
    l.size = QSize(l.labels.right() + 1 + kMargin, l.map.top() + std::max(mapHeight, barHeight) + kMargin);
    return l;
}

QImage renderMapPicture(const MapGrid &map, const QString &title, int targetSide)
{
    const MapLayout l = mapLayout(map.rows, map.columns, targetSide);
    QImage image(l.size, QImage::Format_RGB32);
    image.fill(Qt::white);

    double low = 0.0, high = 0.0;
    if (!map.values.empty()) {
        const auto [lo, hi] = std::minmax_element(map.values.begin(), map.values.end());
        low = *lo;
        high = *hi;
    }
    for (int r = 0; r < map.rows; ++r)
        for (int c = 0; c < map.columns; ++c) {
            const QRgb colour = viridisColourFor(map.at(r, c), low, high);
            for (int y = 0; y < l.scale; ++y) {
                QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(l.map.top() + r * l.scale + y));
                std::fill(line + l.map.left() + c * l.scale, line + l.map.left() + (c + 1) * l.scale, colour);
            }
        }
    // The bar runs from the largest value at the top to the smallest at the bottom.
    const int barHeight = l.colourBar.height();
    for (int y = 0; y < barHeight; ++y) {
        const int index = barHeight > 1 ? 255 - (y * 255 + (barHeight - 1) / 2) / (barHeight - 1) : 255;
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(l.colourBar.top() + y));
        std::fill(line + l.colourBar.left(), line + l.colourBar.right() + 1, viridisColour(index));
    }

    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.drawRect(l.colourBar.adjusted(-1, -1, 0, 0));
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    const int lineHeight = painter.fontMetrics().height();
    const QRect labels = l.labels;
    painter.drawText(QRect(labels.left(), labels.top(), labels.width(), lineHeight), Qt::AlignLeft | Qt::AlignTop,
                     valueText(high));
    painter.drawText(QRect(labels.left(), labels.center().y() - lineHeight / 2, labels.width(), lineHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, valueText(0.5 * (low + high)));
    painter.drawText(QRect(labels.left(), labels.bottom() + 1 - lineHeight, labels.width(), lineHeight),
                     Qt::AlignLeft | Qt::AlignBottom, valueText(low));
    font.setPixelSize(17);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(l.title, Qt::AlignLeft | Qt::AlignVCenter,
                     QString("%1   (%2 to %3)").arg(title, valueText(low), valueText(high)));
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
    const int rows = (count + perRow - 1) / perRow;
    QImage overview(cellWidth * std::min(count, perRow), cellHeight * rows, QImage::Format_RGB32);
    overview.fill(Qt::white);
    QPainter painter(&overview);
    for (int i = 0; i < count; ++i)
        painter.drawImage(QPoint((i % perRow) * cellWidth, (i / perRow) * cellHeight), pictures[i]);
    painter.end();
    return overview;
}
