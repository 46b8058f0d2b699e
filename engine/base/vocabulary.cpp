// SPDX-License-Identifier: MPL-2.0
#include "base/vocabulary.h"

#include <cmath>
#include <cstdint>
#include <limits>

// Builds the map paths and the list of names from the kMaps table, and derives the number of map
// rows from the pixel numbers, with a verdict on whether that count is usable.
MapPaths mapPathsIn(const std::string &directory)
{
    MapPaths maps;
    for (std::size_t m = 0; m < kMapCount; ++m)
        maps.paths[m] = directory + "/" + kMaps[m].fileName;
    return maps;
}

MapRows mapRows(const NumberSequence &pixels)
{
    MapRows rows;
    if (pixels.size() < kRecordSize)
        return rows;
    rows.first = pixels[kRowCoordinateIndex];
    // With 26 numbers this is index 24, the second record's row coordinate (13 + 11).
    rows.last = pixels[pixels.size() - 2];
    const double span = rows.last - rows.first + 1.0;
    if (!std::isfinite(span)) {
        rows.verdict = MapRows::NotFinite;
        return rows;
    }
    // Rows 3 to 7.9 span 5.9 and count as 5.
    rows.count = std::trunc(span);
    if (rows.count < 1.0)
        rows.verdict = MapRows::BelowOne;
    else if (rows.count > double(std::numeric_limits<std::int32_t>::max()))
        rows.verdict = MapRows::AboveLimit;
    else
        rows.verdict = MapRows::Usable;
    return rows;
}

std::string mapFileNames(const char *separator)
{
    std::string names;
    for (const MapInfo &map : kMaps)
        names += (names.empty() ? "" : separator) + std::string(map.fileName);
    return names;
}
