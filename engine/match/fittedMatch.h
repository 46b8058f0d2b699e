// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/vocabulary.h"
#include "match/pixelMatch.h"

#include <cstddef>

// The match with M0 fitted, defined here once; every fast way (the scan
// kernels, the tree, blocks, ranks) gives exactly its result. For a pixel's
// samples x and an entry's samples d, eleven each, in doubles, every sum
// taken in sample order from +0:
//
//   xx  = sum x_i x_i               the pixel's energy
//   dd  = sum d_i d_i               the entry's energy, once per entry and run
//   xd  = sum x_i d_i
//   m   = xd / dd when xd > 0 and dd > 0, else 0    the M0 factor
//   key = xx - m xd                 the entry's misfit |x - m d|^2, in two
//                                   operations rather than 33
//
// The least key wins and equal keys go to the later entry, by the tie rule
// of PixelMatch::takes, as in the exact match. A key may come out a little
// below zero (its rounding is a few units in the last place of xx); it ranks
// as it is. A key that is not a number (from samples beyond about 1e150,
// infinite or NaN ones) never wins, as a key of +inf never does: no entry is
// then taken, and the pixel keeps entry 0 when none is.
//
// So an entry whose samples are all zero fits nothing (m = 0, key xx), nor
// does one whose curve points away from the pixel (xd <= 0); a pixel whose
// samples are all zero fits every entry of finite samples with key +0 and
// takes the last one, with M0 0.

// sum a_i b_i over the eleven samples, in order.
inline double inOrderDot(const double *a, const double *b)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < kSamples; ++i)
        sum += a[i] * b[i];
    return sum;
}

// sum x_i x_i: xx of a pixel, dd of an entry.
inline double sampleEnergy(const double *samples) { return inOrderDot(samples, samples); }

// The M0 factor m of an entry of energy dd for a pixel whose dot product
// with it is xd.
inline double fittedScale(double xd, double dd) { return xd > 0.0 && dd > 0.0 ? xd / dd : 0.0; }

// The key of an entry: xx - m xd.
inline double fittedKey(double xx, double xd, double dd) { return xx - fittedScale(xd, dd) * xd; }
inline double fittedKey(const double *pixel, double xx, const double *entry, double dd)
{
    return fittedKey(xx, inOrderDot(pixel, entry), dd);
}

// The M0 factor of an entry for a pixel, as the maps take it.
inline double fittedScaleOf(const double *pixel, const double *entry)
{
    return fittedScale(inOrderDot(pixel, entry), sampleEnergy(entry));
}

// The misfit the maps report: sum (x_i - m d_i)^2 in order, never below
// zero. With m = 1 it is the exact match's sum, bit for bit.
double misfitAt(const double *pixel, const double *entry, double m);

// The reference search with M0 fitted, resumed: entries [0, entries) of the
// dictionary (16 doubles each), which are entries offset, offset + 1, ... of
// the whole, continue the search whose state is `from`, one entry after the
// other by the definition above.
PixelMatch resumePixelFitted(const double *dictionary, std::size_t entries, const double *pixel,
                             PixelMatch from, std::size_t offset);

// The same from the start; the pixel keeps entry 0 when no entry is taken.
PixelMatch matchPixelFitted(const double *dictionary, std::size_t entries, const double *pixel);

// Whether every sample of the pixel is zero (+0 or -0). Against entries of
// finite samples its every key is then +0: the search takes the last entry
// unless `from` holds a key below zero.
bool zeroSamples(const double *pixel);
PixelMatch zeroPixelMatch(PixelMatch from, std::size_t entries, std::size_t offset);
