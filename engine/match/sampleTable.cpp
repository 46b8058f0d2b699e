// SPDX-License-Identifier: MPL-2.0
#include "match/sampleTable.h"

#include "base/vocabulary.h"
#include "base/workerPool.h"
#include "match/fittedMatch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

// Turns the dictionary's rows of kEntrySize doubles into one padded column per sample, so that
// sample i of entry e lands at values[i * padded + e]. The calling thread fills the padding first;
// the pool's slices then write only real entries, each gathering facts of its own, which are
// merged once all slices are done.
SampleTable makeSampleTable(const double *dictionary, std::size_t entries, WorkerPool &pool,
                            SampleFacts *facts, bool withEnergies)
{
    SampleTable table;
    table.entries = entries;
    // Rounds up to whole groups: 35 entries give (35 + 15) / 16 = 3 groups, a column of 48.
    table.padded = (entries + SampleTable::kGroup - 1) / SampleTable::kGroup * SampleTable::kGroup;
    table.values = LargeBuffer<double>(kSamples * table.padded);
    double *const values = table.values.get();
    const std::size_t padded = table.padded;
    for (std::size_t i = 0; i < kSamples; ++i)
        std::fill(values + i * padded + entries, values + (i + 1) * padded,
                  std::numeric_limits<double>::infinity());
    if (withEnergies) {
        table.energies = LargeBuffer<double>(padded);
        std::fill(table.energies.get() + entries, table.energies.get() + padded, 0.0);
    }
    double *const energies = table.energies.get();

    // Slices of whole groups, so no two threads write the same cache line.
    const std::size_t groups = padded / SampleTable::kGroup;
    const std::size_t parts = pool.partsFor(groups, 64);
    std::unique_ptr<SampleFacts[]> partFacts(new SampleFacts[parts]);
    pool.forEachSlice(parts, groups, [&](std::size_t p, std::size_t from, std::size_t to) {
        SampleFacts f;
        f.leastEnergy = std::numeric_limits<double>::infinity();
        // The last group may reach into the padding, which must keep its infinities: with 35
        // entries, an end of 48 is cut to 35.
        const std::size_t last = std::min(to * SampleTable::kGroup, entries);
        for (std::size_t e = from * SampleTable::kGroup; e < last; ++e) {
            for (std::size_t i = 0; i < kSamples; ++i) {
                const double x = dictionary[e * kEntrySize + i];
                values[i * padded + e] = x;
                f.hasNaN = f.hasNaN || std::isnan(x);
                // A comparison with NaN is false, so std::max keeps its first argument: a NaN
                // shows in hasNaN and leaves the magnitude alone.
                f.largestMagnitude = std::max(f.largestMagnitude, std::fabs(x));
            }
            if (energies) {
                energies[e] = sampleEnergy(dictionary + e * kEntrySize);
                // Without this test one all-zero entry would pull the minimum down to 0.
                if (energies[e] > 0.0)
                    f.leastEnergy = std::min(f.leastEnergy, energies[e]);
            }
        }
        partFacts[p] = f;
    });
    if (facts) {
        *facts = SampleFacts();
        facts->leastEnergy = std::numeric_limits<double>::infinity();
        for (std::size_t p = 0; p < parts; ++p) {
            facts->hasNaN = facts->hasNaN || partFacts[p].hasNaN;
            facts->largestMagnitude = std::max(facts->largestMagnitude, partFacts[p].largestMagnitude);
            facts->leastEnergy = std::min(facts->leastEnergy, partFacts[p].leastEnergy);
        }
    }
    return table;
}
