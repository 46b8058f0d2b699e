// SPDX-License-Identifier: MPL-2.0
#include "match/sampleTree.h"

#include "base/pageRelease.h"
#include "base/workerPool.h"
#include "match/fittedMatch.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <cstdint>
#include <cstring>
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

namespace {

// The single-precision copy of a sample. A sample beyond the limit stops the
// build; it must not reach the conversion, where it could lie outside the
// float range (NaN fails the test too).
inline float copyOf(double x)
{
    return std::fabs(x) <= SampleTree::kMaxMagnitude ? float(x) : 0.0f;
}

// The factor of an entry's copies: 1, or in a tree of the directions 1/|x|
// (0 for an entry of zero energy, which sits at the origin).
inline double scaleOf(const double *x, bool directions)
{
    if (!directions)
        return 1.0;
    const double dd = sampleEnergy(x);
    return dd > 0.0 ? 1.0 / std::sqrt(dd) : 0.0;
}

// The copies of one entry, each sample times the entry's factor.
inline void copyEntry(const double *x, bool directions, float *to)
{
    const double scale = scaleOf(x, directions);
    for (std::size_t i = 0; i < kSamples; ++i)
        to[i] = copyOf(x[i] * scale);
}

// Buckets of at most this many entries are built by one thread in its own
// cache: some 200 kB of copies, and as much again while a node is cut.
constexpr std::size_t kBucketMost = 4096;
// The top levels' cuts come from this many sampled entries per bucket.
constexpr std::size_t kSampledPerBucket = 16;
// Bucket numbers are 16-bit.
constexpr unsigned kMostBucketLevels = 16;

// The levels above the buckets: the fewest that leave no bucket above
// kBucketMost entries when the cuts are even.
unsigned bucketLevelsFor(std::size_t entries)
{
    unsigned levels = 0;
    while (levels < kMostBucketLevels && (entries >> levels) > kBucketMost)
        ++levels;
    return levels;
}

// The box of a bucket's copies while they are counted; twelve lanes, which
// the compiler takes four at a time (the last lane is not a sample).
struct BucketBox {
    static constexpr std::size_t kLanes = 12;
    float low[kLanes];
    float high[kLanes];

    BucketBox()
    {
        std::fill(low, low + kLanes, std::numeric_limits<float>::infinity());
        std::fill(high, high + kLanes, -std::numeric_limits<float>::infinity());
    }
    void add(const float *x)
    {
        for (std::size_t i = 0; i < kLanes; ++i) {
            low[i] = x[i] < low[i] ? x[i] : low[i];
            high[i] = x[i] > high[i] ? x[i] : high[i];
        }
    }
    void add(const BucketBox &other)
    {
        for (std::size_t i = 0; i < kLanes; ++i) {
            low[i] = std::min(low[i], other.low[i]);
            high[i] = std::max(high[i], other.high[i]);
        }
    }
    // Widened by a single-precision step on each side; an empty box stays
    // empty.
    void widenInto(float *nodeLow, float *nodeHigh) const
    {
        for (std::size_t i = 0; i < kSamples; ++i) {
            const bool empty = low[i] > high[i];
            nodeLow[i] = empty ? low[i] : below(low[i]);
            nodeHigh[i] = empty ? high[i] : above(high[i]);
        }
    }
};

// A well spread pseudo-random number for the sample's jitter.
std::uint64_t mix(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}

// The top levels' cuts: node n (heap order) sends an entry right when its
// copy along axis[n] is at least plane[n], left otherwise.
struct TopCuts {
    unsigned levels = 0;
    std::vector<std::uint8_t> axis;
    std::vector<float> plane;

