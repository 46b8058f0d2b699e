#include "streamedSearch.h"

#include "bloch.h"
#include "dictionaryMatcher.h"
#include "interruption.h"
#include "vocabulary.h"
#include "workerPool.h"
#include "workerThreads.h"

#include <algorithm>
#include <atomic>
#include <malloc.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Memory of one entry while the dictionary streams: the in-memory share of
// the block being matched, and the 128 bytes of an entry of the block being
// read meanwhile.
constexpr std::size_t kStreamedBytesPerEntry = kInMemoryBytesPerEntry + kEntrySize * sizeof(double);
// A number takes at least two bytes of text (a digit and a separator): the
// first block's size assumes that many, later ones the densest block read.
constexpr double kDensestText = 0.5;  // numbers per byte
constexpr double kDensityMargin = 1.25;
constexpr std::size_t kProbeBytes = std::size_t(1) << 20;

std::size_t regularFileSize(const std::string &path, bool *regular)
{
    struct stat info {};
    *regular = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0;
    return *regular ? std::size_t(info.st_size) : 0;
}

}  // namespace

bool dictionaryFits(const std::string &path, std::size_t budget)
{
    bool regular = false;
    const std::size_t size = regularFileSize(path, &regular);
    if (!regular || size == 0)
        return true;
    // Even text of the densest kind fits: no need to look.
    if (double(size) * kDensestText / double(kEntrySize) * double(kInMemoryBytesPerEntry) <= double(budget))
        return true;
    std::vector<double> numbers;
    ReaderOptions options;
    options.end = std::min(size, kProbeBytes);
    options.threads = 1;
    const InputReading probe = readInput(path, numbers, options);
    if (probe.outOfMemory || !probe.report.opened)
        return true;
    const double density = double(numbers.size()) / double(options.end);
    const double entries = double(size) * density / double(kEntrySize);
    return entries * double(kInMemoryBytesPerEntry) <= double(budget);
}

StreamedSearch::StreamedSearch(std::size_t budget, std::size_t blockBytes, Use use)
    : budget_(budget), blockBytes_(blockBytes), use_(use)
{
}

DictionaryReading StreamedSearch::read(const std::string &path, bloch &engine)
{
    const std::vector<double> &pixels = engine.siemensData;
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
    bool regular = false;
    const std::size_t size = regularFileSize(path, &regular);
    // The reader's own buffers (about six of its blocks) come out of the
    // budget too; the rest holds the entries of two blocks. Its blocks are a
    // 24th of the budget: a range then spans a dozen of them, which keeps its
    // pipeline of reads, parses and copies full for most of the range.
    ReaderOptions options;
    options.blockSize = std::clamp<std::size_t>(budget_ / 24, std::size_t(4) << 10, std::size_t(8) << 20);
    const std::size_t entryRoom =
        std::max<std::size_t>(1, (budget_ - std::min(budget_, 6 * options.blockSize)) / kStreamedBytesPerEntry);
    double density = 0.0;  // numbers per byte of the densest block so far, with a margin
    const auto blockEnd = [&](std::size_t begin) {
        const double bytes = blockBytes_ > 0 ? double(blockBytes_)
                                             : double(entryRoom * kEntrySize)
                                                   / (density > 0.0 ? density : kDensestText);
        const std::size_t end = begin + std::max<std::size_t>(1, std::size_t(bytes));
        return !regular || end >= size ? kWholeFile : end;
    };
    const auto stopRequested = [&] { return interruptionSignal() != 0 || engine.cancelRequested(); };

    WorkerPool pool(workerThreads());
    options.pool = &pool;  // reading shares the matcher's threads
    DictionaryReading result;
    // A partial entry carried over, then the block's numbers; two buffers
    // that take turns keep their pages from block to block.
    std::vector<double> current;
    std::vector<double> next;
    options.begin = 0;
    options.end = blockEnd(0);
    result.reading = readInput(path, current, options);
    std::size_t offset = 0;  // global number of the block's first entry
    bool stopped = false;
    for (;;) {
        if (result.reading.outOfMemory)
            break;
        const NumberFileReport &whole = result.reading.report;
        if (options.end != kWholeFile)  // the block's lines span about its range
            density = std::max(density, std::min(kDensestText, kDensityMargin * double(current.size())
                                                                   / double(options.end - options.begin)));
        const bool last = options.end == kWholeFile || !whole.complete;
        const std::size_t entries = current.size() / kEntrySize;
        largestBlock_ = std::max(largestBlock_, entries);

        // Build the block's matcher and match its whole entries on the
        // pool's workers (one part that shares its work out again)...
        std::shared_ptr<WorkerPool::Batch> batch;
        std::unique_ptr<DictionaryMatcher> matcher;
        std::atomic<bool> skipped{false};
        if (entries > 0 && records > 0 && !stopRequested()) {
            batch = pool.start(1, [&](std::size_t) {
                MatcherOptions matcherOptions;
                matcherOptions.pool = &pool;
                matcher = std::make_unique<DictionaryMatcher>(current.data(), entries, matcherOptions,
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
                            const double *winner =
                                current.data() + (found_.matches[k].entry - offset) * kEntrySize;
                            std::copy(winner, winner + kEntrySize, found_.entries.data() + k * kEntrySize);
                        }
                });
            });
            ++blocks_;
        }
        // ...while this thread reads the next block after the partial entry
        // that ends this one.
        next.assign(current.begin() + std::ptrdiff_t(entries * kEntrySize), current.end());
        InputReading nextReading;
        const bool more = !last && !stopRequested();
        if (more) {
            options.begin = options.end;
            options.end = blockEnd(options.begin);
            nextReading = readInput(path, next, options);
        }
        if (batch)
            batch->waitForAll();
        batch.reset();
        matcher.reset();
        stopped = stopped || skipped || (!last && !more);
        offset += entries;
        if (!more)
            break;
        if (nextReading.outOfMemory) {
            result.reading = nextReading;
            break;
        }
        mergeRangeReport(result.reading.report, nextReading.report);
        current.swap(next);
    }
    if (stopped && result.reading.report.complete && !result.reading.outOfMemory) {
        result.reading.report.complete = false;
        result.reading.report.error = interruptionSignal() != 0 ? "interrupted" : "cancelled";
    }
    result.numbers = result.reading.outOfMemory ? 0 : result.reading.report.numbers;
    found_.dictionaryNumbers = result.numbers;
    return result;
}
