// SPDX-License-Identifier: MPL-2.0
#include "run/streamedSearch.h"

#include "base/interruption.h"
#include "base/vocabulary.h"
#include "base/workerPool.h"
#include "base/workerThreads.h"
#include "match/rangedMatcher.h"
#include "run/bloch.h"
#include "run/searchChoice.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

// Memory of one entry while the dictionary streams: the in-memory share of
// the block being matched, and the 128 bytes of an entry of the block being
// read meanwhile.
constexpr std::size_t kStreamedBytesPerEntry = kInMemoryBytesPerEntry + kEntrySize * sizeof(double);

// The reader's blocks and hand-overs within the budget. The reader's own
// buffers (about six of its blocks) come out of the budget too; the rest
// holds the entries of two blocks: the one being matched and the one being
// read. The reader's blocks are a 24th of the budget, so that a block of
// entries spans a dozen of them; given blocks of text, a block of entries
// for every one of them.
ReaderOptions streamingOptions(std::size_t budget, std::size_t blockBytes)
{
    ReaderOptions options;
    options.blockSize = blockBytes > 0 ? blockBytes
                                       : std::clamp<std::size_t>(budget / 24, std::size_t(4) << 10,
                                                                 std::size_t(8) << 20);
    const std::size_t entryRoom = std::max<std::size_t>(1, (budget - std::min(budget, 6 * options.blockSize))
                                                               / kStreamedBytesPerEntry);
    options.handOverAt = blockBytes > 0 ? 1 : entryRoom * kEntrySize;
    return options;
}

// Every pixel matched against one block of whole entries after another, on
// the pool's workers while the reader goes on, each block continuing the
// searches of the ones before; with ranges, each pixel against the block's
// entries of its own range. The block being matched and, in the reader's
// target, the numbers that follow it are two buffers that take turns, so
// that they keep their pages from block to block.
class BlockMatching {
public:
    BlockMatching(WorkerPool &pool, MatchMode mode, const NumberSequence &pixels, const PixelRanges &ranges,
                  std::size_t records, FoundWinners &found, std::function<bool()> stopRequested)
        : pool_(pool),
          mode_(mode),
          pixels_(pixels),
          ranges_(ranges),
          records_(records),
          found_(found),
          stopRequested_(std::move(stopRequested))
    {}

    // The whole entries of numbers become the next block, matched from now
    // on; the partial entry that ends them stays in numbers.
    void startWith(NumberSequence &numbers)
    {
        const std::size_t entries = numbers.size() / kEntrySize;
        matching_.assign(numbers.begin() + std::ptrdiff_t(entries * kEntrySize), numbers.end());
        matching_.swap(numbers);
        start(entries);
    }
    // Waits for the block under way, and lets it go.
    void finish()
    {
        if (batch_)
            batch_->waitForAll();
        batch_.reset();
        matcher_.reset();
        offset_ += matchingEntries_;
        matchingEntries_ = 0;
    }
    // A stop request left some pixels of a block unmatched.
    bool skipped() const { return skipped_; }
    std::size_t blocks() const { return blocks_; }
    std::size_t largestBlock() const { return largestBlock_; }

private:
    // Builds the block's matcher and matches every pixel against its whole
    // entries on the pool's workers (one part that shares its work out again).
    void start(std::size_t entries)
    {
        matchingEntries_ = entries;
        largestBlock_ = std::max(largestBlock_, entries);
        if (entries == 0 || records_ == 0)
            return;
        ++blocks_;
        batch_ = pool_.start(1, [this](std::size_t) {
            MatcherOptions matcherOptions;
            matcherOptions.pool = &pool_;
            matcherOptions.mode = mode_;
            matcher_ = std::make_unique<RangedMatcher>(matching_.data(), offset_, matchingEntries_, ranges_,
                                                       pixels_.data(), kRecordSize, records_, matcherOptions);
            pool_.forEachSlice(
                pool_.partsFor(records_, 16), records_,
                [this](std::size_t, std::size_t from, std::size_t to) { matchSlice(from, to); });
            matcher_->release(pool_);  // on the pool's threads, not on the reader's
        });
    }
    void matchSlice(std::size_t from, std::size_t to)
    {
        if (stopRequested_()) {
            skipped_ = true;
            return;
        }
        matcher_->matchPixels(from, to - from, found_.matches.data() + from);
        // A pixel whose best lies in this block keeps a copy of the entry.
        for (std::size_t k = from; k < to; ++k)
            if (found_.matches[k].entry >= offset_ && found_.matches[k].entry - offset_ < matchingEntries_) {
                const double *winner = matching_.data() + (found_.matches[k].entry - offset_) * kEntrySize;
                std::copy(winner, winner + kEntrySize, found_.entries.data() + k * kEntrySize);
            }
    }

