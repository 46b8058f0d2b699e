#pragma once

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A pixel's best entry among the entries one rank (or several) looked at.
struct Winner {
    double sum = 0.0;
    std::uint64_t entry = 0;  // global entry number
    std::uint64_t found = 0;  // 1 when some entry was accepted; else the others say nothing
};

// The better of two winners, as the plain in-order search over all entries
// decides: the least sum, on a tie the later entry; a winner found beats one
// that is not. That holds because no sum is NaN: the reader takes no "nan",
// "inf" or number beyond the doubles, so every sample is finite and every
// squared difference finite or +inf. (After a NaN best sum the in-order
// search takes the next entry whatever its sum, which no reduction can
// mimic.) A +inf sum is never found: it is greater than the start value.
inline bool beats(const Winner &a, const Winner &b)
{
    if (!a.found)
        return false;
    return !b.found || a.sum < b.sum || (a.sum == b.sum && a.entry > b.entry);
}

// Every rank's winners reduced to the best of each pixel, on every rank.
// Collective; all ranks give the same number of pixels.
void reduceWinners(std::vector<Winner> &winners, MPI_Comm comm);

// The MPI type of a Winner; made once, freed with MPI.
MPI_Datatype winnerType();
