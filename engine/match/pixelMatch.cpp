// SPDX-License-Identifier: MPL-2.0
#include "match/pixelMatch.h"

#include "base/vocabulary.h"

// Walks the dictionary once, keeping the entry with the least sum of squared differences;
// matchPixelPlain is the same walk from an empty state at offset 0.
PixelMatch resumePixelPlain(const double *dictionary, std::size_t entries, const double *pixel,
                            PixelMatch from, std::size_t offset)
{
    PixelMatch best = from;
    for (std::size_t e = 0; e < entries; ++e) {
        const double *entry = dictionary + e * kEntrySize;
        double sum = 0.0;
        bool rejected = false;
        for (std::size_t i = 0; i < kSamples; ++i) {
            const double d = entry[i] - pixel[i];
            sum += d * d;
            // Strictly greater, so an equal sum still passes: of entries with sums 5, 3 and 3, the
            // last one wins.
            if (sum > best.bestSum) {
                rejected = true;
                break;
            }
        }
        if (!rejected)
            best = {offset + e, sum, true};
    }
    return best;
}

PixelMatch matchPixelPlain(const double *dictionary, std::size_t entries, const double *pixel)
{
    return resumePixelPlain(dictionary, entries, pixel, PixelMatch(), 0);
}
