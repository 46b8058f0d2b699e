#include "sampleTree.h"

#include "workerPool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Every rounding in a sum of eleven squared differences, and in the box bound,
// is a relative error of at most 2^-53 per operation, some 30 operations deep
// in all; shrinking the bound by 2^-40 covers that many times over. The
// absolute slack covers the squares that fall into the subnormal range.
constexpr double kBoundShrink = 1.0 - 0x1p-40;
constexpr double kBoundSlack = 1e-290;

// Ranges from this size on are cut by several threads together.
constexpr std::uint32_t kParallelSelectMin = 65536;

// Nodes up to this size fit in a core's cache while their boxes are taken.
constexpr std::size_t kExactBoxLimit = 4096;

// Splitting at the middle leaves at most ceil(entries / 2^d) entries in a node
// of depth d, so no node lies deeper than the first d where that is leaf size.
std::size_t treeDepthFor(std::size_t entries)
{
    std::size_t depth = 0;
    while (((entries + (std::size_t(1) << depth) - 1) >> depth) > SampleTree::kLeafSize)
        ++depth;
    return depth;
}

// The single-precision neighbours below and above: a double rounded to the
// nearest float lies strictly between them.
// Inline, on the bits: a library call for each side of every box costs a
// tenth of the build. The copies are finite, so no case of infinity or NaN.
float stepFloat(float f, bool up)
{
    if (f == 0.0f)
        return up ? std::numeric_limits<float>::denorm_min() : -std::numeric_limits<float>::denorm_min();
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    bits = (f > 0.0f) == up ? bits + 1 : bits - 1;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
float below(float f) { return stepFloat(f, false); }
float above(float f) { return stepFloat(f, true); }

}  // namespace

bool SampleTree::suitsPixel(const double *pixel)
{
    for (std::size_t i = 0; i < kSamples; ++i)
        if (!(std::fabs(pixel[i]) <= kMaxMagnitude))
            return false;
    return true;
}

SampleTree::SampleTree(const double *dictionary, std::size_t entries, WorkerPool &pool)
    : dictionary_(dictionary)
{
    if (entries == 0 || entries >= (std::size_t(1) << 31))
        return;  // positions in the tree order are 31-bit
    points_ = LargeBuffer<Point>(entries);  // left unset: the copying threads touch it first
    // One pass copies the samples to single precision, checks them and takes
    // each slice's box; the root's box is the union of the slices'.
    const std::size_t parts = pool.partsFor(entries, 4096);
    struct SliceFacts {
        SampleFacts facts;
        float low[kSamples];
        float high[kSamples];
    };
    std::unique_ptr<SliceFacts[]> slices(new SliceFacts[parts]);
    pool.forEachSlice(parts, entries, [&](std::size_t p, std::size_t from, std::size_t to) {
        // Everything in locals, which the compiler keeps in registers: the
        // stores of the copies could otherwise alias the slice's records.
        constexpr float kInf = std::numeric_limits<float>::infinity();
        float low[kSamples];
        float high[kSamples];
        std::fill(low, low + kSamples, kInf);
        std::fill(high, high + kSamples, -kInf);
        bool nan = false;
        double largest = 0.0;
        Point *const points = points_.get();
        for (std::size_t e = from; e < to; ++e) {
            const double *x = dictionary + e * kEntrySize;
            Point point;
            for (std::size_t i = 0; i < kSamples; ++i) {
                const double a = std::fabs(x[i]);
                nan = nan || x[i] != x[i];
                largest = a > largest ? a : largest;
                // A sample beyond the limit stops the build below; it must not
                // reach the conversion, where it could lie outside the float range.
                const float v = a <= kMaxMagnitude ? float(x[i]) : 0.0f;
                point.x[i] = v;
                low[i] = v < low[i] ? v : low[i];
                high[i] = v > high[i] ? v : high[i];
            }
            point.entry = std::uint32_t(e);
            points[e] = point;
        }
        SliceFacts &slice = slices[p];
        std::copy(low, low + kSamples, slice.low);
        std::copy(high, high + kSamples, slice.high);
        slice.facts.hasNaN = nan;
        slice.facts.largestMagnitude = largest;
    });
    for (std::size_t p = 0; p < parts; ++p) {
        facts_.hasNaN = facts_.hasNaN || slices[p].facts.hasNaN;
        facts_.largestMagnitude = std::max(facts_.largestMagnitude, slices[p].facts.largestMagnitude);
    }
    if (facts_.hasNaN || !(facts_.largestMagnitude <= kMaxMagnitude)) {
        points_ = LargeBuffer<Point>();
        return;
    }

    exact_ = LargeBuffer<double>(entries * kSamples);
    entryAt_ = LargeBuffer<std::uint32_t>(entries);
    // A heap of treeDepthFor levels below the root holds every node. Only the
    // nodes in use are written.
    // One level more than even halving needs: the top levels are cut in the
    // proportion of the subtrees to come, which may be uneven.
    nodeCount_ = (std::size_t(4) << treeDepthFor(entries)) - 1;
    nodes_ = LargeBuffer<Node>(nodeCount_);
    Node &root = nodes_[0];
    for (std::size_t i = 0; i < kSamples; ++i) {
        float low = slices[0].low[i];
        float high = slices[0].high[i];
        for (std::size_t p = 1; p < parts; ++p) {
            low = std::min(low, slices[p].low[i]);
            high = std::max(high, slices[p].high[i]);
        }
        root.low[i] = below(low);
        root.high[i] = above(high);
    }

    // The top levels cut the entries into a few subtrees per thread, which
    // the threads take as they come free.
    if (pool.threads() > 1 && entries >= kParallelSelectMin)
        scratch_ = LargeBuffer<Point>(entries);
    build(0, 0, std::uint32_t(entries),
          pool.threads() > 1 ? unsigned(WorkerPool::kPartsPerThread * pool.threads()) : 1u, pool);
    // The copies are only needed while building. Giving back their pages
    // takes a while for a large dictionary: a worker does it while the others
    // go on.
    auto copies = std::make_shared<std::pair<LargeBuffer<Point>, LargeBuffer<Point>>>(
        std::move(points_), std::move(scratch_));
    pool.start(1, [copies](std::size_t) { *copies = {}; });
}

