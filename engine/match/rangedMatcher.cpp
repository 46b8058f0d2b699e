// SPDX-License-Identifier: MPL-2.0
#include "match/rangedMatcher.h"

#include "base/vocabulary.h"
#include "base/workerPool.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr std::size_t kNone = std::size_t(-1);

// Pixels of a range that its matcher's automatic choice may probe, spread
// evenly over the range's pixels in image order: more than the matcher
// takes, fewer than a copy of a large image.
constexpr std::size_t kProbeSample = 256;

}  // namespace

RangedMatcher::RangedMatcher(const double *part, std::size_t partFirst, std::size_t partEntries,
                             const PixelRanges &ranges, const double *records, std::size_t stride,
                             std::size_t count, MatcherOptions options)
    : ranges_(ranges), records_(records), stride_(stride), count_(count), partFirst_(partFirst)
{
    if (!ranges.inUse()) {
        matchers_.push_back(
            {0, partFirst,
             std::make_unique<DictionaryMatcher>(part, partEntries, options, records, stride, count)});
        return;
    }
    buildRangeMatchers(part, partEntries, options);
}

RangedMatcher::~RangedMatcher() = default;

void RangedMatcher::buildRangeMatchers(const double *part, std::size_t partEntries,
                                       const MatcherOptions &options)
{
    const std::size_t rangeCount = ranges_.ranges.size();
    std::vector<std::size_t> pixelsOf(rangeCount, 0);
    for (std::size_t k = 0; k < count_; ++k)
        ++pixelsOf[ranges_.rangeOf[k]];
    // The probes of every range, in one pass over the pixels.
    std::vector<std::vector<double>> probes(rangeCount);
    std::vector<std::size_t> seen(rangeCount, 0), taken(rangeCount, 0);
    const auto picks = [&](std::size_t r) { return std::min(kProbeSample, pixelsOf[r]); };
    for (std::size_t k = 0; k < count_; ++k) {
        const std::size_t r = ranges_.rangeOf[k];
        const std::size_t n = picks(r);
        if (taken[r] < n && seen[r] == taken[r] * pixelsOf[r] / n) {
            probes[r].insert(probes[r].end(), records_ + k * stride_, records_ + k * stride_ + stride_);
            ++taken[r];
        }
        ++seen[r];
    }
    matcherOfRange_.assign(rangeCount, kNone);
    const std::size_t partEnd = partFirst_ + partEntries;
    struct Wanted {
        std::size_t range, first, end;
    };
    std::vector<Wanted> wanted;
    for (std::size_t r = 0; r < rangeCount; ++r) {
        const EntryRange &range = ranges_.ranges[r];
        const std::size_t first = std::max(range.first, partFirst_);
        const std::size_t end = std::min(range.end(), partEnd);
        if (first >= end || pixelsOf[r] == 0)
            continue;
        matcherOfRange_[r] = wanted.size();
        wanted.push_back({r, first, end});
    }
    matchers_.resize(wanted.size());
    const auto build = [&](std::size_t m, const MatcherOptions &with) {
        const Wanted &w = wanted[m];
        matchers_[m] = {w.range, w.first,
                        std::make_unique<DictionaryMatcher>(part + (w.first - partFirst_) * kEntrySize,
                                                            w.end - w.first, with, probes[w.range].data(),
                                                            stride_, taken[w.range])};
    };
    // As many ranges as threads or more: a matcher on each thread, each
    // prepared on its own, which keeps every thread busy where a range's
    // preparation alone would not; fewer: one after the other on all.
    if (options.pool && wanted.size() >= options.pool->threads()) {
        MatcherOptions alone = options;
        alone.pool = nullptr;
        alone.threads = 1;
        options.pool->forEachPart(wanted.size(), [&](std::size_t m) { build(m, alone); });
    } else {
        for (std::size_t m = 0; m < wanted.size(); ++m)
            build(m, options);
    }
}

void RangedMatcher::matchPixels(std::size_t first, std::size_t n, PixelMatch *states) const
{
    if (!ranges_.inUse()) {
        const Matcher &m = matchers_.front();
        m.matcher->matchRange(records_ + first * stride_, stride_, n, states, m.first);
        return;
    }
    if (n == 0)
        return;
    const std::uint32_t *rangeOf = ranges_.rangeOf.data() + first;
    // Mostly a block of pixels lies in one range: matched where it stands.
    if (std::all_of(rangeOf, rangeOf + n, [&](std::uint32_t r) { return r == rangeOf[0]; })) {
        const std::size_t m = matcherOfRange_[rangeOf[0]];
        if (m != kNone)
            matchers_[m].matcher->matchRange(records_ + first * stride_, stride_, n, states,
                                             matchers_[m].first);
        return;
    }
    // Else each range's pixels together, in image order.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rangeOf[a] < rangeOf[b]; });
    for (std::size_t g = 0; g < n;) {
        std::size_t end = g + 1;
        while (end < n && rangeOf[order[end]] == rangeOf[order[g]])
            ++end;
        const std::size_t m = matcherOfRange_[rangeOf[order[g]]];
        if (m != kNone)
            matchGroup(matchers_[m], order.data() + g, end - g, states, first);
        g = end;
    }
}

// The pixels first + pixels[j] matched together: their records and states
// side by side, matched, and the states put back.
void RangedMatcher::matchGroup(const Matcher &m, const std::size_t *pixels, std::size_t n, PixelMatch *states,
                               std::size_t first) const
{
    std::vector<double> records(n * stride_);
    std::vector<PixelMatch> group(n);
    for (std::size_t j = 0; j < n; ++j) {
        const double *record = records_ + (first + pixels[j]) * stride_;
        std::copy(record, record + stride_, records.begin() + std::ptrdiff_t(j * stride_));
        group[j] = states[pixels[j]];
    }
    m.matcher->matchRange(records.data(), stride_, n, group.data(), m.first);
    for (std::size_t j = 0; j < n; ++j)
        states[pixels[j]] = group[j];
}

void RangedMatcher::matchFromStart(std::size_t first, std::size_t n, PixelMatch *out) const
{
    for (std::size_t j = 0; j < n; ++j)
        out[j] = searchStart(ranges_, first + j);
    matchPixels(first, n, out);
}

void RangedMatcher::release(WorkerPool &pool)
{
    for (Matcher &m : matchers_)
        m.matcher->release(pool);
}