    // The buckets of four entries' copies, side by side: four walks down
    // the cuts at once keep the processor busy while each waits for its loads.
    template <std::size_t kLanes> void bucketsOf(const float (*x)[kLanes], std::size_t *bucket) const
    {
        std::size_t a = 0, b = 0, c = 0, d = 0;
        for (unsigned l = 0; l < levels; ++l) {
            a = 2 * a + 1 + std::size_t(x[0][axis[a]] >= plane[a]);
            b = 2 * b + 1 + std::size_t(x[1][axis[b]] >= plane[b]);
            c = 2 * c + 1 + std::size_t(x[2][axis[c]] >= plane[c]);
            d = 2 * d + 1 + std::size_t(x[3][axis[d]] >= plane[d]);
        }
        const std::size_t first = (std::size_t(1) << levels) - 1;
        bucket[0] = a - first;
        bucket[1] = b - first;
        bucket[2] = c - first;
        bucket[3] = d - first;
    }
};

// Cuts the sampled points of node `node` at the median along their widest
// axis and goes on with both halves, until `levels` levels are cut. Any cut
// keeps the search exact; the median only keeps the buckets even.
void cutSample(SampleTree::Point *first, SampleTree::Point *last, std::size_t node, unsigned level,
               TopCuts &cuts, WorkerPool &pool)
{
    if (level == cuts.levels)
        return;
    const std::size_t n = std::size_t(last - first);
    std::size_t axis = 0;
    if (n > 0) {
        float low[kSamples];
        float high[kSamples];
        std::copy(first->x, first->x + kSamples, low);
        std::copy(first->x, first->x + kSamples, high);
        for (const SampleTree::Point *p = first + 1; p < last; ++p)
            for (std::size_t i = 0; i < kSamples; ++i) {
                low[i] = std::min(low[i], p->x[i]);
                high[i] = std::max(high[i], p->x[i]);
            }
        for (std::size_t i = 1; i < kSamples; ++i)
            if (high[i] - low[i] > high[axis] - low[axis])
                axis = i;
    }
    // No sampled point: whatever reaches here goes left.
    float plane = std::numeric_limits<float>::infinity();
    SampleTree::Point *cut = last;
    if (n > 0) {
        SampleTree::Point *const middle = first + n / 2;
        std::nth_element(first, middle, last, [axis](const SampleTree::Point &a, const SampleTree::Point &b) {
            return a.x[axis] < b.x[axis];
        });
        plane = middle->x[axis];
        cut = std::partition(first, last, [axis, plane](const SampleTree::Point &p) { return p.x[axis] < plane; });
    }
    cuts.axis[node] = std::uint8_t(axis);
    cuts.plane[node] = plane;
    const auto left = [&] { cutSample(first, cut, 2 * node + 1, level + 1, cuts, pool); };
    const auto right = [&] { cutSample(cut, last, 2 * node + 2, level + 1, cuts, pool); };
    if (n >= 8192) {
        pool.forEachPart(2, [&](std::size_t half) { half == 0 ? left() : right(); });
    } else {
        left();
        right();
    }
}

// The top levels' cuts, from a sample of the entries: spread evenly with a
// jitter, so that no regular order of the dictionary (a parameter grid)
// lines up with the sample.
TopCuts topCuts(const double *dictionary, bool directions, std::size_t entries, WorkerPool &pool)
{
    TopCuts cuts;
    cuts.levels = bucketLevelsFor(entries);
    const std::size_t buckets = std::size_t(1) << cuts.levels;
    cuts.axis.assign(buckets - 1, 0);
    cuts.plane.assign(buckets - 1, 0.0f);
    if (cuts.levels == 0)
        return cuts;
    const std::size_t sampled = std::min(entries, kSampledPerBucket * buckets);
    std::vector<SampleTree::Point> sample(sampled);
    pool.forEachSlice(pool.partsFor(sampled, 1024), sampled,
                      [&](std::size_t, std::size_t from, std::size_t to) {
                          for (std::size_t j = from; j < to; ++j) {
                              const std::size_t first = j * entries / sampled;
                              const std::size_t span = (j + 1) * entries / sampled - first;
                              const std::size_t e = first + std::size_t(mix(j) % span);
                              copyEntry(dictionary + e * kEntrySize, directions, sample[j].x);
                              sample[j].entry = std::uint32_t(e);
                          }
                      });
    cutSample(sample.data(), sample.data() + sampled, 0, 0, cuts, pool);
    return cuts;
}

// What one pass over the dictionary found, slice by slice: each entry's
// bucket, each slice's count and box of every bucket, and the samples'
// facts. The boxes are kept for so many slices only as fit in a few
// megabytes.
struct BucketPass {
    std::size_t parts = 0;
    std::size_t buckets = 0;
    LargeBuffer<std::uint16_t> bucketOf;
    std::vector<std::uint32_t> counts;  // by slice, then bucket
    std::vector<BucketBox> sliceBoxes;  // the same
    SampleFacts facts;
};

// The pass that checks the samples, counts each slice's entries per bucket
// and takes the slice's box of each bucket.
// kDirections: the copies are the curves' directions; a parameter of the
// template, so that the exact tree's pass has no test in its loop.
template <bool kDirections>
BucketPass sortIntoBuckets(const double *dictionary, std::size_t entries, const TopCuts &cuts, WorkerPool &pool)
{
    BucketPass pass;
    const std::size_t buckets = pass.buckets = std::size_t(1) << cuts.levels;
    const std::size_t parts = pass.parts = std::min(
        pool.partsFor(entries, 4096),
        std::max<std::size_t>(pool.threads(), (std::size_t(16) << 20) / (buckets * sizeof(BucketBox))));
    pass.bucketOf = LargeBuffer<std::uint16_t>(entries);
    pass.counts.assign(parts * buckets, 0);
    pass.sliceBoxes.resize(parts * buckets);
    std::unique_ptr<SampleFacts[]> sliceFacts(new SampleFacts[parts]);
    pool.forEachSlice(parts, entries, [&](std::size_t p, std::size_t from, std::size_t to) {
        bool nan = false, faint = false;
        double largest = 0.0;
        std::uint32_t *const count = pass.counts.data() + p * buckets;
        BucketBox *const boxes = pass.sliceBoxes.data() + p * buckets;
        for (std::size_t e = from; e < to; e += 4) {
            // Groups of four; the last one filled up with copies of its first.
            float copy[4][BucketBox::kLanes] = {};
            for (std::size_t j = 0; j < 4; ++j) {
                const double *x = dictionary + std::min(e + j, to - 1) * kEntrySize;
                double scale = 1.0;
                if (kDirections) {
                    const double dd = sampleEnergy(x);
                    scale = dd > 0.0 ? 1.0 / std::sqrt(dd) : 0.0;
                    faint = faint || (dd > 0.0 && !(dd >= SampleTree::kLeastFittedEnergy));
                }
                for (std::size_t i = 0; i < kSamples; ++i) {
                    const double a = std::fabs(x[i]);
                    nan = nan || x[i] != x[i];
                    largest = a > largest ? a : largest;
                    copy[j][i] = copyOf(kDirections ? x[i] * scale : x[i]);
                }
            }
            std::size_t bucket[4];
            cuts.bucketsOf(copy, bucket);
            for (std::size_t j = 0; j < 4 && e + j < to; ++j) {
                pass.bucketOf[e + j] = std::uint16_t(bucket[j]);
                ++count[bucket[j]];
                boxes[bucket[j]].add(copy[j]);
            }
        }
        sliceFacts[p].hasNaN = nan;
        sliceFacts[p].faintEnergy = faint;
        sliceFacts[p].largestMagnitude = largest;
    });
    for (std::size_t p = 0; p < parts; ++p) {
        pass.facts.hasNaN = pass.facts.hasNaN || sliceFacts[p].hasNaN;
        pass.facts.faintEnergy = pass.facts.faintEnergy || sliceFacts[p].faintEnergy;
        pass.facts.largestMagnitude = std::max(pass.facts.largestMagnitude, sliceFacts[p].largestMagnitude);
    }
    return pass;
}

// Where each slice's entries of each bucket go: by bucket, then slice, then
// entry, whatever the order the threads run in. Turns the pass's counts into
// those places and returns where each bucket begins (one more than there are
// buckets).
std::vector<std::uint32_t> bucketPlaces(BucketPass &pass)
{
    std::vector<std::uint32_t> begin(pass.buckets + 1, 0);
    std::uint32_t next = 0;
    for (std::size_t b = 0; b < pass.buckets; ++b) {
        begin[b] = next;
        for (std::size_t p = 0; p < pass.parts; ++p) {
            const std::uint32_t c = pass.counts[p * pass.buckets + b];
            pass.counts[p * pass.buckets + b] = next;
            next += c;
        }
    }
    begin[pass.buckets] = next;
    return begin;
}

// The entries in bucket order, at the places bucketPlaces left in the pass.
LargeBuffer<std::uint32_t> inBucketOrder(BucketPass &pass, std::size_t entries, WorkerPool &pool)
{
    LargeBuffer<std::uint32_t> order(entries);
    adviseHugePages(order.get(), entries * sizeof(std::uint32_t));
    pool.forEachSlice(pass.parts, entries, [&](std::size_t p, std::size_t from, std::size_t to) {
        std::uint32_t *const place = pass.counts.data() + p * pass.buckets;
        for (std::size_t e = from; e < to; ++e)
            order[place[pass.bucketOf[e]]++] = std::uint32_t(e);
    });
    return order;
}

// Each bucket's exact box, the union of its slices' boxes, widened by a
// single-precision step: kSamples low then kSamples high values per bucket.
std::vector<float> widenedBucketBoxes(const BucketPass &pass, WorkerPool &pool)
{
    std::vector<float> boxes(pass.buckets * 2 * kSamples);
    pool.forEachSlice(pool.partsFor(pass.buckets, 64), pass.buckets,
                      [&](std::size_t, std::size_t from, std::size_t to) {
                          for (std::size_t b = from; b < to; ++b) {
                              BucketBox box;
                              for (std::size_t p = 0; p < pass.parts; ++p)
                                  box.add(pass.sliceBoxes[p * pass.buckets + b]);
                              box.widenInto(&boxes[b * 2 * kSamples], &boxes[b * 2 * kSamples + kSamples]);
                          }
                      });
    return boxes;
}

}  // namespace

