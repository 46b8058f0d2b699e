// SPDX-License-Identifier: MPL-2.0
#include "mpi/pixelShare.h"

#include "base/vocabulary.h"
#include "mpi/shardMatching.h"
#include "run/bloch.h"
#include "run/searchChoice.h"

#include <algorithm>
#include <new>

// Matches one rank's pixels by one of two routes, which chooseSearch picks from the file and the
// budget. The streamed route copies the pixels into an engine of its own, and StreamedSearch
// matches them while it reads. The other route loads every number first and gives them to
// matchAgainstEntries as entries from 0 on. Both fill the same PixelShare, and running out of
// memory becomes its failure text, so the caller can still join the collective steps that follow.
PixelShare matchPixelShare(const std::string &path, const double *pixels, std::size_t count,
                           const PixelRanges &ranges, std::size_t budget, MatchMode mode)
{
    PixelShare share;
    try {
        if (chooseSearch(path, budget).streamed) {
            bloch engine;
            engine.mapsOptions.mode = mode;
            engine.siemensData.assign(pixels, pixels + count * kRecordSize);
            engine.pixelRanges = ranges;
            StreamedSearch streamed(budget);
            const DictionaryReading reading = streamed.read(path, engine);
            share.reading = reading.reading;
            share.numbers = reading.numbers;
            // Without winners, matches and entries stay empty, and the caller has the reading to
            // go by.
            if (const FoundWinners *found = streamed.winners()) {
                share.matches = found->matches;
                share.entries = found->entries;
            }
            return share;
        }
        NumberSequence dictionary;
        share.reading = readInput(path, dictionary);
        share.numbers = dictionary.size();
        if (share.reading.outOfMemory || !share.reading.report.complete)
            return share;  // the caller reports it
        // Whole entries only: at 16 numbers each, 35 numbers give 2 entries and the last 3 are not
        // matched.
        const std::size_t entries = dictionary.size() / kEntrySize;
        const std::vector<Winner> winners = matchAgainstEntries(dictionary.data(), entries, 0, pixels, count,
                                                                mode, ranges);
        share.matches.resize(count);
        share.entries.assign(count * kEntrySize, 0.0);
        for (std::size_t k = 0; k < count; ++k) {
            // A pixel for which no entry was accepted keeps the entry its
            // winner names: entry 0, or its range's first.
            const std::size_t e = std::size_t(winners[k].entry);
            share.matches[k] = matchOf(winners[k]);
            // An empty dictionary has no entry 0 to copy, so the pixel keeps the zeros assigned
            // above.
            if (e < entries)
                std::copy_n(dictionary.data() + e * kEntrySize, kEntrySize,
                            share.entries.data() + k * kEntrySize);
        }
    } catch (const std::bad_alloc &) {
        share.failure = "not enough memory to match its " + std::to_string(count) + " pixels";
    }
    return share;
}
