// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <QRgb>

// The colour maps a map is drawn in: viridis for quantities that run from
// low to high (T1, T2, rozptyl, M0), a diverging blue-white-red map for a
// signed one centred on zero (off-resonance), and plain grey.
enum class ColourMap { Viridis, Diverging, Grey };

constexpr ColourMap kColourMaps[] = {ColourMap::Viridis, ColourMap::Diverging, ColourMap::Grey};

// "viridis", "diverging" or "grey", as menus show them.
const char *colourMapName(ColourMap map);

// Colour index in 0 .. 255 (clamped) of the map.
QRgb colourMapColour(ColourMap map, int index);

// The index of value on a scale from low (0) to high (255), as viridisColourFor
// takes it: 256 equal steps, values outside clamped, 0 for a value that is not
// a number or a scale without width.
int colourIndexFor(double value, double low, double high);
