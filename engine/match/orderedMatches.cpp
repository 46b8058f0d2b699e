// SPDX-License-Identifier: MPL-2.0
#include "match/orderedMatches.h"

#include "match/scanKernels.h"

#include <algorithm>

std::size_t OrderedMatches::blockSizeFor(std::size_t count, unsigned threads)
{
    // Enough blocks to share the work out evenly and show progress, few enough
    // that a block of brute-force work reuses the cache. A whole number of
    // the brute force's passes where there are that many pixels: the pixels
    // left over from a pass are scanned one at a time, a few times slower.
    const std::size_t size = std::clamp<std::size_t>(count / (std::size_t(std::max(1u, threads)) * 8), 1, 256);
    return size < kPixelsPerPass ? size : size / kPixelsPerPass * kPixelsPerPass;
}

namespace {

// The blocks of a matcher over the whole dictionary, every pixel from the start.
auto wholeDictionary(const DictionaryMatcher &matcher, const double *records, std::size_t stride)
{
    return [&matcher, records, stride](std::size_t first, std::size_t n, PixelMatch *out) {
        matcher.matchRange(records + first * stride, stride, n, out);
    };
}

}  // namespace

OrderedMatches::OrderedMatches(const DictionaryMatcher &matcher, WorkerPool &pool, const double *records,
                               std::size_t stride, std::size_t count, BlockDone blockDone)
    : matchBlock_(wholeDictionary(matcher, records, stride)),
      count_(count),
      blockSize_(blockSizeFor(count, pool.threads())),
      blocks_((count + blockSize_ - 1) / blockSize_)
{
    startBlocks(pool, std::move(blockDone));
}

OrderedMatches::OrderedMatches(const DictionaryMatcher &matcher, const double *records, std::size_t stride,
                               std::size_t count, unsigned threads)
    : ownPool_(std::make_unique<WorkerPool>(threads)),
      matchBlock_(wholeDictionary(matcher, records, stride)),
      count_(count),
      blockSize_(blockSizeFor(count, ownPool_->threads())),
      blocks_((count + blockSize_ - 1) / blockSize_)
{
    startBlocks(*ownPool_, {});
}

OrderedMatches::OrderedMatches(const RangedMatcher &matcher, WorkerPool &pool, std::size_t count,
                               BlockDone blockDone)
    : matchBlock_([&matcher](std::size_t first, std::size_t n, PixelMatch *out) {
          matcher.matchFromStart(first, n, out);
      }),
      count_(count),
      blockSize_(blockSizeFor(count, pool.threads())),
      blocks_((count + blockSize_ - 1) / blockSize_)
{
    startBlocks(pool, std::move(blockDone));
}

namespace {

// Blocks per thread that may be done ahead of the one being handed out:
// enough that a worker seldom waits for the caller.
constexpr std::size_t kBlocksAheadPerThread = 8;

}  // namespace

void OrderedMatches::startBlocks(WorkerPool &pool, BlockDone blockDone)
{
    const std::size_t blocks = (count_ + blockSize_ - 1) / blockSize_;
    ahead_ = kBlocksAheadPerThread * pool.threads();
    mayGo_.reset(new std::condition_variable[ahead_]);
    batch_ = pool.start(blocks, [this, blockDone = std::move(blockDone)](std::size_t b) {
        if (!mayStart(b))
            return;
        const std::size_t first = b * blockSize_;
        const std::size_t n = std::min(blockSize_, count_ - first);
        blocks_[b].reset(new PixelMatch[n]);
        PixelMatch *const out = blocks_[b].get();
        matchBlock_(first, n, out);
        if (blockDone)
            blockDone(b, first, n, out);
    });
}

bool OrderedMatches::mayStart(std::size_t b)
{
    // The caller itself takes blocks only while it waits for the one it
    // hands out next, and only within the same reach: it must never wait
    // for itself.
    if (std::this_thread::get_id() == caller_)
        return true;
    std::unique_lock<std::mutex> lock(mutex_);
    mayGo_[b % ahead_].wait(lock, [&] { return ending_ || b < handing_ + ahead_; });
    return !ending_;
}

OrderedMatches::~OrderedMatches()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    for (std::size_t s = 0; s < ahead_; ++s)
        mayGo_[s].notify_all();
    batch_->cancel();
}

PixelMatch OrderedMatches::next()
{
    const std::size_t block = cursor_ / blockSize_;
    const std::size_t at = cursor_ % blockSize_;
    if (at == 0) {
        if (block > 0) {
            blocks_[block - 1].reset();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                handing_ = block;
            }
            // The one block that comes within reach; waking every worker that
            // waits at each block would cost more than the matching.
            mayGo_[(block + ahead_ - 1) % ahead_].notify_all();
        }
        batch_->waitForTakingLater(block, block + ahead_);
    }
    ++cursor_;
    return blocks_[block][at];
}
