// SPDX-License-Identifier: MPL-2.0
#include "refine/parameterBounds.h"

#include <algorithm>
#include <cmath>
#include <limits>

double ParameterBounds::clamp(MapId parameter, double value) const
{
    return std::min(std::max(value, lower[parameter]), upper[parameter]);
}

ParameterBounds dictionaryBounds(const NumberSequence &dictionary)
{
    ParameterBounds bounds;
    bounds.lower.fill(std::numeric_limits<double>::infinity());
    bounds.upper.fill(-std::numeric_limits<double>::infinity());
    const std::size_t entries = dictionary.size() / kEntrySize;
    for (std::size_t e = 0; e < entries; ++e) {
        const double *entry = dictionary.data() + e * kEntrySize;
        for (MapId p : kMapIds) {
            const double v = entry[kMaps[p].entryIndex];
            if (!std::isfinite(v))
                continue;
            bounds.lower[p] = std::min(bounds.lower[p], v);
            bounds.upper[p] = std::max(bounds.upper[p], v);
        }
    }
    return bounds;
}
