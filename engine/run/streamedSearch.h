// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "run/dictionarySearch.h"

#include <cstddef>
#include <string>

// The dictionary streamed from disk: read once from start to end, its
// numbers handed over in blocks that fit the budget, every whole pixel
// record matched against each block in turn (as engine.mapsOptions.mode
// says), continuing from the best found in the blocks before (the plain
// search's result exactly, ties to the later entry across blocks), while the
// reader goes on with the next block. A
// record that spans blocks is carried over to the next.
class StreamedSearch : public DictionarySearch {
public:
    // What read() does with the blocks: match every pixel against them, or
    // only count the dictionary's numbers and report on its reading (for a
    // caller that matches later, with a search of its own).
    enum class Use { Match, Count };

    // blockBytes: the reader's blocks of text, each matched as a block of
    // its own; 0 makes both from the budget.
    explicit StreamedSearch(std::size_t budget, std::size_t blockBytes = 0, Use use = Use::Match);

    DictionaryReading read(const std::string &path, bloch &engine) override;
    // Null for Use::Count, which finds none.
    const FoundWinners *winners() const override { return use_ == Use::Match ? &found_ : nullptr; }
    bool matchesWhileReading() const override { return use_ == Use::Match; }
    // The numbers the last read() found in the whole file.
    std::size_t numbers() const { return found_.dictionaryNumbers; }

    // The blocks that were matched, and the largest number of entries held
    // at once (for tests and the benchmark).
    std::size_t blocks() const { return blocks_; }
    std::size_t largestBlock() const { return largestBlock_; }

private:
    std::size_t budget_;
    std::size_t blockBytes_;
    Use use_;
    FoundWinners found_;
    std::size_t blocks_ = 0;
    std::size_t largestBlock_ = 0;
};
