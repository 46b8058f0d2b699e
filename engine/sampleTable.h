#pragma once

#include <cstddef>
#include <vector>

// The dictionary's eleven samples as columns (structure of arrays), so a SIMD
// kernel loads the same sample of consecutive entries with one instruction.
// The column length is padded to a whole number of kernel groups with +inf
// samples: their sums are +inf against any finite pixel, and an entry whose sum
// is +inf never wins.
struct SampleTable {
    static constexpr std::size_t kGroup = 16;  // entries per kernel step

    std::size_t entries = 0;  // real entries
    std::size_t padded = 0;   // column length, a multiple of kGroup
    std::vector<double> values;

    const double *column(std::size_t sample) const { return values.data() + sample * padded; }
};

SampleTable makeSampleTable(const double *dictionary, std::size_t entries);
