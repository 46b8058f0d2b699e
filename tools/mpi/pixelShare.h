// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "match/matchMode.h"
#include "match/pixelMatch.h"
#include "match/pixelRanges.h"
#include "read/inputLoading.h"

#include <cstddef>
#include <string>
#include <vector>

// One rank's share of the pixels matched against the whole dictionary.
struct PixelShare {
    InputReading reading;              // of the whole Database.txt
    std::size_t numbers = 0;           // numbers the file holds
    std::vector<PixelMatch> matches;   // per pixel: global entry and best sum
    std::vector<double> entries;       // per pixel: its winner's 16 numbers
    std::string failure;               // why the matching failed; empty when it did not
};

// Matches `count` pixel records at `pixels` against the dictionary at path,
// each against the entries of its range (ranges: of these records), held whole when it fits `budget` bytes
// and else streamed in blocks that do, as relaxogram does; either way the
// in-order search's winners.
PixelShare matchPixelShare(const std::string &path, const double *pixels, std::size_t count,
                           const PixelRanges &ranges, std::size_t budget, MatchMode mode);