SampleTree::SampleTree(const double *dictionary, std::size_t entries, WorkerPool &pool, bool directions)
    : dictionary_(dictionary), directions_(directions)
{
    if (entries == 0 || entries >= (std::size_t(1) << 31))
        return;  // positions in the tree order are 31-bit

    // The top levels are cut at planes taken from a sample, so that one pass
    // over the dictionary puts every entry in its bucket: a bucket is small
    // enough for one thread to build its subtree in its cache.
    const TopCuts cuts = topCuts(dictionary, directions, entries, pool);
    BucketPass pass = directions ? sortIntoBuckets<true>(dictionary, entries, cuts, pool)
                                 : sortIntoBuckets<false>(dictionary, entries, cuts, pool);
    facts_ = pass.facts;
    if (facts_.hasNaN || facts_.faintEnergy || !(facts_.largestMagnitude <= kMaxMagnitude))
        return;
    bucketBegin_ = bucketPlaces(pass);
    // Each bucket's subtree writes its own range of the tree order when it
    // is built.
    bucketOrder_ = inBucketOrder(pass, entries, pool);
    entryAt_ = LargeBuffer<std::uint32_t>(entries);
    adviseHugePages(entryAt_.get(), entries * sizeof(std::uint32_t));
    pass.bucketOf = LargeBuffer<std::uint16_t>();
    makeNodes(entries, widenedBucketBoxes(pass, pool), pool);
}

