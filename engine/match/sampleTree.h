// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/largeBuffer.h"
#include "base/vocabulary.h"
#include "match/pixelMatch.h"
#include "match/sampleTable.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

class WorkerPool;

// A kd-tree over the dictionary's eleven-sample points, for an exact search of
// the least in-order sum. A node is skipped only when a lower bound on the
// distance from the pixel to its bounding box, shrunk by a margin larger than
// every rounding error of the sums, still exceeds the best sum found: every
// entry in it then has an in-order sum strictly greater than the best, so no
// entry that could equal or beat the best is ever skipped. Entries that are
// reached are decided by their own in-order sum and the tie rule.
//
// The tree is built on single-precision copies of the samples, half the memory
// to move; every box is widened by one single-precision step on each side, so
// it holds the exact samples of its entries. The sums use the exact samples,
// read from the dictionary itself.
//
// Built only for dictionaries whose samples are all finite and at most
// kMaxMagnitude in size, and queried only with such pixels: no sum or single
// precision copy can then overflow, which keeps the margin argument simple.
//
// For the match with M0 fitted (fittedMatch.h) the tree holds the curves'
// directions instead: each entry's samples times 1/|d| (0 for an entry of
// zero energy, which then sits at the origin), and nearestFitted
// bounds the keys of a node's entries from the distance between its box and
// the pixel's direction. Its margin holds for entries whose energy is 0 or
// at least kLeastFittedEnergy and pixels of energy at least that.
class SampleTree {
public:
    static constexpr double kMaxMagnitude = 1e30;
    static constexpr std::size_t kLeafSize = 12;
    static constexpr double kLeastFittedEnergy = 0x1p-400;
    // Of xx: some 2^-47 xx cover every rounding of a key and of its bound.
    static constexpr double kFittedMargin = 0x1p-36;

    // Builds over entries [0, entries) of the dictionary (16 doubles each) on
    // the pool's threads: the top levels are cut at planes from a sample of
    // the entries; one pass checks the samples, counts the entries of each
    // bucket below those cuts and takes each bucket's box; a second puts the
    // entries in bucket order. A bucket's own subtree is built by the first
    // search that enters it, in that thread's cache; most searches of an
    // image enter a small part of the buckets. When a sample is NaN or beyond
    // kMaxMagnitude, or entries is 2^31 or more, it stops after the check and
    // builds nothing.
    // directions: a tree of the curves' directions, for nearestFitted; it
    // is not built when an entry's energy lies above 0 and below
    // kLeastFittedEnergy (facts().faintEnergy).
    SampleTree(const double *dictionary, std::size_t entries, WorkerPool &pool, bool directions = false);

    // What the check found, and whether the tree was built.
    const SampleFacts &facts() const { return facts_; }
    bool built() const { return nodeCount_ > 0; }

    // Gives the tree's memory back, its pages shared out among the pool's
    // threads: for a large dictionary that takes a while on one. The tree
    // cannot be searched afterwards.
    void release(WorkerPool &pool);

    // Whether every node's box holds the exact samples of all its entries, on
    // which the search's pruning rests; for tests.
    bool boxesHoldTheirEntries() const;

    // True when every sample of the pixel is finite and within kMaxMagnitude.
    static bool suitsPixel(const double *pixel);
    // The same for the fitted search, whose pixel, of energy xx, must also
    // have an energy of at least kLeastFittedEnergy.
    static bool suitsFittedPixel(const double *pixel, double xx);

    // Searches for the pixel's best entry; several threads may search at
    // once. `examined`, when given, receives the number of entries whose sums
    // were computed. The search gives up once more than `limit` were: the
    // result is then not the best, and `examined` is above the limit; such a
    // search waits for a bucket's subtree that another thread is building,
    // so that `examined` does not depend on the threads' timing.
    // `start` continues a search: nodes whose every sum is greater than
    // start.bestSum are skipped (its sum must not be NaN).
    PixelMatch nearest(const double *pixel, std::size_t *examined = nullptr,
                       std::size_t limit = std::numeric_limits<std::size_t>::max(),
                       const PixelMatch &start = PixelMatch()) const;
    // The same search for the least key with M0 fitted, in a tree of the
    // directions, for a pixel of energy xx that suitsFittedPixel.
    PixelMatch nearestFitted(const double *pixel, double xx, std::size_t *examined = nullptr,
                             std::size_t limit = std::numeric_limits<std::size_t>::max(),
                             const PixelMatch &start = PixelMatch()) const;