namespace {

// Puts the element of rank nth - first along the axis at nth, the smaller
// ones before it and the larger ones after, as nth_element does, but for a
// large range in about two passes over memory: a sample brackets the median
// between two values, two partitions cut the range at them, and only the
// band between them, a small part, is searched for the element itself.
void selectMedian(SampleTree::Point *first, SampleTree::Point *nth, SampleTree::Point *last,
                  std::size_t axis)
{
    const auto less = [axis](const SampleTree::Point &a, const SampleTree::Point &b) {
        return a.x[axis] < b.x[axis];
    };
    const std::size_t n = std::size_t(last - first);
    constexpr std::size_t kSampled = 1023;
    constexpr std::size_t kBand = 64;  // four standard errors of the sample median's rank
    if (n < 32 * kSampled) {
        std::nth_element(first, nth, last, less);
        return;
    }
    float sample[kSampled];
    for (std::size_t j = 0; j < kSampled; ++j)
        sample[j] = first[(2 * j + 1) * n / (2 * kSampled)].x[axis];
    std::sort(sample, sample + kSampled);
    const float low = sample[kSampled / 2 - kBand];
    const float high = sample[kSampled / 2 + kBand];
    SampleTree::Point *const bandBegin =
        std::partition(first, last, [axis, low](const SampleTree::Point &p) { return p.x[axis] < low; });
    SampleTree::Point *const bandEnd = std::partition(
        bandBegin, last, [axis, high](const SampleTree::Point &p) { return p.x[axis] <= high; });
    if (nth < bandBegin)
        std::nth_element(first, nth, bandBegin, less);
    else if (nth < bandEnd)
        std::nth_element(bandBegin, nth, bandEnd, less);
    else
        std::nth_element(bandEnd, nth, last, less);
}

// The single-precision neighbours below and above: a double rounded to the
// nearest float lies strictly between them.

}  // namespace

