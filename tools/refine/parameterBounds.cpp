// SPDX-License-Identifier: MPL-2.0
#include "refine/parameterBounds.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Finds each parameter's range over a dictionary's entries, taken whole or in parts, and moves
// values into it.
double ParameterBounds::clamp(MapId parameter, double value) const
{
    return std::min(std::max(value, lower[parameter]), upper[parameter]);
}

ParameterBounds noBounds()
{
    ParameterBounds bounds;
    // Starts inverted, so the first finite value sets both ends: 800 gives 800 to 800. Until then
    // clamp() would return minus infinity.
    bounds.lower.fill(std::numeric_limits<double>::infinity());
    bounds.upper.fill(-std::numeric_limits<double>::infinity());
    return bounds;
}

ParameterBounds dictionaryBounds(const NumberSequence &dictionary)
{
    ParameterBounds bounds = noBounds();
    widenBounds(bounds, dictionary.data(), dictionary.size() / kEntrySize);
    return bounds;
}

void widenBounds(ParameterBounds &bounds, const double *entries, std::size_t count)
{
    for (std::size_t e = 0; e < count; ++e) {
        const double *entry = entries + e * kEntrySize;
        for (MapId p : kMapIds) {
            const double v = entry[kMaps[p].entryIndex];
            // An infinity would stretch the range without limit; the entry's other parameters
            // still count.
            if (!std::isfinite(v))
                continue;
            bounds.lower[p] = std::min(bounds.lower[p], v);
            bounds.upper[p] = std::max(bounds.upper[p], v);
        }
    }
}
