// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "match/dictionaryMatcher.h"
#include "match/pixelRanges.h"

#include <cstddef>
#include <memory>
#include <vector>

class WorkerPool;

// The pixels matched against a part of the dictionary held in memory (the
// whole of it, a streamed block, a rank's shard), each only against the
// part's entries of its own range (pixelRanges.h): one DictionaryMatcher per
// range that the part meets and some pixel has, over that range's entries
// of the part, its strategy chosen on probes among that range's pixels. So
// each matcher sees only pixels of its range, and the seeds of its tree
// (the winner of the pixel before) are entries of that range. Without
// ranges it is one DictionaryMatcher over the whole part with every pixel
// as a probe: exactly the matcher of a run without a B1 map.
//
// The part, the ranges and the records must outlive it; thread-safe for
// concurrent match calls once built.
class RangedMatcher {
public:
    // part: entries partFirst, partFirst + 1, ... of the whole dictionary;
    // records: the `count` pixel records that the ranges describe, stride
    // doubles apart.
    RangedMatcher(const double *part, std::size_t partFirst, std::size_t partEntries,
                  const PixelRanges &ranges, const double *records, std::size_t stride, std::size_t count,
                  MatcherOptions options);
    ~RangedMatcher();
    RangedMatcher(const RangedMatcher &) = delete;
    RangedMatcher &operator=(const RangedMatcher &) = delete;

    // Continues states[0 .. n) of pixels first .. first + n - 1 with the
    // entries of the part in each one's range, global entry numbers: a
    // search continued part after part gives the match over the whole range.
    void matchPixels(std::size_t first, std::size_t n, PixelMatch *states) const;
    // The same from each pixel's searchStart.
    void matchFromStart(std::size_t first, std::size_t n, PixelMatch *out) const;

    // Gives the matchers' memory back on the pool's threads; nothing can be
    // matched afterwards.
    void release(WorkerPool &pool);

    // The matchers, each over the entries [first, first + its entries) of
    // the whole dictionary (for tests and the benchmark).
    struct Matcher {
        std::size_t range;  // its index in the ranges (0 without ranges)
        std::size_t first;  // global number of its first entry
        std::unique_ptr<DictionaryMatcher> matcher;
    };
    const std::vector<Matcher> &matchers() const { return matchers_; }

private:
    void buildRangeMatchers(const double *part, std::size_t partEntries, const MatcherOptions &options);
    void matchGroup(const Matcher &m, const std::size_t *pixels, std::size_t n, PixelMatch *states,
                    std::size_t first) const;

    const PixelRanges &ranges_;
    const double *records_;
    std::size_t stride_;
    std::size_t count_;
    std::size_t partFirst_;
    std::vector<Matcher> matchers_;
    std::vector<std::size_t> matcherOfRange_;  // index into matchers_, or kNone
};
