// SPDX-License-Identifier: MPL-2.0
#include "match/fittedMatch.h"

double misfitAt(const double *pixel, const double *entry, double m)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < kSamples; ++i) {
        const double d = pixel[i] - m * entry[i];
        sum += d * d;
    }
    return sum;
}

PixelMatch resumePixelFitted(const double *dictionary, std::size_t entries, const double *pixel,
                             PixelMatch from, std::size_t offset)
{
    const double xx = sampleEnergy(pixel);
    PixelMatch best = from;
    for (std::size_t e = 0; e < entries; ++e) {
        const double *entry = dictionary + e * kEntrySize;
        best.offer(fittedKey(pixel, xx, entry, sampleEnergy(entry)), offset + e);
    }
    return best;
}

PixelMatch matchPixelFitted(const double *dictionary, std::size_t entries, const double *pixel)
{
    return resumePixelFitted(dictionary, entries, pixel, PixelMatch(), 0);
}

bool zeroSamples(const double *pixel)
{
    for (std::size_t i = 0; i < kSamples; ++i)
        if (pixel[i] != 0.0)
            return false;
    return true;
}

PixelMatch zeroPixelMatch(PixelMatch from, std::size_t entries, std::size_t offset)
{
    // Every key +0: the first entry is taken unless the best is below zero,
    // and each later one then ties with it and is taken in its turn.
    if (entries == 0 || !from.takes(0.0, offset))
        return from;
    return {offset + entries - 1, 0.0, true};
}
