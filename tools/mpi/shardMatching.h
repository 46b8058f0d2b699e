// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "match/matchMode.h"
#include "match/pixelRanges.h"
#include "mpi/winnerReduction.h"

#include <cstddef>
#include <vector>

// Matches `count` pixel records (13 numbers apart) against `entries`
// dictionary entries that are global entries firstEntry, firstEntry + 1, ...
// with the engine's matcher (exact, or with M0 fitted) on this rank's worker
// threads, each pixel only against those of its range (ranges: of these
// pixels), winners numbered globally. A pixel for which no entry's sum stays
// finite gets a winner that is not found, at its searchStart's entry.
std::vector<Winner> matchAgainstEntries(const double *dictionary, std::size_t entries, std::size_t firstEntry,
                                        const double *pixels, std::size_t count, MatchMode mode,
                                        const PixelRanges &ranges);
