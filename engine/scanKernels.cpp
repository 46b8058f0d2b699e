/*
 * Scans a range of the sample table for the entry with the smallest sum of squared differences
 * from a pixel, one entry at a time or in groups of SSE2 or AVX2 vectors. Each scan continues from
 * the best candidate passed in and gives up on entries whose partial sum already exceeds it, so a
 * good candidate from an earlier range makes later ones cheaper. The vector loops add the terms in
 * the scalar loop's order and offer the surviving lanes by rising entry. Callers get a loop
 * through scanFunction, which replaces a kernel the machine cannot run.
 */
#include "scanKernels.h"

#include "recordLayout.h"

#if defined(__x86_64__) || defined(__i386__)
#define RELAXOGRAM_X86 1
#include <immintrin.h>
#endif

namespace {

// The first terms of a group are summed, then the group is dropped when every
// partial sum already exceeds the best: the rest can only add to them.
constexpr std::size_t kTermsBeforeCheck = 3;

}  // namespace

void scanScalar(const SampleTable &table, std::size_t begin, std::size_t end, const double *pixel,
                MatchCandidate &best)
{
    const double *column[kSamples];
    for (std::size_t i = 0; i < kSamples; ++i)
        column[i] = table.column(i);
    for (std::size_t e = begin; e < end; ++e) {
        double sum = 0.0;
        std::size_t i = 0;
        for (; i < kSamples; ++i) {
            const double d = column[i][e] - pixel[i];
            sum += d * d;
            // Strictly greater, so a sum equal to the best runs to the end and offer settles the
            // tie.
            if (sum > best.sum)
                break;
        }
        if (i == kSamples)
            best.offer(sum, e);
    }
}

#ifdef RELAXOGRAM_X86

namespace {

// Offers the group's sums whose lanes passed, in entry order.
void offerLanes(const double *sums, unsigned mask, std::size_t base, MatchCandidate &best)
{
    // Bit j stands for entry base + j: mask 0b101 at base 32 offers entries 32 and 34.
    for (unsigned j = 0; mask != 0; ++j, mask >>= 1)
        if (mask & 1u)
            best.offer(sums[j], base + j);
}

}  // namespace

// Groups are read whole, even when end falls inside one: from 0 to 20 the rows 0 to 31 are loaded
// and may be offered. So begin belongs on a group boundary, and end on one too unless it is the
// table's last entry, after which only padding follows.
void scanSse2(const SampleTable &table, std::size_t begin, std::size_t end, const double *pixel,
              MatchCandidate &best)
{
    constexpr int kVectors = SampleTable::kGroup / 2;
    const double *column[kSamples];
    __m128d target[kSamples];
    for (std::size_t i = 0; i < kSamples; ++i) {
        column[i] = table.column(i);
        target[i] = _mm_set1_pd(pixel[i]);
    }
    // A copy of best.sum in both lanes; it has to be renewed whenever best changes.
    __m128d bound = _mm_set1_pd(best.sum);
    for (std::size_t base = begin; base < end; base += SampleTable::kGroup) {
        __m128d sum[kVectors];
        for (int v = 0; v < kVectors; ++v) {
            const __m128d d = _mm_sub_pd(_mm_loadu_pd(column[0] + base + 2 * v), target[0]);
            sum[v] = _mm_mul_pd(d, d);
        }
        for (std::size_t i = 1; i < kTermsBeforeCheck; ++i)
            for (int v = 0; v < kVectors; ++v) {
                const __m128d d = _mm_sub_pd(_mm_loadu_pd(column[i] + base + 2 * v), target[i]);
                sum[v] = _mm_add_pd(sum[v], _mm_mul_pd(d, d));
            }
        // Less or equal keeps ties alive. One surviving lane keeps the whole group, and a NaN sum
        // compares false.
        __m128d alive = _mm_cmple_pd(sum[0], bound);
        for (int v = 1; v < kVectors; ++v)
            alive = _mm_or_pd(alive, _mm_cmple_pd(sum[v], bound));
        if (_mm_movemask_pd(alive) == 0)
            continue;
        for (std::size_t i = kTermsBeforeCheck; i < kSamples; ++i)
            for (int v = 0; v < kVectors; ++v) {
                const __m128d d = _mm_sub_pd(_mm_loadu_pd(column[i] + base + 2 * v), target[i]);
                sum[v] = _mm_add_pd(sum[v], _mm_mul_pd(d, d));
            }
        unsigned mask = 0;
        // Each vector yields two bits, so the lanes of vector 3 land in bits 6 and 7.
        for (int v = 0; v < kVectors; ++v)
            mask |= unsigned(_mm_movemask_pd(_mm_cmple_pd(sum[v], bound))) << (2 * v);
        if (mask == 0)
            continue;
        // _mm_store_pd requires 16-byte alignment.
        alignas(16) double sums[SampleTable::kGroup];
        for (int v = 0; v < kVectors; ++v)
            _mm_store_pd(sums + 2 * v, sum[v]);
        // The mask was taken against the bound from before this group, so an earlier lane may
        // already have bettered a later one; offer compares them one by one.
        offerLanes(sums, mask, base, best);
        bound = _mm_set1_pd(best.sum);
    }
}

