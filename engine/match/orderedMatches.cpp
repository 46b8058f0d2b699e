// SPDX-License-Identifier: MPL-2.0
#include "match/orderedMatches.h"

#include <algorithm>

std::size_t OrderedMatches::blockSizeFor(std::size_t count, unsigned threads)
{
    // Enough blocks to share the work out evenly and show progress, few enough
    // that a block of brute-force work reuses the cache.
    return std::clamp<std::size_t>(count / (std::size_t(std::max(1u, threads)) * 8), 1, 256);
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
      results_(count)
{
    startBlocks(pool, std::move(blockDone));
}

OrderedMatches::OrderedMatches(const DictionaryMatcher &matcher, const double *records, std::size_t stride,
                               std::size_t count, unsigned threads)
    : ownPool_(std::make_unique<WorkerPool>(threads)),
      matchBlock_(wholeDictionary(matcher, records, stride)),
      count_(count),
      blockSize_(blockSizeFor(count, ownPool_->threads())),
      results_(count)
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
      results_(count)
{
    startBlocks(pool, std::move(blockDone));
}

void OrderedMatches::startBlocks(WorkerPool &pool, BlockDone blockDone)
{
    const std::size_t blocks = (count_ + blockSize_ - 1) / blockSize_;
    batch_ = pool.start(blocks, [this, blockDone = std::move(blockDone)](std::size_t b) {
        const std::size_t first = b * blockSize_;
        const std::size_t n = std::min(blockSize_, count_ - first);
        PixelMatch *const out = results_.data() + first;
        matchBlock_(first, n, out);
        if (blockDone)
            blockDone(b, first, n, out);
    });
}

OrderedMatches::~OrderedMatches() { batch_->cancel(); }

PixelMatch OrderedMatches::next()
{
    if (cursor_ % blockSize_ == 0)
        batch_->waitForTakingLater(cursor_ / blockSize_);
    return results_[cursor_++];
}
