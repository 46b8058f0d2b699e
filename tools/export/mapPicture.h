#pragma once

#include "mapGrid.h"

#include <QImage>
#include <QRect>
#include <QString>

// Where the parts of a map picture go: a title above, the map (every map
// pixel a square of scale x scale picture pixels), a colour bar to its right
// with the value range written beside it.
struct MapLayout {
    int scale = 1;
    QRect title;
    QRect map;
    QRect colourBar;
    QRect labels;
    QSize size;
};

// The layout for a map of rows x columns whose longer side is drawn at about
// targetSide picture pixels.
MapLayout mapLayout(int rows, int columns, int targetSide);

// Draws the map in viridis from its smallest value (first colour) to its
// largest (last colour), with the title and a labelled colour bar.
QImage renderMapPicture(const MapGrid &map, const QString &title, int targetSide = 512);

// The five pictures side by side, three on the first row, two on the second.
QImage renderOverview(const QImage pictures[], int count);
