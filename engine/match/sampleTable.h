// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/largeBuffer.h"

#include <cstddef>

class WorkerPool;

// What the samples of a dictionary allow, found while they are copied.
struct SampleFacts {
    bool hasNaN = false;          // some sample is NaN: only the plain search is exact
    double largestMagnitude = 0;  // the largest |sample| among the others
    // The least energy (sum of squared samples) above zero among the
    // entries; +inf when none has one. Taken only with the energies.
    double leastEnergy = 0;
    // Some entry's energy lies above zero and below what a tree of the
    // directions takes; taken only by such a tree.
    bool faintEnergy = false;
};

// The dictionary's eleven samples as columns (structure of arrays), so a SIMD
// kernel loads the same sample of consecutive entries with one instruction.
// The column length is padded to a whole number of kernel groups with +inf
// samples: their sums are +inf against any finite pixel, and an entry whose sum
// is +inf never wins.
struct SampleTable {
    static constexpr std::size_t kGroup = 16;  // entries per kernel step

    std::size_t entries = 0;  // real entries
    std::size_t padded = 0;   // column length, a multiple of kGroup
    LargeBuffer<double> values;  // column after column, each `padded` long
    // For the match with M0 fitted: each entry's energy dd, as sampleEnergy
    // (fittedMatch.h) takes it; 0 for the padding. Empty for the exact match.
    LargeBuffer<double> energies;

    const double *column(std::size_t sample) const { return values.get() + sample * padded; }
};

// Copies the samples in slices on the pool's threads and notes their facts;
// with `withEnergies`, takes each entry's energy on the way.
SampleTable makeSampleTable(const double *dictionary, std::size_t entries, WorkerPool &pool,
                            SampleFacts *facts = nullptr, bool withEnergies = false);
