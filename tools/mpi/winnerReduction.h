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
// that is not. Sums are never NaN here (the inputs are finite numbers, so
// every squared difference is finite or +inf), and +inf sums are never found.
inline bool beats(const Winner &a, const Winner &b)
{
    if (!a.found)
        return false;
    return !b.found || a.sum < b.sum || (a.sum == b.sum && a.entry > b.entry);
}

// Every rank's winners reduced to the best of each pixel, on every rank.
// Collective; all ranks give the same number of pixels.
void reduceWinners(std::vector<Winner> &winners, MPI_Comm comm);

// Every rank's winners, in rank order, on root (each rank gives those of its
// own consecutive pixels).
std::vector<Winner> gatherWinners(const std::vector<Winner> &mine, int root, MPI_Comm comm);

// The MPI type of a Winner; made once, freed with MPI.
MPI_Datatype winnerType();