    WorkerPool &pool_;
    const MatchMode mode_;
    const NumberSequence &pixels_;
    const PixelRanges &ranges_;
    const std::size_t records_;
    FoundWinners &found_;
    const std::function<bool()> stopRequested_;
    NumberSequence matching_;
    std::size_t offset_ = 0;  // global number of the first entry of the block being matched
    std::size_t matchingEntries_ = 0;
    std::size_t blocks_ = 0;
    std::size_t largestBlock_ = 0;
    std::atomic<bool> skipped_{false};
    std::unique_ptr<RangedMatcher> matcher_;
    // Declared last: a block still under way ends before what it uses goes.
    std::shared_ptr<WorkerPool::Batch> batch_;
};

}  // namespace

StreamedSearch::StreamedSearch(std::size_t budget, std::size_t blockBytes, Use use)
    : budget_(budget), blockBytes_(blockBytes), use_(use)
{
}

DictionaryReading StreamedSearch::read(const std::string &path, bloch &engine)
{
    const NumberSequence &pixels = engine.siemensData;
    const std::size_t records = use_ == Use::Match ? pixels.size() / kRecordSize : 0;
    found_ = FoundWinners();
    // Ranges that are not the records' are refused by the run that takes
    // the winners; meanwhile the search goes over every entry.
    const PixelRanges &ranges = engine.pixelRanges.rangeOf.size() == records ? engine.pixelRanges : noRanges();
    found_.matches.resize(records);
    for (std::size_t k = 0; k < records; ++k)
        found_.matches[k] = searchStart(ranges, k);
    found_.entries.assign(records * kEntrySize, 0.0);

    // Every block's large buffers (numbers, the matcher's copies) go back to
    // the system when the block is done: with glibc's dynamic threshold they
    // would soon come from the heaps of the threads that freed them and stay
    // there, several times over.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ReaderOptions options = streamingOptions(budget_, blockBytes_);
    const auto stopRequested = [&] { return interruptionSignal() != 0 || engine.cancelRequested(); };
    WorkerPool pool(workerThreads(*engine.messages));
    options.pool = &pool;  // reading shares the matcher's threads
    BlockMatching matching(pool, engine.mapsOptions.mode, pixels, ranges, records, found_, stopRequested);
    NumberSequence target;
    // Each run of numbers the reader hands over, after the partial entry
    // left from the one before, is matched while the reader goes on; the
    // partial entry that ends it stays in the target for the next run.
    if (use_ == Use::Count) {
        options.handOver = [&](NumberSequence &numbers, const NumberFileReport &) {
            numbers.clear();
            return !stopRequested();
        };
    } else {
        options.handOver = [&](NumberSequence &numbers, const NumberFileReport &) {
            matching.finish();
            if (stopRequested() || matching.skipped())
                return false;
            matching.startWith(numbers);
            return true;
        };
    }
    DictionaryReading result;
    result.reading = readInput(path, target, options);
    matching.finish();
    const bool read = result.reading.report.complete && !result.reading.outOfMemory;
    bool stopped = matching.skipped() || result.reading.report.error == "stopped";
    if (read && use_ == Use::Match) {  // the last run, with nothing left to read
        if (stopRequested()) {
            stopped = true;
        } else {
            matching.startWith(target);
            matching.finish();
            stopped = matching.skipped();
        }
    }
    if (stopped && !result.reading.outOfMemory) {
        result.reading.report.complete = false;
        result.reading.report.error = interruptionSignal() != 0 ? "interrupted" : "cancelled";
    }
    result.numbers = result.reading.outOfMemory ? 0 : result.reading.report.numbers;
    found_.dictionaryNumbers = result.numbers;
    blocks_ = matching.blocks();
    largestBlock_ = matching.largestBlock();
    return result;
}