void SampleTree::makeNodes(std::size_t entries, const std::vector<float> &bucketBoxes, WorkerPool &pool)
{
    // A heap of treeDepthFor levels below the root holds every node, and one
    // level more for buckets that come out larger than even cuts make them.
    // Only the nodes in use are written.
    const std::size_t buckets = bucketBegin_.size() - 1;
    nodeCount_ = (std::size_t(4) << treeDepthFor(entries)) - 1;
    nodes_ = LargeBuffer<Node>(nodeCount_);
    firstBucket_ = buckets - 1;
    bucketState_.reset(new std::atomic<std::uint8_t>[buckets]);

    // Each bucket starts as a leaf of all its entries in its exact box. An
    // empty one gets an empty box: its bound is +inf, so it is never entered
    // once any best is found, and holds nothing when it is.
    pool.forEachSlice(
        pool.partsFor(buckets, 64), buckets, [&](std::size_t, std::size_t from, std::size_t to) {
            for (std::size_t b = from; b < to; ++b) {
                Node &node = nodes_[firstBucket_ + b];
                const float *box = &bucketBoxes[b * 2 * kSamples];
                std::copy(box, box + kSamples, node.low);
                std::copy(box + kSamples, box + 2 * kSamples, node.high);
                node.begin = bucketBegin_[b];
                node.endAndLeaf = bucketBegin_[b + 1] | Node::kLeafBit;
                const bool small = bucketBegin_[b + 1] - bucketBegin_[b] <= kLeafSize;
                if (small)
                    std::copy(bucketOrder_.get() + bucketBegin_[b], bucketOrder_.get() + bucketBegin_[b + 1],
                              entryAt_.get() + bucketBegin_[b]);
                bucketState_[b].store(small ? kBucketBuilt : kBucketUnbuilt, std::memory_order_relaxed);
            }
        });
    // The top nodes take the union of their children's boxes.
    for (std::size_t index = firstBucket_; index-- > 0;) {
        Node &node = nodes_[index];
        const Node &left = nodes_[2 * index + 1];
        const Node &right = nodes_[2 * index + 2];
        for (std::size_t i = 0; i < kSamples; ++i) {
            node.low[i] = std::min(left.low[i], right.low[i]);
            node.high[i] = std::max(left.high[i], right.high[i]);
        }
        node.begin = left.begin;
        node.endAndLeaf = right.end();
    }
    std::atomic_thread_fence(std::memory_order_release);
}

