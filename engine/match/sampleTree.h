#pragma once

#include "largeBuffer.h"
#include "matchCandidate.h"
#include "vocabulary.h"
#include "sampleTable.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <limits>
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
// it holds the exact samples of its entries. The sums use the exact samples.
//
// Built only for dictionaries whose samples are all finite and at most
// kMaxMagnitude in size, and queried only with such pixels: no sum or single
// precision copy can then overflow, which keeps the margin argument simple.
class SampleTree {
public:
    static constexpr double kMaxMagnitude = 1e30;
    static constexpr std::size_t kLeafSize = 12;

    // Builds over entries [0, entries) of the dictionary (16 doubles each) on
    // the pool's threads: each takes a slice of the copies and their check,
    // then a subtree of its own, whose exact samples it writes as soon as it is
    // built. When a sample is NaN or beyond kMaxMagnitude, or entries is 2^31
    // or more, it stops after the check and builds nothing.
    SampleTree(const double *dictionary, std::size_t entries, WorkerPool &pool);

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

    // Searches for the pixel's best entry. `examined`, when given, receives the
    // number of entries whose sums were computed. The search gives up once
    // more than `limit` were: the result is then not the best, and `examined`
    // is above the limit. `start` continues a search: nodes whose every sum is
    // greater than start.sum are skipped (its sum must not be NaN).
    MatchCandidate nearest(const double *pixel, std::size_t *examined = nullptr,
                           std::size_t limit = std::numeric_limits<std::size_t>::max(),
                           const MatchCandidate &start = MatchCandidate()) const;

    // An entry's samples in single precision and its index, moved as one
    // while the tree is built, so that every level reads memory in order.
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


    void build(std::size_t node, std::uint32_t begin, std::uint32_t end, unsigned shares,
               WorkerPool &pool);
    void buildSubtree(std::size_t node, std::uint32_t begin, std::uint32_t end);
    bool split(std::size_t node, std::uint32_t begin, std::uint32_t end, std::uint32_t &middle,
               unsigned shares = 1, WorkerPool *pool = nullptr);
    void selectInParallel(std::uint32_t begin, std::uint32_t nth, std::uint32_t end,
                          std::size_t axis, unsigned slices, WorkerPool &pool);
    void writeExact(std::uint32_t begin, std::uint32_t end);
    void tightBox(Node &node, std::uint32_t begin, std::uint32_t end) const;
    double boxBound(const Node &node, const double *pixel) const;

    const double *dictionary_;
    SampleFacts facts_;
    LargeBuffer<Point> points_;
    LargeBuffer<Point> scratch_;  // where the top levels' cuts move the points   // in tree order: a node holds a range of them
    LargeBuffer<double> exact_;   // the exact samples in tree order, kSamples per entry
    LargeBuffer<std::uint32_t> entryAt_;  // the entry at each position of the tree order
    LargeBuffer<Node> nodes_;    // heap layout: children of n are 2n+1 and 2n+2
    std::size_t nodeCount_ = 0;
};