// The attribute allows AVX2 instructions in this function alone, so the rest of the file still
// runs on older CPUs. Calling it where scanKernelAvailable denies AVX2 would stop on an illegal
// instruction. The range rules are those of scanSse2.
__attribute__((target("avx2"))) void scanAvx2(const SampleTable &table, std::size_t begin,
                                              std::size_t end, const double *pixel,
                                              MatchCandidate &best)
{
    constexpr int kVectors = SampleTable::kGroup / 4;
    const double *column[kSamples];
    for (std::size_t i = 0; i < kSamples; ++i)
        column[i] = table.column(i);
    __m256d bound = _mm256_set1_pd(best.sum);
    for (std::size_t base = begin; base < end; base += SampleTable::kGroup) {
        __m256d sum[kVectors];
        {
            const __m256d p = _mm256_set1_pd(pixel[0]);
            for (int v = 0; v < kVectors; ++v) {
                // Unaligned loads, because a vector of doubles promises no 32-byte alignment for
                // its columns.
                const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(column[0] + base + 4 * v), p);
                sum[v] = _mm256_mul_pd(d, d);
            }
        }
        for (std::size_t i = 1; i < kTermsBeforeCheck; ++i) {
            const __m256d p = _mm256_set1_pd(pixel[i]);
            for (int v = 0; v < kVectors; ++v) {
                const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(column[i] + base + 4 * v), p);
                sum[v] = _mm256_add_pd(sum[v], _mm256_mul_pd(d, d));
            }
        }
        __m256d alive = _mm256_cmp_pd(sum[0], bound, _CMP_LE_OQ);
        for (int v = 1; v < kVectors; ++v)
            alive = _mm256_or_pd(alive, _mm256_cmp_pd(sum[v], bound, _CMP_LE_OQ));
        if (_mm256_movemask_pd(alive) == 0)
            continue;
        for (std::size_t i = kTermsBeforeCheck; i < kSamples; ++i) {
            const __m256d p = _mm256_set1_pd(pixel[i]);
            for (int v = 0; v < kVectors; ++v) {
                const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(column[i] + base + 4 * v), p);
                sum[v] = _mm256_add_pd(sum[v], _mm256_mul_pd(d, d));
            }
        }
        unsigned mask = 0;
        // Four bits per vector here: vector 3 fills bits 12 to 15.
        for (int v = 0; v < kVectors; ++v)
            mask |= unsigned(_mm256_movemask_pd(_mm256_cmp_pd(sum[v], bound, _CMP_LE_OQ))) << (4 * v);
        if (mask == 0)
            continue;
        alignas(32) double sums[SampleTable::kGroup];
        for (int v = 0; v < kVectors; ++v)
            _mm256_store_pd(sums + 4 * v, sum[v]);
        offerLanes(sums, mask, base, best);
        // With a stale bound the following groups would be dropped less often.
        bound = _mm256_set1_pd(best.sum);
    }
}

bool scanKernelAvailable(ScanKernel kernel)
{
    switch (kernel) {
    case ScanKernel::Scalar:
    case ScanKernel::Sse2:
        return true;
    // Asked of the CPU at run time, since the build itself does not require AVX2.
    case ScanKernel::Avx2:
        return __builtin_cpu_supports("avx2");
    }
    return false;
}

#else  // no x86: the scalar kernel stands in for the others

void scanSse2(const SampleTable &table, std::size_t begin, std::size_t end, const double *pixel,
              MatchCandidate &best)
{
    scanScalar(table, begin, end, pixel, best);
}

void scanAvx2(const SampleTable &table, std::size_t begin, std::size_t end, const double *pixel,
              MatchCandidate &best)
{
    scanScalar(table, begin, end, pixel, best);
}

// Denying the vector kernels makes bestScanKernel settle on Scalar, so scanFunction returns
// scanScalar directly instead of a forwarder.
bool scanKernelAvailable(ScanKernel kernel) { return kernel == ScanKernel::Scalar; }

#endif

// Tries the widest vectors first; the order of the tests is the preference.
ScanKernel bestScanKernel()
{
    if (scanKernelAvailable(ScanKernel::Avx2))
        return ScanKernel::Avx2;
    if (scanKernelAvailable(ScanKernel::Sse2))
        return ScanKernel::Sse2;
    return ScanKernel::Scalar;
}

ScanFunction scanFunction(ScanKernel kernel)
{
    // The replacement is silent, so a caller that reports which kernel runs has to ask
    // scanKernelAvailable first.
    if (!scanKernelAvailable(kernel))
        kernel = bestScanKernel();
    switch (kernel) {
    case ScanKernel::Sse2:
        return scanSse2;
    case ScanKernel::Avx2:
        return scanAvx2;
    case ScanKernel::Scalar:
        break;
    }
    return scanScalar;
}

const char *scanKernelName(ScanKernel kernel)
{
    switch (kernel) {
    case ScanKernel::Sse2:
        return "SSE2";
    case ScanKernel::Avx2:
        return "AVX2";
    case ScanKernel::Scalar:
        break;
    }
    return "scalar";
}
