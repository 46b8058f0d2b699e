#pragma once

#include <cstddef>
#include <limits>

// The winner of one pixel's search through the dictionary.
struct PixelMatch {
    std::size_t entry = 0;  // entry whose parameters the pixel receives
    double bestSum = std::numeric_limits<double>::max();
};

// The reference search: every entry in order, each entry's eleven squared
// differences summed in order, an entry rejected as soon as its partial sum is
// greater than the best sum so far. Equal sums go to the later entry; when no
// sum stays finite the pixel keeps entry 0. Every faster matcher must give
// exactly this result.
PixelMatch matchPixelPlain(const double *dictionary, std::size_t entries, const double *pixel);
