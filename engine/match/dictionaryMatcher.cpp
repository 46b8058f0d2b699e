// SPDX-License-Identifier: MPL-2.0
#include "match/dictionaryMatcher.h"

#include "base/vocabulary.h"
#include "base/workerPool.h"
#include "match/fittedMatch.h"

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
// With M0 fitted the scan has no early end (a key is known only once its
// dot product is), so it costs the same per entry whatever the pixel: the
// tree must prune harder to pay. Measured on the bench's sphere, where the
// tree looks at 3.6 % of the entries and takes twice the scan's time.
constexpr double kFittedTreeMaxExaminedFraction = 0.02;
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
      mode_(options.mode),
      kernel_(scanKernelAvailable(options.kernel) ? options.kernel : bestScanKernel()),
      scan_(scanFunction(kernel_)),
      fittedScan_(fittedScanFunction(kernel_))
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
        buildTree(options.strategy, probe, probeStride, probeCount, pool);
        if (plainOnly_)
            return;
    }
    if (!tree_) {
        // The scan kernels of the fitted match take any samples, NaN too:
        // a key that is not a number is never taken, there as in the plain loop.
        SampleFacts facts;
        table_ = makeSampleTable(dictionary, entries, pool, &facts, fitted());
        plainOnly_ = facts.hasNaN && !fitted();
        if (plainOnly_)
            table_ = SampleTable();
    }
}

