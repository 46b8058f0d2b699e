#pragma once

#include <cstddef>
#include <limits>

// The winner of one pixel's search through the dictionary, or the state of a
// search under way: the entry the pixel receives so far and its sum.
struct PixelMatch {
    std::size_t entry = 0;  // entry whose parameters the pixel receives
    double bestSum = std::numeric_limits<double>::max();
};

// The reference search resumed: entries [0, entries) of the dictionary, which
// are entries offset, offset + 1, ... of the whole, continue the search whose
// state is `from`. Each entry's eleven squared differences are summed in
// order, and the entry is rejected as soon as its partial sum is greater than
// the best sum so far; one that passes all eleven becomes the best. So equal
// sums go to the later entry, a +inf sum never wins over the start value (the
// largest finite double), and after a NaN best sum the next entry is taken
// whatever its sum. Every faster matcher must give exactly this result.
PixelMatch resumePixelPlain(const double *dictionary, std::size_t entries, const double *pixel,
                            PixelMatch from, std::size_t offset);

// The reference search from the start: when no entry is accepted (no sum
// stays finite) the pixel keeps entry 0.
PixelMatch matchPixelPlain(const double *dictionary, std::size_t entries, const double *pixel);
