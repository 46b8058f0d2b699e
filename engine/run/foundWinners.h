// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "match/pixelMatch.h"

#include <cstddef>
#include <vector>

// Every pixel's winner, found by a search that does not hold the dictionary
// in memory as a whole (streamed in blocks, sharded over processes). A run
// writes its maps from these exactly as from its own search.
struct FoundWinners {
    std::size_t dictionaryNumbers = 0;  // numbers the whole dictionary holds
    std::vector<PixelMatch> matches;    // per pixel record: global entry number and best sum
    std::vector<double> entries;        // per pixel record: its winner's kEntrySize numbers
};
