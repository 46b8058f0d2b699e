// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/numberSequence.h"
#include "read/numberSource.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Size of the maps of one run, taken from the loaded numbers, or why there is none.
struct MapGeometry {
    bool valid = false;
    std::int32_t columns = 0;  // X: pixels per row
    std::int32_t rows = 0;     // Y: map rows
    std::string problem;       // what is wrong when not valid
};

// Y comes from the row coordinates of the first record and of the last
// position but one of the pixel data, X from the pixel count divided by Y.
// Refuses data with no whole entry or pixel record and any Y or X that is not
// a usable 32-bit count, so the matcher never reads outside the sequences;
// and refuses numbers that do not describe the image: an input file that does
// not hold whole records, a pixel count that is not a whole number of rows,
// or a pixel record whose row coordinate is not the one of its place in
// row-by-row order. The sources, where known, let the problem name the file
// and the line where the data go wrong.
MapGeometry mapGeometry(const NumberSequence &dictionary, const NumberSequence &pixels,
                        const std::vector<NumberSource> &dictionarySources = {},
                        const std::vector<NumberSource> &pixelSources = {});
// The same for a dictionary of dictionaryNumbers numbers that is not held
// in memory (read in blocks or shards).
MapGeometry mapGeometry(std::size_t dictionaryNumbers, const NumberSequence &pixels,
                        const std::vector<NumberSource> &dictionarySources = {},
                        const std::vector<NumberSource> &pixelSources = {});
