// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/workerPool.h"
#include "match/dictionaryMatcher.h"
#include "match/rangedMatcher.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// Matches pixel records 0..count-1 on a pool's threads, a block of pixels at a
// time, and hands the results to the calling thread in pixel order through
// next(), which waits for the block of the next pixel when it is not done yet,
// matching the blocks nobody has taken meanwhile. Workers only compute;
// everything observable stays with the caller.
class OrderedMatches {
public:
    // Called on the thread that matched a block, with its first pixel and its
    // matches, before the block is handed out: work that can be done per block
    // in parallel, such as formatting the results.
    using BlockDone = std::function<void(std::size_t block, std::size_t first, std::size_t count,
                                         const PixelMatch *matches)>;

    OrderedMatches(const DictionaryMatcher &matcher, WorkerPool &pool, const double *records,
                   std::size_t stride, std::size_t count, BlockDone blockDone = {});
    // With a pool of its own of `threads` threads.
    OrderedMatches(const DictionaryMatcher &matcher, const double *records, std::size_t stride,
                   std::size_t count, unsigned threads);
    // Every pixel of the ranged matcher's records, each against the entries
    // of its own range (rangedMatcher.h).
    OrderedMatches(const RangedMatcher &matcher, WorkerPool &pool, std::size_t count,
                   BlockDone blockDone = {});
    // Stops the blocks nobody has taken and waits for the others.
    ~OrderedMatches();
    OrderedMatches(const OrderedMatches &) = delete;
    OrderedMatches &operator=(const OrderedMatches &) = delete;

    // Pixels per block; every block but the last is this long.
    static std::size_t blockSizeFor(std::size_t count, unsigned threads);
    std::size_t blockSize() const { return blockSize_; }

    // The match of the next pixel in order; call at most count times.
    PixelMatch next();

    // Every match so far, in pixel order: [0, number of next() calls).
    const std::vector<PixelMatch> &matches() const { return results_; }

private:
    // Matches pixels [first, first + n) into out, from the start.
    using BlockMatch = std::function<void(std::size_t first, std::size_t n, PixelMatch *out)>;
    void startBlocks(WorkerPool &pool, BlockDone blockDone);

    std::unique_ptr<WorkerPool> ownPool_;
    BlockMatch matchBlock_;
    std::size_t count_;
    std::size_t blockSize_;
    std::vector<PixelMatch> results_;
    std::shared_ptr<WorkerPool::Batch> batch_;
    std::size_t cursor_ = 0;
};
