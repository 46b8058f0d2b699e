// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "run/streamedSearch.h"

#include <cstddef>
#include <memory>
#include <string>

// Whether a run holds its dictionary whole in memory or streams it from disk
// in blocks, decided here alone for the console run, the window and
// relaxogram-mpi: from the size of Database.txt and the memory budget.

// Memory of one dictionary entry in a run that holds the dictionary whole:
// its 16 numbers (128 bytes) and the matcher's copy of its samples. Measured
// as the peak resident memory of whole console runs (/usr/bin/time -f %M)
// less that of a run with a dictionary of a few hundred entries (25 MB): a
// tree takes 140 bytes per entry in all on the bench's large case
// (4,793,600 entries), 154 on its realistic one (342,400), but a dictionary
// that the brute force searches (the random and sphere cases, 200,000 and
// 2,000,000 entries) 265 to 268. The estimate must hold for both: the worst
// of them and a margin of 8 %. With M0 fitted the scan's table holds each
// entry's energy too (8 bytes more, 276); its tree needs nothing more.
constexpr std::size_t kInMemoryBytesPerEntry = 290;

// Whether the dictionary at path can be held whole within `budget` bytes:
// its entries are estimated from the file's size and the numbers in its
// first megabyte, at kInMemoryBytesPerEntry each. A file that is not a
// regular file (a pipe, a device) or cannot be read counts as fitting: it
// cannot be read in byte ranges, and the in-memory run says what is wrong.
bool dictionaryFits(const std::string &path, std::size_t budget);

// The choice for the dictionary at path: held when it fits `budget` bytes
// (memoryBudget()), streamed in blocks that fit it otherwise.
struct SearchChoice {
    bool streamed = false;
    std::size_t budget = 0;
};
SearchChoice chooseSearch(const std::string &path, std::size_t budget);

// The search that matches as chosen: an InMemorySearch, or a StreamedSearch
// within the budget.
std::unique_ptr<DictionarySearch> makeSearch(const SearchChoice &choice);
