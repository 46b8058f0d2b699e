// SPDX-License-Identifier: MPL-2.0
#include "mpi/shardMatching.h"

#include "base/vocabulary.h"
#include "base/workerPool.h"
#include "base/workerThreads.h"
#include "match/rangedMatcher.h"

#include <cstdint>

// Matches pixels against one stretch of the dictionary on a pool of worker threads. Each winner
// first gets its pixel's starting entry; the matcher then fills one PixelMatch per pixel, and
// these are copied into the fixed-width winners that travel between ranks.
std::vector<Winner> matchAgainstEntries(const double *dictionary, std::size_t entries, std::size_t firstEntry,
                                        const double *pixels, std::size_t count, MatchMode mode,
                                        const PixelRanges &ranges)
{
    std::vector<Winner> winners(count);
    // Done before the early return, so that a rank without entries still gives winners that name a
    // proper entry, with found at 0.
    for (std::size_t k = 0; k < count; ++k)
        winners[k].entry = searchStart(ranges, k).entry;
    if (entries == 0 || count == 0)
        return winners;
    // A search that accepted nothing says so (the sum alone cannot tell, since
    // an accepted sum may be exactly the largest finite double).
    std::vector<PixelMatch> states(count);
    // The matcher's options point to this pool, so it is declared first and outlives the matcher.
    WorkerPool pool(workerThreads());
    MatcherOptions options;
    options.pool = &pool;
    options.mode = mode;
    RangedMatcher matcher(dictionary, firstEntry, entries, ranges, pixels, kRecordSize, count, options);
    // Slices do not overlap and each writes only its own part of states, so the threads need no
    // lock.
    pool.forEachSlice(pool.partsFor(count, 16), count, [&](std::size_t, std::size_t from, std::size_t to) {
        matcher.matchFromStart(from, to - from, states.data() + from);
    });
    matcher.release(pool);
    for (std::size_t k = 0; k < count; ++k) {
        winners[k].found = states[k].found;
        winners[k].sum = states[k].bestSum;
        winners[k].entry = std::uint64_t(states[k].entry);
    }
    return winners;
}
