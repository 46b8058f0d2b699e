#include "dictionaryMatcher.h"

#include "threadStart.h"

#include "recordLayout.h"

#include <algorithm>
#include <cmath>
#include <thread>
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

// What the samples of a dictionary allow, found in one pass shared out among
// the threads.
struct SampleFacts {
    bool hasNaN = false;
    bool suitsTree = true;
};

SampleFacts factsOf(const double *dictionary, std::size_t entries, unsigned threads)
{
    threads = std::max(1u, std::min<unsigned>(threads, unsigned(entries / 4096 + 1)));
    std::vector<SampleFacts> parts(threads);
    forEachSlice(threads, entries, [&](std::size_t t, std::size_t from, std::size_t to) {
        SampleFacts &f = parts[t];
        for (std::size_t e = from; e < to; ++e)
            for (std::size_t i = 0; i < kSamples; ++i) {
                const double x = dictionary[e * kEntrySize + i];
                f.hasNaN = f.hasNaN || std::isnan(x);
                f.suitsTree = f.suitsTree && std::fabs(x) <= SampleTree::kMaxMagnitude;
            }
    });
    SampleFacts facts;
    facts.suitsTree = entries > 0 && entries < (std::size_t(1) << 31);
    for (const SampleFacts &f : parts) {
        facts.hasNaN = facts.hasNaN || f.hasNaN;
        facts.suitsTree = facts.suitsTree && f.suitsTree;
    }
    return facts;
}

bool finitePixel(const double *pixel)
{
    for (std::size_t i = 0; i < kSamples; ++i)
        if (!std::isfinite(pixel[i]))
            return false;
    return true;
}

PixelMatch toPixelMatch(const MatchCandidate &best)
{
    PixelMatch m;
    if (best.found) {
        m.entry = best.entry;
        m.bestSum = best.sum;
    }
    return m;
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
    const SampleFacts facts = factsOf(dictionary, entries, options.threads);
    plainOnly_ = facts.hasNaN;
    if (plainOnly_ || entries == 0)
        return;

    const bool treeWanted = options.strategy == MatchStrategy::Tree
                            || (options.strategy == MatchStrategy::Automatic
                                && entries >= kTreeMinEntries && probeCount > 0);
    if (treeWanted && facts.suitsTree) {
        tree_ = std::make_unique<SampleTree>(dictionary, entries, options.threads);
        if (options.strategy == MatchStrategy::Automatic && !treePays(probe, probeStride, probeCount))
            tree_.reset();
    }
    if (!tree_)
        table_ = makeSampleTable(dictionary, entries);
}

bool DictionaryMatcher::treePays(const double *probe, std::size_t probeStride,
                                 std::size_t probeCount) const
{

    // Probe pixels spread evenly over the image.
    const std::size_t step = probeCount > kProbePixels ? probeCount / kProbePixels : 1;
    std::size_t examined = 0;
    std::size_t probed = 0;
    for (std::size_t k = 0; k < probeCount && probed < kProbePixels; k += step) {
        const double *pixel = probe + k * probeStride;
        if (!SampleTree::suitsPixel(pixel))
            continue;
        std::size_t n = 0;
        tree_->nearest(pixel, &n);
        examined += n;
        ++probed;
    }
    return probed > 0
           && double(examined) <= kTreeMaxExaminedFraction * double(probed) * double(entries_);
}

DictionaryMatcher::~DictionaryMatcher() = default;

PixelMatch DictionaryMatcher::bruteForce(const double *pixel) const
{
    MatchCandidate best;
    for (std::size_t begin = 0; begin < table_.padded; begin += kEntryBlock)
        scan_(table_, begin, std::min(begin + kEntryBlock, table_.padded), pixel, best);
    return toPixelMatch(best);
}

PixelMatch DictionaryMatcher::match(const double *pixel) const
{
    // A NaN or infinite sample can make a sum NaN, which the comparison rule
    // treats in its own way: such pixels take the reference path.
    if (plainOnly_ || entries_ == 0 || !finitePixel(pixel))
        return matchPixelPlain(dictionary_, entries_, pixel);
    if (!tree_)
        return bruteForce(pixel);
    // Samples beyond the tree's magnitude limit are rare enough to take the
    // reference path.
    if (SampleTree::suitsPixel(pixel))
        return toPixelMatch(tree_->nearest(pixel));
    return matchPixelPlain(dictionary_, entries_, pixel);
}

void DictionaryMatcher::matchRange(const double *records, std::size_t stride, std::size_t count,
                                   PixelMatch *out) const
{
    if (tree_ || plainOnly_ || entries_ == 0 || table_.padded <= kEntryBlock) {
        for (std::size_t k = 0; k < count; ++k)
            out[k] = match(records + k * stride);
        return;
    }
    // Brute force over a block of pixels: each block of entries is scanned for
    // every pixel while it is in the cache.
    std::vector<MatchCandidate> best(count);
    std::vector<unsigned char> scanned(count);
    for (std::size_t k = 0; k < count; ++k)
        scanned[k] = finitePixel(records + k * stride);
    for (std::size_t begin = 0; begin < table_.padded; begin += kEntryBlock) {
        const std::size_t end = std::min(begin + kEntryBlock, table_.padded);
        for (std::size_t k = 0; k < count; ++k)
            if (scanned[k])
                scan_(table_, begin, end, records + k * stride, best[k]);
    }
    for (std::size_t k = 0; k < count; ++k)
        out[k] = scanned[k] ? toPixelMatch(best[k]) : match(records + k * stride);
}