bool SampleTree::bucketReady(std::size_t bucket) const
{
    std::atomic<std::uint8_t> &state = bucketState_[bucket];
    std::uint8_t now = state.load(std::memory_order_acquire);
    if (now == kBucketBuilt)
        return true;
    if (now == kBucketBuilding
        || !state.compare_exchange_strong(now, kBucketBuilding, std::memory_order_acquire))
        return state.load(std::memory_order_acquire) == kBucketBuilt;
    try {
        buildBucket(bucket);
    } catch (...) {
        state.store(kBucketUnbuilt, std::memory_order_release);
        throw;
    }
    state.store(kBucketBuilt, std::memory_order_release);
    return true;
}

// One bucket's subtree, on copies in the building thread's cache: no large
// block of fresh memory, whose pages cost more to fault in than the copies
// to make. It writes only the bucket's own nodes below its root, the root's
// range and leaf mark, and its own range of the tree order.
void SampleTree::buildBucket(std::size_t b) const
{
    const std::uint32_t begin = bucketBegin_[b];
    const std::uint32_t end = bucketBegin_[b + 1];
    std::vector<Point> copies(end - begin);
    std::vector<Point> spare(end - begin);
    std::vector<Key> keys(end - begin);
    std::vector<Key> spareKeys(end - begin);
    // The entries lie all over the dictionary: their loads are started well
    // ahead.
    constexpr std::uint32_t kAhead = 16;
    for (std::uint32_t k = begin; k < end; ++k) {
        if (k + kAhead < end) {
            const double *ahead = dictionary_ + std::size_t(bucketOrder_[k + kAhead]) * kEntrySize;
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 8);
        }
        Point &point = copies[k - begin];
        point.entry = bucketOrder_[k];
        copyEntry(dictionary_ + std::size_t(point.entry) * kEntrySize, directions_, point.x);
    }
    const Bucket bucket{copies.data(), spare.data(), keys.data(), spareKeys.data(), begin};
    buildSubtree(bucket, firstBucket_ + b, begin, end);
    for (std::uint32_t k = begin; k < end; ++k)
        entryAt_[k] = copies[k - begin].entry;
}


namespace {

// The box of a set of copies, taken one copy at a time.
class BoxOfCopies {
public:
#if defined(__SSE2__)
    // Three vectors of four cover the eleven samples; the twelfth lane holds
    // the entry index and is dropped.
    static_assert(sizeof(SampleTree::Point) == 12 * sizeof(float), "a point is twelve lanes");

