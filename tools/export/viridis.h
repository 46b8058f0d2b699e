// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <QRgb>

// Colour index in 0 .. 255 (clamped) of the viridis colour map, which is
// perceptually uniform and reads in grey scale and for colour-blind eyes.
QRgb viridisColour(int index);

// The colour of value on a scale from low (first colour) to high (last colour).
QRgb viridisColourFor(double value, double low, double high);
