/*
 * Transposes the dictionary's records into one padded column per sample, leaving out the numbers
 * that follow the samples.
 */
#include "sampleTable.h"

#include "recordLayout.h"

#include <limits>

SampleTable makeSampleTable(const double *dictionary, std::size_t entries)
{
    SampleTable table;
    table.entries = entries;
    // Rounds up to whole groups: 17 entries give 32 rows.
    table.padded = (entries + SampleTable::kGroup - 1) / SampleTable::kGroup * SampleTable::kGroup;
    table.values.assign(kSamples * table.padded, std::numeric_limits<double>::infinity());
    for (std::size_t e = 0; e < entries; ++e)
        for (std::size_t i = 0; i < kSamples; ++i)
            table.values[i * table.padded + e] = dictionary[e * kEntrySize + i];
    return table;
}