    explicit BoxOfCopies(const SampleTree::Point &first)
        : low0_(_mm_loadu_ps(first.x)), low1_(_mm_loadu_ps(first.x + 4)),
          low2_(_mm_loadu_ps(first.x + 8)), high0_(low0_), high1_(low1_), high2_(low2_)
    {
    }
    void add(const SampleTree::Point &point)
    {
        const __m128 x0 = _mm_loadu_ps(point.x);
        const __m128 x1 = _mm_loadu_ps(point.x + 4);
        const __m128 x2 = _mm_loadu_ps(point.x + 8);
        low0_ = _mm_min_ps(low0_, x0);
        low1_ = _mm_min_ps(low1_, x1);
        low2_ = _mm_min_ps(low2_, x2);
        high0_ = _mm_max_ps(high0_, x0);
        high1_ = _mm_max_ps(high1_, x1);
        high2_ = _mm_max_ps(high2_, x2);
    }
    void take(float *low, float *high) const
    {
        float lows[12];
        float highs[12];
        _mm_storeu_ps(lows, low0_);
        _mm_storeu_ps(lows + 4, low1_);
        _mm_storeu_ps(lows + 8, low2_);
        _mm_storeu_ps(highs, high0_);
        _mm_storeu_ps(highs + 4, high1_);
        _mm_storeu_ps(highs + 8, high2_);
        std::copy(lows, lows + kSamples, low);
        std::copy(highs, highs + kSamples, high);
    }

private:
    __m128 low0_, low1_, low2_, high0_, high1_, high2_;
#else
    explicit BoxOfCopies(const SampleTree::Point &first)
    {
        std::copy(first.x, first.x + kSamples, low_);
        std::copy(first.x, first.x + kSamples, high_);
    }
    void add(const SampleTree::Point &point)
    {
        for (std::size_t i = 0; i < kSamples; ++i) {
            low_[i] = std::min(low_[i], point.x[i]);
            high_[i] = std::max(high_[i], point.x[i]);
        }
    }
    void take(float *low, float *high) const
    {
        std::copy(low_, low_ + kSamples, low);
        std::copy(high_, high_ + kSamples, high);
    }

private:
    float low_[kSamples];
    float high_[kSamples];
#endif
};

// Puts the keys of [low, high) below the pivot (or, when `orEqual`, not above
// it) first, the others after, through `spare` and without a branch on the
// keys: each key is written at the next place of both parts, and the part it
// belongs to moves on. Returns where the second part starts.
template <bool orEqual, class Key>
std::size_t partKeys(Key *keys, Key *spare, std::size_t low, std::size_t high, float pivot)
{
    std::size_t front = low, back = high - 1;
    for (std::size_t j = low; j < high; ++j) {
        const Key key = keys[j];
        const bool first = orEqual ? key.value <= pivot : key.value < pivot;
        spare[front] = key;
        spare[back] = key;
        front += std::size_t(first);
        back -= std::size_t(!first);
    }
    std::copy(spare + low, spare + high, keys + low);
    return front;
}

// Puts the key of rank k at k, the smaller ones before it and the larger
// ones after, as nth_element does, but without a branch on the keys in its
// loop: the keys come in no order, and the processor could not predict it.
template <class Key> void selectKey(Key *keys, Key *spare, std::size_t count, std::size_t k)
{
    std::size_t low = 0, high = count;
    while (high - low > 16) {
        // The median of three as the pivot.
        float a = keys[low].value, b = keys[low + (high - low) / 2].value, c = keys[high - 1].value;
        if (a > b)
            std::swap(a, b);
        const float pivot = c < a ? a : c > b ? b : c;
        std::size_t less = partKeys<false>(keys, spare, low, high, pivot);
        if (k < less) {
            high = less;
            continue;
        }
        if (less == low) {
            // The pivot is the least key: the keys equal to it are done.
            less = partKeys<true>(keys, spare, low, high, pivot);
            if (k < less)
                return;
        }
        low = less;
    }
    for (std::size_t i = low + 1; i < high; ++i) {
        const Key key = keys[i];
        std::size_t j = i;
        for (; j > low && key.value < keys[j - 1].value; --j)
            keys[j] = keys[j - 1];
        keys[j] = key;
    }
}

}  // namespace

// The box of the copies, widened by a single-precision step on each side.
template <class Box, class Node> void widenInto(const Box &box, Node &node)
{
    float low[kSamples];
    float high[kSamples];
    box.take(low, high);
    for (std::size_t i = 0; i < kSamples; ++i) {
        node.low[i] = below(low[i]);
        node.high[i] = above(high[i]);
    }
}


// The node's box is set when split is called; the children get the exact
// boxes of their halves. False when the node stays a leaf.
bool SampleTree::split(const Bucket &bucket, std::size_t index, std::uint32_t begin,
                       std::uint32_t end, std::uint32_t &middle) const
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

    // The median is found among keys of eight bytes, not among the copies of
    // 48: then the copies move once, to their halves, and the halves' boxes
    // are taken on the way.
    const std::uint32_t n = end - begin;
    middle = begin + n / 2;
    Key *const keys = bucket.keys + (begin - bucket.offset);
    const Point *const points = bucket.at(begin);
    for (std::uint32_t j = 0; j < n; ++j)
        keys[j] = {points[j].x[axis], j};
    selectKey(keys, bucket.spareKeys + (begin - bucket.offset), n, n / 2);
    Point *const spare = bucket.spare + (begin - bucket.offset);
    for (std::uint32_t j = 0; j < n; ++j)
        spare[j] = points[keys[j].at];
    BoxOfCopies left(spare[0]);
    for (std::uint32_t j = 1; j < n / 2; ++j)
        left.add(spare[j]);
    BoxOfCopies right(spare[n / 2]);
    for (std::uint32_t j = n / 2 + 1; j < n; ++j)
        right.add(spare[j]);
    std::copy(spare, spare + n, bucket.at(begin));
    widenInto(left, nodes_[2 * index + 1]);
    widenInto(right, nodes_[2 * index + 2]);
    return true;
}

