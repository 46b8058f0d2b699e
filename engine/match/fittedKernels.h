// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "match/pixelMatch.h"
#include "match/sampleTable.h"
#include "match/scanKernels.h"

#include <cstddef>

// Brute-force scans of the match with M0 fitted over the entries [begin, end)
// of a sample table that holds the entries' energies, for one pixel of
// energy xx: every entry's key exactly as fittedMatch.h defines it (the same
// operations in the same order, in double), decided against best with the
// tie rule of PixelMatch::takes, in entry order. begin and end are multiples
// of SampleTable::kGroup; the padding past the table's entries is never
// offered. Any samples will do: a key that is not a number is never taken,
// as in the definition.
using FittedScanFunction = void (*)(const SampleTable &table, std::size_t begin, std::size_t end,
                                    const double *pixel, double xx, PixelMatch &best);

// The kernel asked for, or the best available one when this processor lacks it.
FittedScanFunction fittedScanFunction(ScanKernel kernel);

void fittedScanScalar(const SampleTable &table, std::size_t begin, std::size_t end, const double *pixel,
                      double xx, PixelMatch &best);
void fittedScanSse2(const SampleTable &table, std::size_t begin, std::size_t end, const double *pixel,
                    double xx, PixelMatch &best);
void fittedScanAvx2(const SampleTable &table, std::size_t begin, std::size_t end, const double *pixel,
                    double xx, PixelMatch &best);

// The same for kPixelsPerPass pixels at once (energies xx[p]), each with its
// own best: the AVX2 kernel reads each entry's samples once for all of them;
// the others scan the pixels one after the other.
void fittedScanSixteen(ScanKernel kernel, const SampleTable &table, std::size_t begin, std::size_t end,
                       const double *const *pixels, const double *xx, PixelMatch *best);
