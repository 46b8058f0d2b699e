#pragma once

#include "dictionaryMatcher.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

// Matches pixel records 0..count-1 on worker threads, a block of pixels at a
// time, and hands the results to the calling thread in pixel order through
// next(), which waits for the block of the next pixel when it is not done yet.
// Workers only compute; everything observable stays with the caller.
class OrderedMatches {
public:
    OrderedMatches(const DictionaryMatcher &matcher, const double *records, std::size_t stride,
                   std::size_t count, unsigned threads);
    ~OrderedMatches();
    OrderedMatches(const OrderedMatches &) = delete;
    OrderedMatches &operator=(const OrderedMatches &) = delete;

    // The match of the next pixel in order; call at most count times.
    PixelMatch next();

private:
    void work();

    const DictionaryMatcher &matcher_;
    const double *records_;
    std::size_t stride_;
    std::size_t count_;
    std::size_t blockSize_;
    std::size_t blocks_;
    std::vector<PixelMatch> results_;
    std::vector<unsigned char> done_;  // guarded by mutex_
    std::atomic<std::size_t> nextBlock_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable blockDone_;
    std::vector<std::thread> workers_;
    std::size_t cursor_ = 0;
};