void SampleTree::buildSubtree(const Bucket &bucket, std::size_t index, std::uint32_t begin,
                              std::uint32_t end) const
{
    std::uint32_t middle = 0;
    if (!split(bucket, index, begin, end, middle))
        return;
    buildSubtree(bucket, 2 * index + 1, begin, middle);
    buildSubtree(bucket, 2 * index + 2, middle, end);
}

void SampleTree::release(WorkerPool &pool)
{
    if (!built())
        return;
    returnPages(nodes_.get(), nodeCount_ * sizeof(Node), pool);
    entryAt_ = LargeBuffer<std::uint32_t>();
    bucketOrder_ = LargeBuffer<std::uint32_t>();
    nodes_ = LargeBuffer<Node>();
    nodeCount_ = 0;
}

bool SampleTree::boxesHoldTheirEntries() const
{
    for (std::size_t b = 0; b + 1 < bucketBegin_.size(); ++b)
        while (!bucketReady(b))
            std::this_thread::yield();
    std::vector<std::size_t> pending{0};
    while (!pending.empty()) {
        const std::size_t index = pending.back();
        pending.pop_back();
        const Node &node = nodes_[index];
        for (std::uint32_t k = node.begin; k < node.end(); ++k)
            for (std::size_t i = 0; i < kSamples; ++i) {
                const double *entry = dictionary_ + std::size_t(entryAt_[k]) * kEntrySize;
                const double x = entry[i] * scaleOf(entry, directions_);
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

namespace {

// Calls decide(entry's numbers, entry) for the entries at positions [begin,
// end) of the order. They lie all over the dictionary: the loads of the next
// ones are started while one is decided.
template <class Decide>
inline void forEachEntry(const double *dictionary, const std::uint32_t *order, std::uint32_t begin,
                         std::uint32_t end, Decide decide)
{
    constexpr std::uint32_t kAhead = 8;
    const auto prefetch = [&](std::uint32_t k) {
        __builtin_prefetch(dictionary + std::size_t(order[k]) * kEntrySize);
        __builtin_prefetch(dictionary + std::size_t(order[k]) * kEntrySize + 8);
    };
    for (std::uint32_t k = begin; k < std::min(end, begin + kAhead); ++k)
        prefetch(k);
    for (std::uint32_t k = begin; k < end; ++k) {
        if (k + kAhead < end)
            prefetch(k + kAhead);
        decide(dictionary + std::size_t(order[k]) * kEntrySize, order[k]);
    }
}

}  // namespace

void SampleTree::scanEntries(const std::uint32_t *order, std::uint32_t begin, std::uint32_t end,
                             const double *pixel, PixelMatch &best, std::size_t &count) const
{
    forEachEntry(dictionary_, order, begin, end, [&](const double *x, std::uint32_t entry) {
        double sum = 0.0;
        std::size_t i = 0;
        for (; i < kSamples; ++i) {
            const double d = x[i] - pixel[i];
            sum += d * d;
            if (sum > best.bestSum)
                break;
        }
        if (i == kSamples)
            best.offer(sum, entry);
    });
    count += end - begin;
}

// The exact match's search: the least in-order sum of squared differences.
struct SampleTree::ExactQuery {
    const SampleTree &tree;
    const double *pixel;

    double bound(const Node &node) const { return tree.boxBound(node, pixel); }
    // The bound is shrunk by the margin: the node may hold an entry whose
    // sum equals the best only when it is kept.
    static bool prunes(double bound, double best) { return bound * kBoundShrink > best + kBoundSlack; }
    void scan(const std::uint32_t *order, std::uint32_t begin, std::uint32_t end, PixelMatch &best,
              std::size_t &count) const
    {
        tree.scanEntries(order, begin, end, pixel, best, count);
    }
};

// The search with M0 fitted, over a tree of the curves' directions. For a
// node whose box lies at distance r from the pixel's direction x/|x| (both
// of length 1, so their dot product is at most 1 - r^2/2 = 1 - h), every
// entry's key is at least xx (1 - (1 - h)^2) = xx h (2 - h) while h < 1, and
// xx beyond, where no entry points towards the pixel. The margin covers the
// roundings of the directions, of the box's distance and of the keys
// themselves, each a few units in the last place of xx (fittedMatch.h).
struct SampleTree::FittedQuery {
    const SampleTree &tree;
    const double *pixel;
    const double *direction;  // x / |x|
    double xx;
    double margin;

    double bound(const Node &node) const
    {
        const double h = 0.5 * tree.boxBound(node, direction);
        return h < 1.0 ? xx * (h * (2.0 - h)) : xx;
    }
    bool prunes(double bound, double best) const { return bound > best + margin; }
    void scan(const std::uint32_t *order, std::uint32_t begin, std::uint32_t end, PixelMatch &best,
              std::size_t &count) const
    {
        tree.scanFitted(order, begin, end, pixel, xx, best, count);
    }
};

bool SampleTree::suitsFittedPixel(const double *pixel, double xx)
{
    return suitsPixel(pixel) && xx >= kLeastFittedEnergy;
}

PixelMatch SampleTree::nearest(const double *pixel, std::size_t *examined, std::size_t limit,
                               const PixelMatch &start) const
{
    return search(ExactQuery{*this, pixel}, examined, limit, start);
}

PixelMatch SampleTree::nearestFitted(const double *pixel, double xx, std::size_t *examined, std::size_t limit,
                                     const PixelMatch &start) const
{
    double direction[kSamples];
    const double norm = std::sqrt(xx);
    for (std::size_t i = 0; i < kSamples; ++i)
        direction[i] = pixel[i] / norm;
    return search(FittedQuery{*this, pixel, direction, xx, kFittedMargin * xx}, examined, limit, start);
}

void SampleTree::scanFitted(const std::uint32_t *order, std::uint32_t begin, std::uint32_t end,
                            const double *pixel, double xx, PixelMatch &best, std::size_t &count) const
{
    // The entry's energy is taken from its samples, already on their way,
    // rather than from a column of its own that would cost a load more.
    forEachEntry(dictionary_, order, begin, end, [&](const double *x, std::uint32_t entry) {
        best.offer(fittedKey(pixel, xx, x, sampleEnergy(x)), entry);
    });
    count += end - begin;
}

template <class Query>
PixelMatch SampleTree::search(const Query &query, std::size_t *examined, std::size_t limit,
                              const PixelMatch &start) const
{
    PixelMatch best = start;
    std::size_t count = 0;
    // Depth first, the nearer child first; a node's bound is taken again when
    // it is popped, against the best found by then.
    struct Pending {
        std::size_t node;
        double bound;
    };
    Pending stack[2 * 64];
    std::size_t top = 0;
    stack[top++] = {0, query.bound(nodes_[0])};
    while (top > 0) {
        const Pending pending = stack[--top];
        // Before anything is found the start's sum bounds the search (with
        // the default start no bound reaches it).
        if (query.prunes(pending.bound, best.bestSum))
            continue;
        const std::size_t bucket = pending.node - firstBucket_;
        if (bucket < bucketBegin_.size() - 1 && !bucketReady(bucket)) {
            // Another thread builds this bucket's subtree. A search that
            // counts what it examines waits for it, so that the count does
            // not depend on the threads' timing; any other searches the
            // bucket's entries as they stand, which costs less than waiting.
            if (examined) {
                while (!bucketReady(bucket))
                    std::this_thread::yield();
            } else {
                query.scan(bucketOrder_.get(), bucketBegin_[bucket], bucketBegin_[bucket + 1], best, count);
                continue;
            }
        }
        const Node &node = nodes_[pending.node];
        if (node.leaf()) {
            query.scan(entryAt_.get(), node.begin, node.end(), best, count);
            if (count > limit)
                break;
            continue;
        }
        const std::size_t left = 2 * pending.node + 1;
        const std::size_t right = left + 1;
        const double leftBound = query.bound(nodes_[left]);
        const double rightBound = query.bound(nodes_[right]);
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
