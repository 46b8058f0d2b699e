// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>
#include <limits>

// The best entry of one pixel: the winner of its search through the
// dictionary, or the state of a search under way, whichever way it searches
// (the plain search, the scan kernels, the tree, a search in blocks or
// shards): the entry the pixel receives so far and its sum.
struct PixelMatch {
    std::size_t entry = 0;  // entry whose parameters the pixel receives; 0 while none was found
    double bestSum = std::numeric_limits<double>::max();
    bool found = false;  // some entry was accepted

    // The tie rule, the program's one: an entry with in-order sum s replaces
    // the best when s is smaller, or equal and the entry comes later in the
    // dictionary (or none was found yet). A sum of +inf never does, since it
    // is greater than the start, the largest finite double, and neither does
    // NaN.
    bool takes(double s, std::size_t e) const
    {
        return s < bestSum || (s == bestSum && (!found || e > entry));
    }
    // Takes entry e of sum s when the rule says so; true when it did.
    bool offer(double s, std::size_t e)
    {
        if (!takes(s, e))
            return false;
        *this = {e, s, true};
        return true;
    }
    // Whether this best, of some entries, is the best of its entries and
    // other's together, by the same rule: for searches whose parts (blocks,
    // shards) are merged. One that found nothing never is.
    bool beats(const PixelMatch &other) const
    {
        return found && (!other.found || other.takes(bestSum, entry));
    }
};

// Offers values[j] as entry base + j for each bit j set in mask, in entry
// order: the lanes of a vector kernel's group that passed its test.
inline void offerLanes(const double *values, unsigned mask, std::size_t base, PixelMatch &best)
{
    for (unsigned j = 0; mask != 0; ++j, mask >>= 1)
        if (mask & 1u)
            best.offer(values[j], base + j);
}

// The reference search resumed: entries [0, entries) of the dictionary, which
// are entries offset, offset + 1, ... of the whole, continue the search whose
// state is `from`. Each entry's eleven squared differences are summed in
// order, and the entry is rejected as soon as its partial sum is greater than
// the best sum so far; one that passes all eleven becomes the best: the tie
// rule of PixelMatch::takes, and after a NaN best sum the next entry is taken
// whatever its sum. Every faster matcher must give exactly this result.
PixelMatch resumePixelPlain(const double *dictionary, std::size_t entries, const double *pixel,
                            PixelMatch from, std::size_t offset);

// The reference search from the start: when no entry is accepted (no sum
// stays finite) the pixel keeps entry 0.
PixelMatch matchPixelPlain(const double *dictionary, std::size_t entries, const double *pixel);
