// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "match/pixelMatch.h"

#include <cstddef>
#include <cstdint>
#include <mpi.h>
#include <vector>

// A pixel's best entry among the entries one rank (or several) looked at, as
// it travels between the ranks: a PixelMatch of fixed-width fields.
struct Winner {
    double sum = 0.0;
    std::uint64_t entry = 0;  // global entry number; when none was found, the one the pixel keeps
    std::uint64_t found = 0;  // 1 when some entry was accepted; else sum says nothing
};

inline PixelMatch matchOf(const Winner &w)
{
    return w.found ? PixelMatch{std::size_t(w.entry), w.sum, true}
                   : PixelMatch{std::size_t(w.entry), PixelMatch().bestSum, false};
}

// The better of two winners, as the plain in-order search over all entries
// decides: PixelMatch::beats. That holds because no sum is NaN: the reader
// takes no "nan", "inf" or number beyond the doubles, so every sample is
// finite and every squared difference finite or +inf. (After a NaN best sum
// the in-order search takes the next entry whatever its sum, which no
// reduction can mimic.) With M0 fitted it holds whatever the samples: a key
// that is not a number is never taken.
inline bool beats(const Winner &a, const Winner &b) { return matchOf(a).beats(matchOf(b)); }

// Every rank's winners reduced to the best of each pixel, on every rank.
// Collective; all ranks give the same number of pixels.
void reduceWinners(std::vector<Winner> &winners, MPI_Comm comm);

// The MPI type of a Winner; made once, freed with MPI.
MPI_Datatype winnerType();