void SampleTree::tightBox(Node &node, std::uint32_t begin, std::uint32_t end) const
{
    float low[kSamples];
    float high[kSamples];
#if defined(__SSE2__)
    // Three vectors of four cover the eleven samples; the twelfth lane holds
    // the entry index and is dropped.
    static_assert(sizeof(Point) == 12 * sizeof(float), "a point is twelve lanes");
    const float *first = points_[begin].x;
    __m128 low0 = _mm_loadu_ps(first), low1 = _mm_loadu_ps(first + 4), low2 = _mm_loadu_ps(first + 8);
    __m128 high0 = low0, high1 = low1, high2 = low2;
    for (std::uint32_t k = begin + 1; k < end; ++k) {
        const float *x = points_[k].x;
        const __m128 x0 = _mm_loadu_ps(x), x1 = _mm_loadu_ps(x + 4), x2 = _mm_loadu_ps(x + 8);
        low0 = _mm_min_ps(low0, x0);
        low1 = _mm_min_ps(low1, x1);
        low2 = _mm_min_ps(low2, x2);
        high0 = _mm_max_ps(high0, x0);
        high1 = _mm_max_ps(high1, x1);
        high2 = _mm_max_ps(high2, x2);
    }
    float lows[12];
    float highs[12];
    _mm_storeu_ps(lows, low0);
    _mm_storeu_ps(lows + 4, low1);
    _mm_storeu_ps(lows + 8, low2);
    _mm_storeu_ps(highs, high0);
    _mm_storeu_ps(highs + 4, high1);
    _mm_storeu_ps(highs + 8, high2);
    for (std::size_t i = 0; i < kSamples; ++i) {
        low[i] = lows[i];
        high[i] = highs[i];
    }
#else
    for (std::size_t i = 0; i < kSamples; ++i) {
        low[i] = points_[begin].x[i];
        high[i] = low[i];
    }
    for (std::uint32_t k = begin + 1; k < end; ++k) {
        const float *x = points_[k].x;
        for (std::size_t i = 0; i < kSamples; ++i) {
            low[i] = std::min(low[i], x[i]);
            high[i] = std::max(high[i], x[i]);
        }
    }
#endif
    for (std::size_t i = 0; i < kSamples; ++i) {
        node.low[i] = below(low[i]);
        node.high[i] = above(high[i]);
    }
}

// The node's box is set when split is called. Children of a large node take
// its box cut at the median (scanning a large range for its exact box costs
// more than the looser bound loses); smaller ones, which sit in the cache,
// get their exact boxes. False when the node stays a leaf.
bool SampleTree::split(std::size_t index, std::uint32_t begin, std::uint32_t end,
                       std::uint32_t &middle, unsigned shares, WorkerPool *pool)
{
    Node &node = nodes_[index];
    node.begin = begin;
    node.endAndLeaf = end | Node::kLeafBit;
    if (end - begin <= kLeafSize || 2 * index + 2 >= nodeCount_)
        return false;

    std::size_t axis = 0;
    for (std::size_t i = 1; i < kSamples; ++i)
        if (double(node.high[i]) - double(node.low[i]) > double(node.high[axis]) - double(node.low[axis]))
            axis = i;
    // Without its widening the box is empty along every axis: all the copies
    // are equal, and one leaf holds them.
    if (!(below(node.high[axis]) > above(node.low[axis])))
        return false;
    node.endAndLeaf = end;

    // A node that several subtrees are still to come from is cut in their
    // proportion, so that they all end up the same size.
    middle = begin + std::uint32_t(std::uint64_t(end - begin) * (shares / 2 > 0 ? shares / 2 : 1)
                                   / (shares > 1 ? shares : 2));
    Point *const points = points_.get();
    if (pool && shares > 1 && end - begin >= kParallelSelectMin)
        selectInParallel(begin, middle, end, axis, shares, *pool);
    else
        selectMedian(points + begin, points + middle, points + end, axis);
    const float median = points_[middle].x[axis];
    Node &left = nodes_[2 * index + 1];
    Node &right = nodes_[2 * index + 2];
    if (end - begin <= kExactBoxLimit) {
        tightBox(left, begin, middle);
        tightBox(right, middle, end);
    } else {
        left = node;
        right = node;
        left.high[axis] = above(median);
        right.low[axis] = below(median);
    }
    return true;
}

