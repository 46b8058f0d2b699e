#include "match/sampleTable.h"

#include "base/vocabulary.h"
#include "base/workerPool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

SampleTable makeSampleTable(const double *dictionary, std::size_t entries, WorkerPool &pool,
                            SampleFacts *facts)
{
    SampleTable table;
    table.entries = entries;
    table.padded = (entries + SampleTable::kGroup - 1) / SampleTable::kGroup * SampleTable::kGroup;
    table.values = LargeBuffer<double>(kSamples * table.padded);
    double *const values = table.values.get();
    const std::size_t padded = table.padded;
    for (std::size_t i = 0; i < kSamples; ++i)
        std::fill(values + i * padded + entries, values + (i + 1) * padded,
                  std::numeric_limits<double>::infinity());

    // Slices of whole groups, so no two threads write the same cache line.
    const std::size_t groups = padded / SampleTable::kGroup;
    const std::size_t parts = pool.partsFor(groups, 64);
    std::unique_ptr<SampleFacts[]> partFacts(new SampleFacts[parts]);
    pool.forEachSlice(parts, groups, [&](std::size_t p, std::size_t from, std::size_t to) {
        SampleFacts f;
        const std::size_t last = std::min(to * SampleTable::kGroup, entries);
        for (std::size_t e = from * SampleTable::kGroup; e < last; ++e)
            for (std::size_t i = 0; i < kSamples; ++i) {
                const double x = dictionary[e * kEntrySize + i];
                values[i * padded + e] = x;
                f.hasNaN = f.hasNaN || std::isnan(x);
                f.largestMagnitude = std::max(f.largestMagnitude, std::fabs(x));
            }
        partFacts[p] = f;
    });
    if (facts) {
        *facts = SampleFacts();
        for (std::size_t p = 0; p < parts; ++p) {
            facts->hasNaN = facts->hasNaN || partFacts[p].hasNaN;
            facts->largestMagnitude = std::max(facts->largestMagnitude, partFacts[p].largestMagnitude);
        }
    }
    return table;
}
