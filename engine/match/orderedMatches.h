// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/workerPool.h"
#include "match/dictionaryMatcher.h"
#include "match/rangedMatcher.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Matches pixel records 0..count-1 on a pool's threads, a block of pixels at a
// time, and hands the results to the calling thread in pixel order through
// next(), which waits for the block of the next pixel when it is not done yet,
// matching the blocks nobody has taken meanwhile. Workers only compute;
// everything observable stays with the caller. A worker starts a block only
// within a few blocks per thread of the one being handed out, so that the
// matches and texts of the blocks done but not yet handed out take little
// memory however slowly the caller takes them.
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
    // How many blocks beyond the one being handed out a worker may start.
    std::size_t reach() const { return ahead_; }

    // The match of the next pixel in order; call at most count times. A
    // block's matches are let go once its last pixel has been handed out.
    PixelMatch next();

private:
    // Matches pixels [first, first + n) into out, from the start.
    using BlockMatch = std::function<void(std::size_t first, std::size_t n, PixelMatch *out)>;
    void startBlocks(WorkerPool &pool, BlockDone blockDone);
    // Waits on a worker until block b lies within the blocks ahead of the
    // one being handed out, or the run ends; false when it ended.
    bool mayStart(std::size_t b);

    std::unique_ptr<WorkerPool> ownPool_;
    BlockMatch matchBlock_;
    std::size_t count_;
    std::size_t blockSize_;
    std::vector<std::unique_ptr<PixelMatch[]>> blocks_;  // each block's matches, while it is due
    std::shared_ptr<WorkerPool::Batch> batch_;
    std::size_t cursor_ = 0;
    const std::thread::id caller_ = std::this_thread::get_id();
    std::size_t ahead_ = 1;                     // blocks that may be under way from the one being handed out on
    std::size_t handing_ = 0;                   // the block being handed out; guarded by mutex_
    bool ending_ = false;                       // guarded by mutex_
    std::mutex mutex_;
    // Where the worker waits that holds a block b beyond reach: slot b % ahead_.
    std::unique_ptr<std::condition_variable[]> mayGo_;
};