// As selectMedian, on several threads: each counts its slice's points below,
// within and above the sample's bracket, then moves them to their places in
// the scratch copy, from where they come back in order; only the bracket's
// band, a small part, is then searched on one thread.
void SampleTree::selectInParallel(std::uint32_t begin, std::uint32_t nth, std::uint32_t end,
                                  std::size_t axis, unsigned slices, WorkerPool &pool)
{
    constexpr std::size_t kSampled = 4095;
    constexpr std::size_t kBand = 128;  // four standard errors of the sample median's rank
    const std::size_t n = end - begin;
    Point *const points = points_.get() + begin;
    Point *const scratch = scratch_.get() + begin;
    // The bracket around the element sought, from a sample at the same rank.
    std::vector<float> sample(kSampled);
    for (std::size_t j = 0; j < kSampled; ++j)
        sample[j] = points[(2 * j + 1) * n / (2 * kSampled)].x[axis];
    std::sort(sample.begin(), sample.end());
    const std::size_t at = std::size_t(double(nth - begin) / double(n) * double(kSampled));
    const float low = sample[at > kBand ? at - kBand : 0];
    const float high = sample[std::min(at + kBand, kSampled - 1)];

    const std::size_t parts = slices;
    std::vector<std::size_t> counts(3 * parts);  // below, band, above per slice
    pool.forEachSlice(parts, n, [&](std::size_t p, std::size_t from, std::size_t to) {
        std::size_t below = 0, above = 0;
        for (std::size_t k = from; k < to; ++k) {
            const float v = points[k].x[axis];
            below += v < low;
            above += v > high;
        }
        counts[3 * p] = below;
        counts[3 * p + 1] = (to - from) - below - above;
        counts[3 * p + 2] = above;
    });
    std::vector<std::size_t> place(3 * parts);
    std::size_t next = 0;
    for (std::size_t kind = 0; kind < 3; ++kind)
        for (std::size_t p = 0; p < parts; ++p) {
            place[3 * p + kind] = next;
            next += counts[3 * p + kind];
        }
    const std::size_t bandBegin = place[1];
    const std::size_t bandEnd = place[2];
    pool.forEachSlice(parts, n, [&](std::size_t p, std::size_t from, std::size_t to) {
        std::size_t b = place[3 * p], m = place[3 * p + 1], a = place[3 * p + 2];
        for (std::size_t k = from; k < to; ++k) {
            const float v = points[k].x[axis];
            scratch[v < low ? b++ : v > high ? a++ : m++] = points[k];
        }
    });
    pool.forEachSlice(parts, n, [&](std::size_t, std::size_t from, std::size_t to) {
        std::copy(scratch + from, scratch + to, points + from);
    });
    const auto less = [axis](const Point &x, const Point &y) { return x.x[axis] < y.x[axis]; };
    Point *const target = points + (nth - begin);
    if (target < points + bandBegin)
        std::nth_element(points, target, points + bandBegin, less);
    else if (target < points + bandEnd)
        std::nth_element(points + bandBegin, target, points + bandEnd, less);
    else
        std::nth_element(points + bandEnd, target, points + n, less);
}

void SampleTree::buildSubtree(std::size_t index, std::uint32_t begin, std::uint32_t end)
{
    std::uint32_t middle = 0;
    if (!split(index, begin, end, middle))
        return;
    buildSubtree(2 * index + 1, begin, middle);
    buildSubtree(2 * index + 2, middle, end);
}

// The top levels cut by several threads together until `shares` subtrees are
// made; each of those is built by one thread, which writes its entries' exact
// samples while they are still in its cache.
void SampleTree::build(std::size_t index, std::uint32_t begin, std::uint32_t end, unsigned shares,
                       WorkerPool &pool)
{
    std::uint32_t middle = 0;
    if (shares <= 1) {
        buildSubtree(index, begin, end);
    } else if (split(index, begin, end, middle, shares, &pool)) {
        pool.forEachPart(2, [&](std::size_t half) {
            if (half == 0)
                build(2 * index + 1, begin, middle, shares / 2, pool);
            else
                build(2 * index + 2, middle, end, shares - shares / 2, pool);
        });
        return;
    }
    writeExact(begin, end);
}

void SampleTree::writeExact(std::uint32_t begin, std::uint32_t end)
{
    for (std::uint32_t k = begin; k < end; ++k) {
        const std::uint32_t e = points_[k].entry;
        entryAt_[k] = e;
        const double *x = dictionary_ + std::size_t(e) * kEntrySize;
        double *to = exact_.get() + std::size_t(k) * kSamples;
        for (std::size_t i = 0; i < kSamples; ++i)
            to[i] = x[i];
    }
}

namespace {

// Returns the whole pages inside [p, p + bytes) to the system, in slices on
// the pool's threads. The block stays allocated (its edges, where the
// allocator keeps its records, are left alone) and is freed as usual after.
void returnPages(void *p, std::size_t bytes, WorkerPool &pool)
{
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (std::uintptr_t(p) + page - 1) / page * page;
    const std::uintptr_t to = (std::uintptr_t(p) + bytes) / page * page;
    if (!p || to <= from)
        return;
    const std::size_t pages = (to - from) / page;
    pool.forEachSlice(pool.partsFor(pages, 4096), pages,
                      [&](std::size_t, std::size_t first, std::size_t last) {
                          ::madvise(reinterpret_cast<void *>(from + first * page),
                                    (last - first) * page, MADV_DONTNEED);
                      });
}

}  // namespace