    // An entry's samples in single precision and its index, moved as one
    // while a bucket's subtree is built.
    struct Point {
        float x[kSamples];
        std::uint32_t entry;
    };

private:
    // A node's box, widened to single-precision values, and its range of the
    // tree order; 96 bytes, two of them three cache lines.
    struct Node {
        float low[kSamples];
        float high[kSamples];
        std::uint32_t begin;
        std::uint32_t endAndLeaf;  // the range's end; the top bit marks a leaf

        static constexpr std::uint32_t kLeafBit = std::uint32_t(1) << 31;
        std::uint32_t end() const { return endAndLeaf & ~kLeafBit; }
        bool leaf() const { return (endAndLeaf & kLeafBit) != 0; }
    };


    // A copy's sample along the axis being cut, and where the copy is.
    struct Key {
        float value;
        std::uint32_t at;
    };
    // The copies of one bucket while its subtree is built: positions
    // [offset, offset + its size) of the tree order; room for as many copies
    // and keys again while a node is cut.
    struct Bucket {
        Point *points;
        Point *spare;
        Key *keys;
        Key *spareKeys;
        std::uint32_t offset;
        Point *at(std::uint32_t k) const { return points + (k - offset); }
    };

    // The nodes: the buckets' leaves in their boxes (bucketBoxes: kSamples
    // low then kSamples high values per bucket, widened) and the top levels
    // above them.
    void makeNodes(std::size_t entries, const std::vector<float> &bucketBoxes, WorkerPool &pool);
    // True when the bucket's subtree is built, after building it here if no
    // thread has begun to; false while another thread builds it.
    bool bucketReady(std::size_t bucket) const;
    // Decides the entries at positions [begin, end) of the order by their
    // in-order sums, and counts them.
    void scanEntries(const std::uint32_t *order, std::uint32_t begin, std::uint32_t end, const double *pixel,
                     PixelMatch &best, std::size_t &count) const;
    // The same by their keys with M0 fitted.
    void scanFitted(const std::uint32_t *order, std::uint32_t begin, std::uint32_t end, const double *pixel,
                    double xx, PixelMatch &best, std::size_t &count) const;
    // What a search bounds, prunes and scans by: the exact sums, or the keys
    // with M0 fitted.
    struct ExactQuery;
    struct FittedQuery;
    template <class Query>
    PixelMatch search(const Query &query, std::size_t *examined, std::size_t limit, const PixelMatch &start) const;
    void buildBucket(std::size_t bucket) const;
    void buildSubtree(const Bucket &bucket, std::size_t node, std::uint32_t begin,
                      std::uint32_t end) const;
    bool split(const Bucket &bucket, std::size_t node, std::uint32_t begin, std::uint32_t end,
               std::uint32_t &middle) const;
    double boxBound(const Node &node, const double *pixel) const;

    const double *dictionary_;
    bool directions_ = false;  // the copies are the curves' directions
    SampleFacts facts_;
    LargeBuffer<std::uint32_t> entryAt_;  // the entry at each position of the tree order: a node holds a range
    LargeBuffer<std::uint32_t> bucketOrder_;  // the same, each bucket's entries as they were counted
    LargeBuffer<Node> nodes_;    // heap layout: children of n are 2n+1 and 2n+2
    std::size_t nodeCount_ = 0;
    // The buckets: the nodes from firstBucket_ on, in one level, and their
    // ranges of the tree order. Their subtrees are built when a search first
    // enters them, by the thread that does; until then each is a leaf.
    std::size_t firstBucket_ = 0;
    std::vector<std::uint32_t> bucketBegin_;  // one more than there are buckets
    static constexpr std::uint8_t kBucketUnbuilt = 0;
    static constexpr std::uint8_t kBucketBuilding = 1;
    static constexpr std::uint8_t kBucketBuilt = 2;
    std::unique_ptr<std::atomic<std::uint8_t>[]> bucketState_;
};
