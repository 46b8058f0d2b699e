/*
 * Splits the records into blocks that worker threads claim from an atomic counter and match
 * straight into disjoint stretches of one results array. A flag per block, set under the mutex,
 * tells next() that a stretch is ready. With no worker started, next() matches each block itself
 * on reaching it.
 */
#include "orderedMatches.h"

#include "threadStart.h"

#include <algorithm>

OrderedMatches::OrderedMatches(const DictionaryMatcher &matcher, const double *records,
                               std::size_t stride, std::size_t count, unsigned threads)
    : matcher_(matcher), records_(records), stride_(stride), count_(count), results_(count)
{
    threads = std::max(1u, threads);
    // Enough blocks to share the work out evenly and show progress, few enough
    // that a block of brute-force work reuses the cache.
    blockSize_ = std::clamp<std::size_t>(count / (std::size_t(threads) * 8), 1, 256);
    // Rounds up: 1000 records on 4 threads give blocks of 31, so 33 blocks, the last holding 8.
    blocks_ = (count + blockSize_ - 1) / blockSize_;
    done_.assign(blocks_, 0);
    const std::size_t workers = std::min<std::size_t>(threads, blocks_);
    for (std::size_t t = 0; t < workers; ++t) {
        std::thread worker = tryStart([this] { work(); });
        if (!worker.joinable())
            break;  // next() does the blocks no worker takes
        workers_.push_back(std::move(worker));
    }
}

OrderedMatches::~OrderedMatches()
{
    // Workers finish the block in hand and quit at their next claim.
    stop_ = true;
    for (std::thread &t : workers_)
        t.join();
}

void OrderedMatches::work()
{
    for (;;) {
        const std::size_t b = nextBlock_.fetch_add(1);
        if (b >= blocks_ || stop_)
            return;
        const std::size_t first = b * blockSize_;
        const std::size_t n = std::min(blockSize_, count_ - first);
        matcher_.matchRange(records_ + first * stride_, stride_, n, results_.data() + first);
        {
            // The lock also publishes the results written above, and keeps next() from missing the
            // wake-up between its test and its sleep.
            std::lock_guard<std::mutex> lock(mutex_);
            done_[b] = 1;
        }
        blockDone_.notify_all();
    }
}

PixelMatch OrderedMatches::next()
{
    const std::size_t b = cursor_ / blockSize_;
    // Only a block's first pixel matches or waits; the others read finished results without
    // locking.
    if (cursor_ % blockSize_ == 0 && workers_.empty()) {
        const std::size_t first = b * blockSize_;
        matcher_.matchRange(records_ + first * stride_, stride_, std::min(blockSize_, count_ - first),
                            results_.data() + first);
    } else if (cursor_ % blockSize_ == 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        blockDone_.wait(lock, [&] { return done_[b] != 0; });
    }
    return results_[cursor_++];
}
