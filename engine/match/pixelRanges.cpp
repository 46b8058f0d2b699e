// SPDX-License-Identifier: MPL-2.0
#include "match/pixelRanges.h"

#include "base/vocabulary.h"
#include "match/fittedMatch.h"

// Restricts the plain search to a pixel's own range of entries, and supplies the shared empty set
// and the cut-outs of PixelRanges.
const PixelRanges &noRanges()
{
    static const PixelRanges none;
    return none;
}

PixelRanges PixelRanges::slice(std::size_t first, std::size_t count) const
{
    PixelRanges part;
    if (!inUse())
        return part;
    // Copied whole, so the indices in rangeOf stay valid without renumbering.
    part.ranges = ranges;
    part.rangeOf.assign(rangeOf.begin() + std::ptrdiff_t(first),
                        rangeOf.begin() + std::ptrdiff_t(first + count));
    return part;
}

PixelMatch matchPixelInRange(const double *dictionary, const EntryRange &range, const double *pixel,
                             MatchMode mode)
{
    PixelMatch start;
    start.entry = range.first;
    // The pointer skips to the range while range.first serves as offset: with first 100, local
    // entry 3 is reported as 103.
    const double *entries = dictionary + range.first * kEntrySize;
    return mode == MatchMode::FittedM0 ? resumePixelFitted(entries, range.count, pixel, start, range.first)
                                       : resumePixelPlain(entries, range.count, pixel, start, range.first);
}
