// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "match/matchMode.h"
#include "match/pixelMatch.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

// Which dictionary entries each pixel is matched against. Without ranges,
// every pixel against every entry, as always. With them (a dictionary with a
// B1 dimension and a B1 map), pixel k only against the consecutive entries
// of ranges[rangeOf[k]], with the same arithmetic and tie rule as over the
// whole dictionary and global entry numbers; a pixel of whose range no entry
// is accepted keeps the range's first entry, as a pixel matched against the
// whole keeps entry 0. Every fast way respects the ranges: a neighbour's
// winner may seed a pixel's search only when it lies in that pixel's range.
struct EntryRange {
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t end() const { return first + count; }
};

struct PixelRanges {
    std::vector<EntryRange> ranges;      // increasing; empty: every pixel against every entry
    std::vector<std::uint32_t> rangeOf;  // per pixel record, with ranges

    bool inUse() const { return !ranges.empty(); }
    const EntryRange &of(std::size_t pixel) const { return ranges[rangeOf[pixel]]; }
    // Pixels [first, first + count) as a set of their own (a rank's share).
    PixelRanges slice(std::size_t first, std::size_t count) const;
};

// The ranges of a run without B1: every pixel against every entry.
const PixelRanges &noRanges();

// The state pixel k's search starts from: nothing found, at its range's
// first entry (entry 0 without ranges).
inline PixelMatch searchStart(const PixelRanges &ranges, std::size_t pixel)
{
    PixelMatch start;
    if (ranges.inUse())
        start.entry = ranges.of(pixel).first;
    return start;
}

// The definition every fast way must give: pixel's match against the entries
// of range alone, by the plain search of the mode (resumePixelPlain or
// resumePixelFitted over them from searchStart).
PixelMatch matchPixelInRange(const double *dictionary, const EntryRange &range, const double *pixel,
                             MatchMode mode);
