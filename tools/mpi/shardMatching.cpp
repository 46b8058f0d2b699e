#include "shardMatching.h"

#include "dictionaryMatcher.h"
#include "vocabulary.h"
#include "workerPool.h"
#include "workerThreads.h"

#include <limits>

namespace {

// The plain search reports the largest finite double both for an entry
// accepted with exactly that sum and for none accepted (entry 0 kept); the
// entry's own sum, summed as the search sums it, tells which.
bool accepted(const double *entry, const double *pixel, double bestSum)
{
    if (bestSum != std::numeric_limits<double>::max())
        return true;
    double sum = 0.0;
    for (std::size_t i = 0; i < kSamples; ++i) {
        const double d = entry[i] - pixel[i];
        sum += d * d;
    }
    return sum == bestSum;
}

}  // namespace

std::vector<Winner> matchAgainstEntries(const double *dictionary, std::size_t entries,
                                        std::size_t firstEntry, const double *pixels,
                                        std::size_t count)
{
    std::vector<Winner> winners(count);
    if (entries == 0 || count == 0)
        return winners;
    std::vector<PixelMatch> matches(count);
    WorkerPool pool(workerThreads());
    MatcherOptions options;
    options.pool = &pool;
    DictionaryMatcher matcher(dictionary, entries, options, pixels, kRecordSize, count);
    pool.forEachSlice(pool.partsFor(count, 16), count,
                      [&](std::size_t, std::size_t from, std::size_t to) {
                          matcher.matchRange(pixels + from * kRecordSize, kRecordSize, to - from,
                                             matches.data() + from);
                      });
    matcher.release(pool);
    for (std::size_t k = 0; k < count; ++k) {
        const PixelMatch &m = matches[k];
        const double *pixel = pixels + k * kRecordSize;
        winners[k].found = accepted(dictionary + m.entry * kEntrySize, pixel, m.bestSum);
        winners[k].sum = m.bestSum;
        winners[k].entry = firstEntry + m.entry;
    }
    return winners;
}