void SampleTree::release(WorkerPool &pool)
{
    if (!built())
        return;
    const std::size_t entries = nodes_[0].end();
    returnPages(exact_.get(), entries * kSamples * sizeof(double), pool);
    returnPages(nodes_.get(), nodeCount_ * sizeof(Node), pool);
    exact_ = LargeBuffer<double>();
    entryAt_ = LargeBuffer<std::uint32_t>();
    nodes_ = LargeBuffer<Node>();
    nodeCount_ = 0;
}

bool SampleTree::boxesHoldTheirEntries() const
{
    std::vector<std::size_t> pending{0};
    while (!pending.empty()) {
        const std::size_t index = pending.back();
        pending.pop_back();
        const Node &node = nodes_[index];
        for (std::uint32_t k = node.begin; k < node.end(); ++k)
            for (std::size_t i = 0; i < kSamples; ++i) {
                const double x = exact_[std::size_t(k) * kSamples + i];
                if (!(double(node.low[i]) <= x && x <= double(node.high[i])))
                    return false;
            }
        if (!node.leaf()) {
            pending.push_back(2 * index + 1);
            pending.push_back(2 * index + 2);
        }
    }
    return true;
}

double SampleTree::boxBound(const Node &node, const double *pixel) const
{
    // Without branches, which the processor could not predict: at most one of
    // the two differences is positive, the other one counts as zero. The terms
    // are added in another order than a sum's; the margin covers that too.
#if defined(__SSE2__)
    const __m128d zero = _mm_setzero_pd();
    __m128d sum = zero;
    for (std::size_t i = 0; i + 1 < kSamples; i += 2) {
        const __m128d p = _mm_loadu_pd(pixel + i);
        const __m128d low = _mm_cvtps_pd(
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(node.low + i))));
        const __m128d high = _mm_cvtps_pd(
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(node.high + i))));
        const __m128d gap = _mm_add_pd(_mm_max_pd(_mm_sub_pd(low, p), zero),
                                       _mm_max_pd(_mm_sub_pd(p, high), zero));
        sum = _mm_add_pd(sum, _mm_mul_pd(gap, gap));
    }
    constexpr std::size_t last = kSamples - 1;
    const double gap = std::max(double(node.low[last]) - pixel[last], 0.0)
                       + std::max(pixel[last] - double(node.high[last]), 0.0);
    alignas(16) double halves[2];
    _mm_store_pd(halves, sum);
    return (halves[0] + halves[1]) + gap * gap;
#else
    double bound = 0.0;
    for (std::size_t i = 0; i < kSamples; ++i) {
        const double gap =
            std::max(double(node.low[i]) - pixel[i], 0.0) + std::max(pixel[i] - double(node.high[i]), 0.0);
        bound += gap * gap;
    }
    return bound;
#endif
}

MatchCandidate SampleTree::nearest(const double *pixel, std::size_t *examined,
                                   std::size_t limit, const MatchCandidate &start) const
{
    MatchCandidate best = start;
    std::size_t count = 0;
    // Depth first, the nearer child first; a node's bound is taken again when
    // it is popped, against the best found by then.
    struct Pending {
        std::size_t node;
        double bound;
    };
    Pending stack[2 * 64];
    std::size_t top = 0;
    stack[top++] = {0, boxBound(nodes_[0], pixel)};
    while (top > 0) {
        const Pending pending = stack[--top];
        // Before anything is found the start's sum bounds the search (with
        // the default start no bound reaches it).
        if (pending.bound * kBoundShrink > best.sum + kBoundSlack)
            continue;
        const Node &node = nodes_[pending.node];
        if (node.leaf()) {
            for (std::uint32_t k = node.begin; k < node.end(); ++k) {
                const double *x = exact_.get() + std::size_t(k) * kSamples;
                double sum = 0.0;
                std::size_t i = 0;
                for (; i < kSamples; ++i) {
                    const double d = x[i] - pixel[i];
                    sum += d * d;
                    if (sum > best.sum)
                        break;
                }
                ++count;
                if (i == kSamples)
                    best.offer(sum, entryAt_[k]);
            }
            if (count > limit)
                break;
            continue;
        }
        const std::size_t left = 2 * pending.node + 1;
        const std::size_t right = left + 1;
        const double leftBound = boxBound(nodes_[left], pixel);
        const double rightBound = boxBound(nodes_[right], pixel);
        if (leftBound <= rightBound) {
            stack[top++] = {right, rightBound};
            stack[top++] = {left, leftBound};
        } else {
            stack[top++] = {left, leftBound};
            stack[top++] = {right, rightBound};
        }
    }
    if (examined)
        *examined = count;
    return best;
}
