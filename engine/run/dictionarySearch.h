// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "read/inputLoading.h"
#include "run/foundWinners.h"

#include <cstddef>
#include <string>

class bloch;

// What reading the dictionary gave, over the whole file however it was read
// (at once, in blocks, in shards): the run prints it as its own reading.
struct DictionaryReading {
    InputReading reading;     // the merged report (mergeRangeReport), or a shortage
    std::size_t numbers = 0;  // numbers the whole file holds (0 after a shortage)
};

// Where a run's dictionary comes from and how each pixel's winner is found:
// held in memory and matched by the run itself (InMemorySearch), or read and
// matched by the search in its own way, which then hands every whole pixel
// record's winner to the run (winners()).
class DictionarySearch {
public:
    virtual ~DictionarySearch() = default;

    // Reads the dictionary at path; called once, after the pixel records are
    // in engine.siemensData. A search that holds the dictionary in memory
    // appends its numbers to engine.databaseData; one that does not finds the
    // winner of every whole pixel record now. Either stops early (with its
    // reading incomplete) on an interruption or engine.cancelRequested().
    virtual DictionaryReading read(const std::string &path, bloch &engine) = 0;

    // The winners read() found, one per whole pixel record, with the
    // dictionary's size; null when the dictionary is in engine.databaseData.
    virtual const FoundWinners *winners() const { return nullptr; }

    // True when read() does the matching: the run then takes SIGINT, SIGTERM
    // and SIGHUP during read() as it does while matching.
    virtual bool matchesWhileReading() const { return winners() != nullptr; }
};

// The dictionary read whole into engine.databaseData, matched by the run.
class InMemorySearch : public DictionarySearch {
public:
    DictionaryReading read(const std::string &path, bloch &engine) override;
    bool matchesWhileReading() const override { return false; }
};
