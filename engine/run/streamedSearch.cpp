#include "run/streamedSearch.h"

#include "base/interruption.h"
#include "base/vocabulary.h"
#include "base/workerPool.h"
#include "base/workerThreads.h"
#include "match/dictionaryMatcher.h"
#include "run/bloch.h"
#include "run/searchChoice.h"

#include <algorithm>
#include <atomic>
#include <malloc.h>
#include <vector>

namespace {

// Memory of one entry while the dictionary streams: the in-memory share of
// the block being matched, and the 128 bytes of an entry of the block being
// read meanwhile.
constexpr std::size_t kStreamedBytesPerEntry = kInMemoryBytesPerEntry + kEntrySize * sizeof(double);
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
    found_.matches.assign(records, PixelMatch());
    found_.entries.assign(records * kEntrySize, 0.0);
    blocks_ = 0;
    largestBlock_ = 0;

    // Every block's large buffers (numbers, the matcher's copies) go back to
    // the system when the block is done: with glibc's dynamic threshold they
    // would soon come from the heaps of the threads that freed them and stay
    // there, several times over.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // The reader's own buffers (about six of its blocks) come out of the
    // budget too; the rest holds the entries of two blocks: the one being
    // matched and the one being read. The reader's blocks are a 24th of the
    // budget, so that a block of entries spans a dozen of them.
    ReaderOptions options;
    options.blockSize = blockBytes_ > 0 ? blockBytes_
                                        : std::clamp<std::size_t>(budget_ / 24, std::size_t(4) << 10,
                                                                  std::size_t(8) << 20);
    const std::size_t entryRoom =
        std::max<std::size_t>(1, (budget_ - std::min(budget_, 6 * options.blockSize)) / kStreamedBytesPerEntry);
    // Given blocks of text: a block of entries for every one of them.
    options.handOverAt = blockBytes_ > 0 ? 1 : entryRoom * kEntrySize;
    const auto stopRequested = [&] { return interruptionSignal() != 0 || engine.cancelRequested(); };

    WorkerPool pool(workerThreads(*engine.messages));
    options.pool = &pool;  // reading shares the matcher's threads
    // The block being matched (its whole entries) and, in the reader's
    // target, the numbers that follow it: two buffers that take turns keep
    // their pages from block to block.
    NumberSequence matching;
    NumberSequence target;
    std::size_t offset = 0;  // global number of the first entry of the block being matched
    std::size_t matchingEntries = 0;
    std::shared_ptr<WorkerPool::Batch> batch;
    std::unique_ptr<DictionaryMatcher> matcher;
    std::atomic<bool> skipped{false};

    // Builds the block's matcher and matches every pixel against its whole
    // entries on the pool's workers (one part that shares its work out again).
    const auto startMatching = [&](std::size_t entries) {
        matchingEntries = entries;
        largestBlock_ = std::max(largestBlock_, entries);
        if (entries == 0 || records == 0)
            return;
        ++blocks_;
        batch = pool.start(1, [&](std::size_t) {
            MatcherOptions matcherOptions;
            matcherOptions.pool = &pool;
            matcher = std::make_unique<DictionaryMatcher>(matching.data(), matchingEntries, matcherOptions,
                                                          pixels.data(), kRecordSize, records);
            const std::size_t parts = pool.partsFor(records, 16);
            pool.forEachSlice(parts, records, [&](std::size_t, std::size_t from, std::size_t to) {
                if (stopRequested()) {
                    skipped = true;
                    return;
                }
                matcher->matchRange(pixels.data() + from * kRecordSize, kRecordSize, to - from,
                                    found_.matches.data() + from, offset);
                // A pixel whose best lies in this block keeps a copy of the entry.
                for (std::size_t k = from; k < to; ++k)
                    if (found_.matches[k].entry >= offset) {
                        const double *winner = matching.data() + (found_.matches[k].entry - offset) * kEntrySize;
                        std::copy(winner, winner + kEntrySize, found_.entries.data() + k * kEntrySize);
                    }
            });
            matcher->release(pool);  // on the pool's threads, not on the reader's
        });
    };
    const auto finishMatching = [&] {
        if (batch)
            batch->waitForAll();
        batch.reset();
        matcher.reset();
        offset += matchingEntries;
        matchingEntries = 0;
    };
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
            finishMatching();
            if (stopRequested() || skipped)
                return false;
            const std::size_t entries = numbers.size() / kEntrySize;
            matching.assign(numbers.begin() + std::ptrdiff_t(entries * kEntrySize), numbers.end());
            matching.swap(numbers);
            startMatching(entries);
            return true;
        };
    }
    DictionaryReading result;
    result.reading = readInput(path, target, options);
    finishMatching();
    const bool read = result.reading.report.complete && !result.reading.outOfMemory;
    bool stopped = skipped || result.reading.report.error == "stopped";
    if (read && use_ == Use::Match) {  // the last run, with nothing left to read
        if (stopRequested()) {
            stopped = true;
        } else {
            matching.swap(target);
            startMatching(matching.size() / kEntrySize);
            finishMatching();
            stopped = skipped;
        }
    }
    if (stopped && !result.reading.outOfMemory) {
        result.reading.report.complete = false;
        result.reading.report.error = interruptionSignal() != 0 ? "interrupted" : "cancelled";
    }
    result.numbers = result.reading.outOfMemory ? 0 : result.reading.report.numbers;
    found_.dictionaryNumbers = result.numbers;
    return result;
}
