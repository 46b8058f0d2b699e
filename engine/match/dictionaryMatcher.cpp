#include "match/dictionaryMatcher.h"

#include "base/vocabulary.h"
#include "base/workerPool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Entries of the table scanned in one go for one pixel: about 90 kB of
// samples, which stay in the core's cache while a block of pixels passes.
constexpr std::size_t kEntryBlock = 1024;

// The tree is tried only on dictionaries large enough for it to matter, and
// kept when on the probe pixels it computes the sums of fewer than this
// fraction of the entries: beyond that, the linear scan's SIMD and cache
// friendliness win.
constexpr std::size_t kTreeMinEntries = 4096;
constexpr std::size_t kProbePixels = 64;
constexpr double kTreeMaxExaminedFraction = 0.05;
// A probe is stopped at this many times its share.
constexpr double kProbeLimitShare = 4.0;

bool finitePixel(const double *pixel)
{
    for (std::size_t i = 0; i < kSamples; ++i)
        if (!std::isfinite(pixel[i]))
            return false;
    return true;
}

// A fast search continues one whose best sum so far is `from`'s by starting
// from that sum with nothing found: an entry of this part that equals it
// comes later, so it wins, as in the plain search. A best sum of NaN or +inf
// (possible only after a NaN sum) takes the plain way instead: the padded
// entries of the table have sums of +inf.
bool fastFrom(const PixelMatch &from) { return from.bestSum <= std::numeric_limits<double>::max(); }

// An entry's eleven squared differences from the pixel, summed in order.
double inOrderSum(const double *entry, const double *pixel)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < kSamples; ++i) {
        const double d = entry[i] - pixel[i];
        sum += d * d;
    }
    return sum;
}

PixelMatch startFrom(const PixelMatch &from)
{
    PixelMatch start;
    start.bestSum = from.bestSum;
    return start;
}

PixelMatch continued(const PixelMatch &best, const PixelMatch &from, std::size_t entryOffset)
{
    if (!best.found)
        return from;
    return {entryOffset + best.entry, best.bestSum, true};
}

}  // namespace

DictionaryMatcher::DictionaryMatcher(const double *dictionary, std::size_t entries,
                                     MatcherOptions options, const double *probe,
                                     std::size_t probeStride, std::size_t probeCount)
    : dictionary_(dictionary),
      entries_(entries),
      kernel_(scanKernelAvailable(options.kernel) ? options.kernel : bestScanKernel()),
      scan_(scanFunction(kernel_))
{
    std::unique_ptr<WorkerPool> ownPool;
    if (!options.pool)
        ownPool = std::make_unique<WorkerPool>(std::max(1u, options.threads));
    WorkerPool &pool = options.pool ? *options.pool : *ownPool;
    if (entries == 0)
        return;

    const bool treeWanted = options.strategy == MatchStrategy::Tree
                            || (options.strategy == MatchStrategy::Automatic
                                && entries >= kTreeMinEntries && probeCount > 0);
    if (treeWanted) {
        // The tree's copy checks the samples on the way.
        tree_ = std::make_unique<SampleTree>(dictionary, entries, pool);
        plainOnly_ = tree_->facts().hasNaN;
        if (!tree_->built()
            || (options.strategy == MatchStrategy::Automatic
                && !treePays(probe, probeStride, probeCount, pool)))
            tree_.reset();
        if (plainOnly_)
            return;
    }
    if (!tree_) {
        SampleFacts facts;
        table_ = makeSampleTable(dictionary, entries, pool, &facts);
        plainOnly_ = facts.hasNaN;
        if (plainOnly_)
            table_ = SampleTable();
    }
}

bool DictionaryMatcher::treePays(const double *probe, std::size_t probeStride,
                                 std::size_t probeCount, WorkerPool &pool) const
{
    // Probe pixels spread evenly over the image, each searched only until it
    // has looked at a few times the share of the entries that the tree may
    // take on average, and none once the probes together have used up what
    // all of them may take: a dictionary the tree cannot prune is found out at
    // a small fraction of the cost of searching it. Skipping decides nothing
    // by itself (the total only grows), so the choice does not depend on the
    // order in which the threads take the probes.
    const std::size_t step = probeCount > kProbePixels ? probeCount / kProbePixels : 1;
    const std::size_t probes = std::min(kProbePixels, (probeCount + step - 1) / step);
    const double budget = kTreeMaxExaminedFraction * double(probes) * double(entries_);
    const auto limit = std::size_t(kProbeLimitShare * kTreeMaxExaminedFraction * double(entries_));
    std::vector<std::size_t> examined(probes, 0);
    std::vector<unsigned char> probed(probes, 0);
    std::atomic<std::size_t> running{0};
    pool.forEachPart(probes, [&](std::size_t j) {
        if (double(running.load()) > budget)
            return;
        const double *pixel = probe + j * step * probeStride;
        if (!SampleTree::suitsPixel(pixel))
            return;
        tree_->nearest(pixel, &examined[j], limit);
        probed[j] = 1;
        running += examined[j];
    });
    std::size_t total = 0;
    std::size_t count = 0;
    for (std::size_t j = 0; j < probes; ++j) {
        total += examined[j];
        count += probed[j];
    }
    probeExamined_ = total;
    return count > 0 && double(total) <= budget
           && double(total) <= kTreeMaxExaminedFraction * double(count) * double(entries_);
}