void DictionaryMatcher::buildTree(MatchStrategy strategy, const double *probe, std::size_t probeStride,
                                  std::size_t probeCount, WorkerPool &pool)
{
    // The tree's copy checks the samples on the way; with M0 fitted it is
    // a tree of the directions.
    tree_ = std::make_unique<SampleTree>(dictionary_, entries_, pool, fitted());
    plainOnly_ = tree_->facts().hasNaN && !fitted();
    if (!tree_->built()
        || (strategy == MatchStrategy::Automatic && !treePays(probe, probeStride, probeCount, pool)))
        tree_.reset();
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
    const double fraction = fitted() ? kFittedTreeMaxExaminedFraction : kTreeMaxExaminedFraction;
    const double budget = fraction * double(probes) * double(entries_);
    const auto limit = std::size_t(kProbeLimitShare * fraction * double(entries_));
    std::vector<std::size_t> examined(probes, 0);
    std::vector<unsigned char> probed(probes, 0);
    std::atomic<std::size_t> running{0};
    pool.forEachPart(probes, [&](std::size_t j) {
        if (double(running.load()) > budget)
            return;
        const double *pixel = probe + j * step * probeStride;
        if (!treeTakes(pixel))
            return;
        treeSearch(pixel, PixelMatch(), &examined[j], limit);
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
           && double(total) <= fraction * double(count) * double(entries_);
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

PixelMatch DictionaryMatcher::plain(const double *pixel, PixelMatch from, std::size_t entryOffset) const
{
    return fitted() ? resumePixelFitted(dictionary_, entries_, pixel, from, entryOffset)
                    : resumePixelPlain(dictionary_, entries_, pixel, from, entryOffset);
}

PixelMatch DictionaryMatcher::bruteForce(const double *pixel, PixelMatch best) const
{
    const double xx = fitted() ? sampleEnergy(pixel) : 0.0;
    for (std::size_t begin = 0; begin < table_.padded; begin += kEntryBlock) {
        const std::size_t end = std::min(begin + kEntryBlock, table_.padded);
        if (fitted())
            fittedScan_(table_, begin, end, pixel, xx, best);
        else
            scan_(table_, begin, end, pixel, best);
    }
    return best;
}

// Samples beyond the tree's magnitude limit, and with M0 fitted a pixel of
// too little energy, are rare enough to take another way.
bool DictionaryMatcher::treeTakes(const double *pixel) const
{
    return fitted() ? SampleTree::suitsFittedPixel(pixel, sampleEnergy(pixel)) : SampleTree::suitsPixel(pixel);
}

PixelMatch DictionaryMatcher::treeSearch(const double *pixel, const PixelMatch &start, std::size_t *examined,
                                         std::size_t limit) const
{
    return fitted() ? tree_->nearestFitted(pixel, sampleEnergy(pixel), examined, limit, start)
                    : tree_->nearest(pixel, examined, limit, start);
}

double DictionaryMatcher::keyOf(const double *entry, const double *pixel) const
{
    return fitted() ? fittedKey(pixel, sampleEnergy(pixel), entry, sampleEnergy(entry)) : inOrderSum(entry, pixel);
}

PixelMatch DictionaryMatcher::match(const double *pixel) const
{
    return match(pixel, PixelMatch(), 0);
}

PixelMatch DictionaryMatcher::match(const double *pixel, PixelMatch from,
                                    std::size_t entryOffset) const
{
    // A NaN or infinite sample can make an exact sum NaN, which the
    // comparison rule treats in its own way: such pixels take the reference
    // path. The fitted scan takes any pixel.
    if (plainOnly_ || entries_ == 0 || (!fitted() && !finitePixel(pixel)) || !fastFrom(from))
        return plain(pixel, from, entryOffset);
    if (!tree_)
        return continued(bruteForce(pixel, startFrom(from)), from, entryOffset);
    if (treeTakes(pixel))
        return continued(treeSearch(pixel, startFrom(from)), from, entryOffset);
    // A pixel outside the image's mask, all zero, fits the tree's finite
    // entries alike: in closed form.
    if (fitted() && zeroSamples(pixel))
        return zeroPixelMatch(from, entries_, entryOffset);
    return plain(pixel, from, entryOffset);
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
    if (tree_ && !plainOnly_) {
        // Pixels next to each other in an image are much alike: the entry
        // the pixel before won is near this one too, and a search that
        // starts from it as found prunes from its first node on. The result
        // is the same: the start is a real entry of these with its in-order
        // sum, and the better entry and the later of equal sums win whatever
        // the order in which they are met. A winner among other entries (an
        // earlier block's, another range's) seeds nothing.
        const double *previous = nullptr;
        for (std::size_t k = 0; k < count; ++k) {
            const double *pixel = records + k * stride;
            PixelMatch start = startFrom(states[k]);
            if (previous && states[k].bestSum == PixelMatch().bestSum && treeTakes(pixel)) {
                const double sum = keyOf(previous, pixel);
                if (sum <= std::numeric_limits<double>::max())
                    start.offer(sum, std::size_t(previous - dictionary_) / kEntrySize);
            }
            states[k] = start.found ? continued(treeSearch(pixel, start), states[k], entryOffset)
                                    : match(pixel, states[k], entryOffset);
            const bool ours = states[k].entry >= entryOffset && states[k].entry - entryOffset < entries_;
            previous = ours ? dictionary_ + (states[k].entry - entryOffset) * kEntrySize : nullptr;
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
        if ((fitted() || finitePixel(records + k * stride)) && fastFrom(states[k]))
            live.push_back(k);
    std::vector<PixelMatch> best(live.size());
    std::vector<const double *> pixel(live.size());
    std::vector<double> energy(fitted() ? live.size() : 0);
    for (std::size_t j = 0; j < live.size(); ++j) {
        pixel[j] = records + live[j] * stride;
        best[j] = startFrom(states[live[j]]);
        if (fitted())
            energy[j] = sampleEnergy(pixel[j]);
    }
    for (std::size_t begin = 0; begin < table_.padded; begin += kEntryBlock)
        scanBlock(begin, std::min(begin + kEntryBlock, table_.padded), pixel, energy, best);
    // The pixels the scan could not take go the reference way.
    for (std::size_t k = 0, j = 0; k < count; ++k) {
        if (j < live.size() && live[j] == k)
            states[k] = continued(best[j++], states[k], entryOffset);
        else
            states[k] = match(records + k * stride, states[k], entryOffset);
    }
}

// Entries [begin, end) of the table for every pixel, sixteen at a time.
void DictionaryMatcher::scanBlock(std::size_t begin, std::size_t end, const std::vector<const double *> &pixels,
                                  const std::vector<double> &energies, std::vector<PixelMatch> &best) const
{
    const std::size_t groups = pixels.size() / kPixelsPerPass * kPixelsPerPass;
    for (std::size_t j = 0; j < groups; j += kPixelsPerPass) {
        if (fitted())
            fittedScanSixteen(kernel_, table_, begin, end, pixels.data() + j, energies.data() + j, best.data() + j);
        else
            scanSixteen(kernel_, table_, begin, end, pixels.data() + j, best.data() + j);
    }
    for (std::size_t j = groups; j < pixels.size(); ++j) {
        if (fitted())
            fittedScan_(table_, begin, end, pixels[j], energies[j], best[j]);
        else
            scan_(table_, begin, end, pixels[j], best[j]);
    }
}
