// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "match/pixelMatch.h"
#include "match/sampleTable.h"

#include <cstddef>

// Brute-force scans of the entries [begin, end) of a sample table for one
// pixel, all with the same result: the in-order sum of each entry, in double,
// decided against best with the tie rule of PixelMatch::takes. The scan goes in
// entry order, so "equal and later" is "equal". begin and end are multiples of
// SampleTable::kGroup; the pixel's samples must be finite and the table free of
// NaN, so that no sum is NaN.
// Avx512 scans sixteen pixels at once in 512-bit vectors and one pixel as
// Avx2 does.
enum class ScanKernel { Scalar, Sse2, Avx2, Avx512 };

using ScanFunction = void (*)(const SampleTable &table, std::size_t begin, std::size_t end,
                              const double *pixel, PixelMatch &best);

bool scanKernelAvailable(ScanKernel kernel);
// The fastest kernel this processor runs.
ScanKernel bestScanKernel();
// The kernel asked for, or the best available one when this processor lacks it.
ScanFunction scanFunction(ScanKernel kernel);
const char *scanKernelName(ScanKernel kernel);

void scanScalar(const SampleTable &table, std::size_t begin, std::size_t end, const double *pixel,
                PixelMatch &best);
void scanSse2(const SampleTable &table, std::size_t begin, std::size_t end, const double *pixel,
              PixelMatch &best);
void scanAvx2(const SampleTable &table, std::size_t begin, std::size_t end, const double *pixel,
              PixelMatch &best);

// The same scan for kPixelsPerPass pixels at once, each with its own best:
// the AVX2 kernel reads each entry's samples once for all of them and keeps
// their sums in registers; the others scan the pixels one after the other.
constexpr std::size_t kPixelsPerPass = 16;
void scanSixteen(ScanKernel kernel, const SampleTable &table, std::size_t begin, std::size_t end,
                 const double *const *pixels, PixelMatch *best);
