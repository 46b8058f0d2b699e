// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/vocabulary.h"
#include "read/numberFileReader.h"

#include <mpi.h>

#include <cstddef>
#include <string>
#include <vector>

// One rank's part of the dictionary: the whole entries whose first number it
// read from its byte range of Database.txt, with their global entry numbers.
struct DictionaryShard {
    NumberSequence numbers;       // its numbers, then those of the next ranks that its last entry needs
    std::size_t offset = 0;       // of its first whole entry in numbers
    std::size_t firstEntry = 0;   // global number of that entry
    std::size_t entries = 0;      // whole entries held; may be 0
    std::size_t totalNumbers = 0; // numbers of the whole file, on every rank

    const double *entryData() const { return numbers.data() + offset; }
    bool holds(std::size_t entry) const { return entry >= firstEntry && entry - firstEntry < entries; }
    const double *entry(std::size_t global) const
    {
        return entryData() + (global - firstEntry) * kEntrySize;
    }
};

struct DictionaryShards {
    DictionaryShard shard;
    // On the root: the report of the whole file, as a reading of the whole
    // file would have made it (line numbers counted from the file's start).
    // When a rank failed, it ends where that rank's part begins, incomplete,
    // its error naming the rank and the reason ("rank R: ...").
    NumberFileReport report;
    // Some rank could not hold its part; the same on every rank.
    bool failed = false;
};

// Every rank reads the lines that start in its share of the file's bytes
// (rank r of n: from size*r/n to size*(r+1)/n), the counts give each rank its
// first global number, and the numbers of entries that straddle a cut go to
// the rank that holds the entry's start. Collective over comm.
DictionaryShards readDictionaryShards(const std::string &path, MPI_Comm comm);

// Why a rank's reading of a file (whole, or its part from byte `begin`)
// failed: it ran out of memory or stopped before the end; empty otherwise.
struct InputReading;
std::string partFailure(const std::string &path, const InputReading &reading, std::size_t begin,
                        bool whole);

// The cuts of a file of `size` bytes among `ranks`: rank r reads [begin, end).
struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};
ByteRange byteRangeOf(std::size_t size, int rank, int ranks);