DictionaryMatcher::~DictionaryMatcher() = default;

void DictionaryMatcher::release(WorkerPool &pool)
{
    if (tree_)
        tree_->release(pool);
    tree_.reset();
    table_ = SampleTable();
    entries_ = 0;
}

PixelMatch DictionaryMatcher::bruteForce(const double *pixel, PixelMatch best) const
{
    for (std::size_t begin = 0; begin < table_.padded; begin += kEntryBlock)
        scan_(table_, begin, std::min(begin + kEntryBlock, table_.padded), pixel, best);
    return best;
}

PixelMatch DictionaryMatcher::match(const double *pixel) const
{
    return match(pixel, PixelMatch(), 0);
}

PixelMatch DictionaryMatcher::match(const double *pixel, PixelMatch from,
                                    std::size_t entryOffset) const
{
    // A NaN or infinite sample can make a sum NaN, which the comparison rule
    // treats in its own way: such pixels take the reference path.
    if (plainOnly_ || entries_ == 0 || !finitePixel(pixel) || !fastFrom(from))
        return resumePixelPlain(dictionary_, entries_, pixel, from, entryOffset);
    if (!tree_)
        return continued(bruteForce(pixel, startFrom(from)), from, entryOffset);
    // Samples beyond the tree's magnitude limit are rare enough to take the
    // reference path.
    if (SampleTree::suitsPixel(pixel))
        return continued(tree_->nearest(pixel, nullptr, std::numeric_limits<std::size_t>::max(),
                                        startFrom(from)),
                         from, entryOffset);
    return resumePixelPlain(dictionary_, entries_, pixel, from, entryOffset);
}

void DictionaryMatcher::matchRange(const double *records, std::size_t stride, std::size_t count,
                                   PixelMatch *out) const
{
    std::fill(out, out + count, PixelMatch());
    matchRange(records, stride, count, out, 0);
}

void DictionaryMatcher::matchRange(const double *records, std::size_t stride, std::size_t count,
                                   PixelMatch *states, std::size_t entryOffset) const
{
    if (tree_ && !plainOnly_ && entryOffset == 0) {
        // Pixels next to each other in an image are much alike: the entry
        // the pixel before won is near this one too, and a search that
        // starts from it as found prunes from its first node on. The result
        // is the same: the start is a real entry with its in-order sum, and
        // the better entry and the later of equal sums win whatever the
        // order in which they are met.
        const double *previous = nullptr;
        for (std::size_t k = 0; k < count; ++k) {
            const double *pixel = records + k * stride;
            PixelMatch start = startFrom(states[k]);
            if (previous && states[k].bestSum == PixelMatch().bestSum && SampleTree::suitsPixel(pixel)) {
                const double sum = inOrderSum(previous, pixel);
                if (sum <= std::numeric_limits<double>::max())
                    start.offer(sum, std::size_t(previous - dictionary_) / kEntrySize);
            }
            states[k] = start.found ? continued(tree_->nearest(pixel, nullptr,
                                                               std::numeric_limits<std::size_t>::max(),
                                                               start),
                                                states[k], 0)
                                    : match(pixel, states[k], 0);
            previous = dictionary_ + states[k].entry * kEntrySize;
        }
        return;
    }
    if (tree_ || plainOnly_ || entries_ == 0) {
        for (std::size_t k = 0; k < count; ++k)
            states[k] = match(records + k * stride, states[k], entryOffset);
        return;
    }
    // Brute force over a block of pixels: each block of entries is scanned for
    // every pixel while it is in the cache, sixteen pixels at a time.
    std::vector<std::size_t> live;  // the pixels the scan can take
    live.reserve(count);
    for (std::size_t k = 0; k < count; ++k)
        if (finitePixel(records + k * stride) && fastFrom(states[k]))
            live.push_back(k);
    std::vector<PixelMatch> best(live.size());
    std::vector<const double *> pixel(live.size());
    for (std::size_t j = 0; j < live.size(); ++j) {
        pixel[j] = records + live[j] * stride;
        best[j] = startFrom(states[live[j]]);
    }
    const std::size_t groups = live.size() / kPixelsPerPass * kPixelsPerPass;
    for (std::size_t begin = 0; begin < table_.padded; begin += kEntryBlock) {
        const std::size_t end = std::min(begin + kEntryBlock, table_.padded);
        for (std::size_t j = 0; j < groups; j += kPixelsPerPass)
            scanSixteen(kernel_, table_, begin, end, pixel.data() + j, best.data() + j);
        for (std::size_t j = groups; j < live.size(); ++j)
            scan_(table_, begin, end, pixel[j], best[j]);
    }
    // The pixels the scan could not take go the reference way.
    for (std::size_t k = 0, j = 0; k < count; ++k) {
        if (j < live.size() && live[j] == k)
            states[k] = continued(best[j++], states[k], entryOffset);
        else
            states[k] = match(records + k * stride, states[k], entryOffset);
    }
}
