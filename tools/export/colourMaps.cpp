// SPDX-License-Identifier: MPL-2.0
#include "export/colourMaps.h"

#include "export/viridis.h"

#include <algorithm>
#include <cmath>

namespace {

// ColorBrewer's RdBu in eleven steps, blue (low) to red (high), white in the middle.
constexpr QRgb kDivergingSteps[] = {0xff053061, 0xff2166ac, 0xff4393c3, 0xff92c5de, 0xffd1e5f0, 0xfff7f7f7,
                                    0xfffddbc7, 0xfff4a582, 0xffd6604d, 0xffb2182b, 0xff67001f};

// Provides the two steps from a value to a colour: colourIndexFor places the value in one of 256
// bins between low and high, and colourMapColour looks an index up in the chosen map. The
// diverging map is interpolated between eleven fixed colours, viridis has its own lookup, and grey
// uses the index for all three channels.
QRgb diverging(int index)
{
    const double position = index / 255.0 * 10.0;
    // Index 255 gives position 10, where step + 1 would pass the end of the table. With step held
    // at 9, t is 1 and the last colour comes out exactly.
    const int step = std::min(9, int(position));
    const double t = position - step;
    const QRgb a = kDivergingSteps[step], b = kDivergingSteps[step + 1];
    auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return qRgb(mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)), mix(qBlue(a), qBlue(b)));
}

}  // namespace

const char *colourMapName(ColourMap map)
{
    switch (map) {
    case ColourMap::Viridis:
        return "viridis";
    case ColourMap::Diverging:
        return "diverging";
    case ColourMap::Grey:
        return "grey";
    }
    return "";
}

QRgb colourMapColour(ColourMap map, int index)
{
    index = std::clamp(index, 0, 255);
    switch (map) {
    case ColourMap::Viridis:
        return viridisColour(index);
    case ColourMap::Diverging:
        return diverging(index);
    case ColourMap::Grey:
        return qRgb(index, index, index);
    }
    return viridisColour(index);
}

int colourIndexFor(double value, double low, double high)
{
    // Negated so that a NaN bound is caught here as well.
    if (!(high > low))
        return 0;
    const double t = (value - low) / (high - low);
    // Tested before the conversion to int, which is undefined for NaN.
    if (!std::isfinite(t))
        return 0;
    // A value equal to high gives t = 1 and so 256, which the clamp brings back to 255.
    return std::clamp(int(std::floor(t * 256.0)), 0, 255);
}
