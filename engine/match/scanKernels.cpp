// SPDX-License-Identifier: MPL-2.0
#include "match/scanKernels.h"

#include "base/vocabulary.h"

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
                PixelMatch &best)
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
            if (sum > best.bestSum)
                break;
        }
        if (i == kSamples)
            best.offer(sum, e);
    }
}

#ifdef RELAXOGRAM_X86

// The accumulators are named variables, not an array: that keeps them in
// registers with every compiler. Each step adds one sample's squared
// differences for the sixteen entries of a group.
inline void addTermSse2(const double *column, double target, __m128d &s0, __m128d &s1,
                        __m128d &s2, __m128d &s3, __m128d &s4, __m128d &s5, __m128d &s6,
                        __m128d &s7)
{
    const __m128d p = _mm_set1_pd(target);
    const __m128d d0 = _mm_sub_pd(_mm_loadu_pd(column), p);
    const __m128d d1 = _mm_sub_pd(_mm_loadu_pd(column + 2), p);
    const __m128d d2 = _mm_sub_pd(_mm_loadu_pd(column + 4), p);
    const __m128d d3 = _mm_sub_pd(_mm_loadu_pd(column + 6), p);
    const __m128d d4 = _mm_sub_pd(_mm_loadu_pd(column + 8), p);
    const __m128d d5 = _mm_sub_pd(_mm_loadu_pd(column + 10), p);
    const __m128d d6 = _mm_sub_pd(_mm_loadu_pd(column + 12), p);
    const __m128d d7 = _mm_sub_pd(_mm_loadu_pd(column + 14), p);
    s0 = _mm_add_pd(s0, _mm_mul_pd(d0, d0));
    s1 = _mm_add_pd(s1, _mm_mul_pd(d1, d1));
    s2 = _mm_add_pd(s2, _mm_mul_pd(d2, d2));
    s3 = _mm_add_pd(s3, _mm_mul_pd(d3, d3));
    s4 = _mm_add_pd(s4, _mm_mul_pd(d4, d4));
    s5 = _mm_add_pd(s5, _mm_mul_pd(d5, d5));
    s6 = _mm_add_pd(s6, _mm_mul_pd(d6, d6));
    s7 = _mm_add_pd(s7, _mm_mul_pd(d7, d7));
}

void scanSse2(const SampleTable &table, std::size_t begin, std::size_t end, const double *pixel,
              PixelMatch &best)
{
    const double *column[kSamples];
    for (std::size_t i = 0; i < kSamples; ++i)
        column[i] = table.column(i);
    __m128d bound = _mm_set1_pd(best.bestSum);
    for (std::size_t base = begin; base < end; base += SampleTable::kGroup) {
        // The sums start at +0, as the plain sum does: +0 plus a square is
        // that square.
        __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0,
                s7 = s0;
        for (std::size_t i = 0; i < kTermsBeforeCheck; ++i)
            addTermSse2(column[i] + base, pixel[i], s0, s1, s2, s3, s4, s5, s6, s7);
        const __m128d alive = _mm_or_pd(
            _mm_or_pd(_mm_or_pd(_mm_cmple_pd(s0, bound), _mm_cmple_pd(s1, bound)),
                      _mm_or_pd(_mm_cmple_pd(s2, bound), _mm_cmple_pd(s3, bound))),
            _mm_or_pd(_mm_or_pd(_mm_cmple_pd(s4, bound), _mm_cmple_pd(s5, bound)),
                      _mm_or_pd(_mm_cmple_pd(s6, bound), _mm_cmple_pd(s7, bound))));
        if (_mm_movemask_pd(alive) == 0)
            continue;
        for (std::size_t i = kTermsBeforeCheck; i < kSamples; ++i)
            addTermSse2(column[i] + base, pixel[i], s0, s1, s2, s3, s4, s5, s6, s7);
        const unsigned mask = unsigned(_mm_movemask_pd(_mm_cmple_pd(s0, bound)))
                              | unsigned(_mm_movemask_pd(_mm_cmple_pd(s1, bound))) << 2
                              | unsigned(_mm_movemask_pd(_mm_cmple_pd(s2, bound))) << 4
                              | unsigned(_mm_movemask_pd(_mm_cmple_pd(s3, bound))) << 6
                              | unsigned(_mm_movemask_pd(_mm_cmple_pd(s4, bound))) << 8
                              | unsigned(_mm_movemask_pd(_mm_cmple_pd(s5, bound))) << 10
                              | unsigned(_mm_movemask_pd(_mm_cmple_pd(s6, bound))) << 12
                              | unsigned(_mm_movemask_pd(_mm_cmple_pd(s7, bound))) << 14;
        if (mask == 0)
            continue;
        alignas(16) double sums[SampleTable::kGroup];
        _mm_store_pd(sums, s0);
        _mm_store_pd(sums + 2, s1);
        _mm_store_pd(sums + 4, s2);
        _mm_store_pd(sums + 6, s3);
        _mm_store_pd(sums + 8, s4);
        _mm_store_pd(sums + 10, s5);
        _mm_store_pd(sums + 12, s6);
        _mm_store_pd(sums + 14, s7);
        offerLanes(sums, mask, base, best);
        bound = _mm_set1_pd(best.bestSum);
    }
}

__attribute__((target("avx2"), always_inline)) inline void
addTermAvx2(const double *column, double target, __m256d &s0, __m256d &s1, __m256d &s2,
            __m256d &s3)
{
    const __m256d p = _mm256_set1_pd(target);
    const __m256d d0 = _mm256_sub_pd(_mm256_loadu_pd(column), p);
    const __m256d d1 = _mm256_sub_pd(_mm256_loadu_pd(column + 4), p);
    const __m256d d2 = _mm256_sub_pd(_mm256_loadu_pd(column + 8), p);
    const __m256d d3 = _mm256_sub_pd(_mm256_loadu_pd(column + 12), p);
    s0 = _mm256_add_pd(s0, _mm256_mul_pd(d0, d0));
    s1 = _mm256_add_pd(s1, _mm256_mul_pd(d1, d1));
    s2 = _mm256_add_pd(s2, _mm256_mul_pd(d2, d2));
    s3 = _mm256_add_pd(s3, _mm256_mul_pd(d3, d3));
}

__attribute__((target("avx2"))) void scanAvx2(const SampleTable &table, std::size_t begin, std::size_t end,
                                              const double *pixel, PixelMatch &best)
{
    const double *column[kSamples];
    for (std::size_t i = 0; i < kSamples; ++i)
        column[i] = table.column(i);
    __m256d bound = _mm256_set1_pd(best.bestSum);
    for (std::size_t base = begin; base < end; base += SampleTable::kGroup) {
        __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
        for (std::size_t i = 0; i < kTermsBeforeCheck; ++i)
            addTermAvx2(column[i] + base, pixel[i], s0, s1, s2, s3);
        const __m256d alive = _mm256_or_pd(
            _mm256_or_pd(_mm256_cmp_pd(s0, bound, _CMP_LE_OQ), _mm256_cmp_pd(s1, bound, _CMP_LE_OQ)),
            _mm256_or_pd(_mm256_cmp_pd(s2, bound, _CMP_LE_OQ), _mm256_cmp_pd(s3, bound, _CMP_LE_OQ)));
        if (_mm256_movemask_pd(alive) == 0)
            continue;
        for (std::size_t i = kTermsBeforeCheck; i < kSamples; ++i)
            addTermAvx2(column[i] + base, pixel[i], s0, s1, s2, s3);
        const unsigned mask = unsigned(_mm256_movemask_pd(_mm256_cmp_pd(s0, bound, _CMP_LE_OQ)))
                              | unsigned(_mm256_movemask_pd(_mm256_cmp_pd(s1, bound, _CMP_LE_OQ))) << 4
                              | unsigned(_mm256_movemask_pd(_mm256_cmp_pd(s2, bound, _CMP_LE_OQ))) << 8
                              | unsigned(_mm256_movemask_pd(_mm256_cmp_pd(s3, bound, _CMP_LE_OQ))) << 12;
        if (mask == 0)
            continue;
        alignas(32) double sums[SampleTable::kGroup];
        _mm256_store_pd(sums, s0);
        _mm256_store_pd(sums + 4, s1);
        _mm256_store_pd(sums + 8, s2);
        _mm256_store_pd(sums + 12, s3);
        offerLanes(sums, mask, base, best);
        bound = _mm256_set1_pd(best.bestSum);
    }
}

// Sixteen pixels at a time, in the lanes of four vectors, and one entry after
// the other, its samples broadcast: the sixteen sums stay in registers for all
// eleven terms, which keeps both floating-point pipes busy; the entry is
// dropped after the first terms only when it is out of reach for all sixteen. Each lane still sums one entry's eleven terms in
// order, and sees the entries in order, so "not above the best" is the tie
// rule. The pixels' samples are read from a local copy, transposed.
__attribute__((target("avx2"), always_inline)) inline __m256d
squaredGap(__m256d entry, const double *pixels)
{
    const __m256d d = _mm256_sub_pd(entry, _mm256_load_pd(pixels));
    return _mm256_mul_pd(d, d);
}

// Adds term i for the sixteen pixels, whose samples `target` holds
// transposed. The empty statements keep one term after the other: g++ would
// otherwise take all the differences first and spill them.
__attribute__((target("avx2"), always_inline)) inline void
addTermSixteen(const double *sample, const double *target, std::size_t i, __m256d &a0, __m256d &a1,
               __m256d &a2, __m256d &a3)
{
    asm volatile("" : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3));
    __m256d x = _mm256_broadcast_sd(sample);
    asm volatile("" : "+x"(x));
    a0 = _mm256_add_pd(a0, squaredGap(x, target + 4 * i));
    a1 = _mm256_add_pd(a1, squaredGap(x, target + (kSamples + i) * 4));
    a2 = _mm256_add_pd(a2, squaredGap(x, target + (2 * kSamples + i) * 4));
    a3 = _mm256_add_pd(a3, squaredGap(x, target + (3 * kSamples + i) * 4));
}

// Whether any of the sixteen partial sums is at most its pixel's best sum.
__attribute__((target("avx2"), always_inline)) inline bool
anyWithin(__m256d a0, __m256d a1, __m256d a2, __m256d a3, __m256d b0, __m256d b1, __m256d b2, __m256d b3)
{
    const __m256d within = _mm256_or_pd(
        _mm256_or_pd(_mm256_cmp_pd(a0, b0, _CMP_LE_OQ), _mm256_cmp_pd(a1, b1, _CMP_LE_OQ)),
        _mm256_or_pd(_mm256_cmp_pd(a2, b2, _CMP_LE_OQ), _mm256_cmp_pd(a3, b3, _CMP_LE_OQ)));
    return _mm256_movemask_pd(within) != 0;
}

__attribute__((target("avx2"))) void scanAvx2Sixteen(const SampleTable &table, std::size_t begin,
                                                     std::size_t end, const double *const *pixels,
                                                     PixelMatch *best)
{
    const double *column[kSamples];
    for (std::size_t i = 0; i < kSamples; ++i)
        column[i] = table.column(i);
    // target[(r * kSamples + i) * 4 + lane]: sample i of pixel 4r + lane.
    alignas(32) double target[4 * kSamples * 4];
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t i = 0; i < kSamples; ++i)
            for (std::size_t lane = 0; lane < 4; ++lane)
                target[(r * kSamples + i) * 4 + lane] = pixels[4 * r + lane][i];
    alignas(32) double bound[16];
    for (std::size_t p = 0; p < 16; ++p)
        bound[p] = best[p].bestSum;
    __m256d b0 = _mm256_load_pd(bound), b1 = _mm256_load_pd(bound + 4),
            b2 = _mm256_load_pd(bound + 8), b3 = _mm256_load_pd(bound + 12);
    const double *const t0 = target;
    const double *const t1 = target + kSamples * 4;
    const double *const t2 = target + 2 * kSamples * 4;
    const double *const t3 = target + 3 * kSamples * 4;
    for (std::size_t e = begin; e < end; ++e) {
        __m256d x = _mm256_broadcast_sd(column[0] + e);
        __m256d a0 = squaredGap(x, t0), a1 = squaredGap(x, t1), a2 = squaredGap(x, t2),
                a3 = squaredGap(x, t3);
#pragma GCC unroll 4
        for (std::size_t i = 1; i < kTermsBeforeCheck; ++i)
            addTermSixteen(column[i] + e, target, i, a0, a1, a2, a3);
        // On a smooth dictionary most entries are already too far from all
        // sixteen pixels after the first terms: the rest can only add.
        if (!anyWithin(a0, a1, a2, a3, b0, b1, b2, b3))
            continue;
#pragma GCC unroll 10
        for (std::size_t i = kTermsBeforeCheck; i < kSamples; ++i)
            addTermSixteen(column[i] + e, target, i, a0, a1, a2, a3);
        if (!anyWithin(a0, a1, a2, a3, b0, b1, b2, b3))
            continue;
        // Some pixel's best changes: rare once the scan is under way.
        alignas(32) double sums[16];
        _mm256_store_pd(sums, a0);
        _mm256_store_pd(sums + 4, a1);
        _mm256_store_pd(sums + 8, a2);
        _mm256_store_pd(sums + 12, a3);
        for (std::size_t p = 0; p < 16; ++p)
            if (sums[p] <= bound[p]) {
                best[p].offer(sums[p], e);
                bound[p] = best[p].bestSum;
            }
        b0 = _mm256_load_pd(bound);
        b1 = _mm256_load_pd(bound + 4);
        b2 = _mm256_load_pd(bound + 8);
        b3 = _mm256_load_pd(bound + 12);
    }
}

// The same sixteen pixels in the lanes of two 512-bit vectors: half the
// instructions of the AVX2 kernel for the same terms, which a processor with
// full-width 512-bit pipes (AMD Zen 5, Intel's server cores) runs in about
// half the time. The arithmetic is the same, lane for lane.
__attribute__((target("avx512f"), always_inline)) inline __m512d
squaredGap512(__m512d entry, const double *pixels)
{
    const __m512d d = _mm512_sub_pd(entry, _mm512_load_pd(pixels));
    return _mm512_mul_pd(d, d);
}

__attribute__((target("avx512f"), always_inline)) inline void
addTermSixteen512(const double *sample, const double *target, std::size_t i, __m512d &a0, __m512d &a1)
{
    asm volatile("" : "+v"(a0), "+v"(a1));
    const __m512d x = _mm512_set1_pd(*sample);
    a0 = _mm512_add_pd(a0, squaredGap512(x, target + 8 * i));
    a1 = _mm512_add_pd(a1, squaredGap512(x, target + (kSamples + i) * 8));
}

__attribute__((target("avx512f"), always_inline)) inline bool
anyWithin512(__m512d a0, __m512d a1, __m512d b0, __m512d b1)
{
    return (_mm512_cmp_pd_mask(a0, b0, _CMP_LE_OQ) | _mm512_cmp_pd_mask(a1, b1, _CMP_LE_OQ)) != 0;
}

__attribute__((target("avx512f"))) void scanAvx512Sixteen(const SampleTable &table, std::size_t begin,
                                                         std::size_t end, const double *const *pixels,
                                                         PixelMatch *best)
{
    const double *column[kSamples];
    for (std::size_t i = 0; i < kSamples; ++i)
        column[i] = table.column(i);
    // target[(r * kSamples + i) * 8 + lane]: sample i of pixel 8r + lane.
    alignas(64) double target[2 * kSamples * 8];
    for (std::size_t r = 0; r < 2; ++r)
        for (std::size_t i = 0; i < kSamples; ++i)
            for (std::size_t lane = 0; lane < 8; ++lane)
                target[(r * kSamples + i) * 8 + lane] = pixels[8 * r + lane][i];
    alignas(64) double bound[16];
    for (std::size_t p = 0; p < 16; ++p)
        bound[p] = best[p].bestSum;
    __m512d b0 = _mm512_load_pd(bound), b1 = _mm512_load_pd(bound + 8);
    for (std::size_t e = begin; e < end; ++e) {
        const __m512d x = _mm512_set1_pd(column[0][e]);
        __m512d a0 = squaredGap512(x, target), a1 = squaredGap512(x, target + kSamples * 8);
#pragma GCC unroll 4
        for (std::size_t i = 1; i < kTermsBeforeCheck; ++i)
            addTermSixteen512(column[i] + e, target, i, a0, a1);
        if (!anyWithin512(a0, a1, b0, b1))
            continue;
#pragma GCC unroll 10
        for (std::size_t i = kTermsBeforeCheck; i < kSamples; ++i)
            addTermSixteen512(column[i] + e, target, i, a0, a1);
        if (!anyWithin512(a0, a1, b0, b1))
            continue;
        alignas(64) double sums[16];
        _mm512_store_pd(sums, a0);
        _mm512_store_pd(sums + 8, a1);
        for (std::size_t p = 0; p < 16; ++p)
            if (sums[p] <= bound[p]) {
                best[p].offer(sums[p], e);
                bound[p] = best[p].bestSum;
            }
        b0 = _mm512_load_pd(bound);
        b1 = _mm512_load_pd(bound + 8);
    }
}

bool scanKernelAvailable(ScanKernel kernel)
{
    switch (kernel) {
    case ScanKernel::Scalar:
    case ScanKernel::Sse2:
        return true;
    case ScanKernel::Avx2:
        return __builtin_cpu_supports("avx2");
    case ScanKernel::Avx512:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f");
    }
    return false;
}

#else  // no x86: the scalar kernel stands in for the others

void scanSse2(const SampleTable &table, std::size_t begin, std::size_t end, const double *pixel,
              PixelMatch &best)
{
    scanScalar(table, begin, end, pixel, best);
}

void scanAvx2(const SampleTable &table, std::size_t begin, std::size_t end, const double *pixel,
              PixelMatch &best)
{
    scanScalar(table, begin, end, pixel, best);
}

bool scanKernelAvailable(ScanKernel kernel) { return kernel == ScanKernel::Scalar; }

#endif

void scanSixteen(ScanKernel kernel, const SampleTable &table, std::size_t begin, std::size_t end,
                 const double *const *pixels, PixelMatch *best)
{
#ifdef RELAXOGRAM_X86
    if (kernel == ScanKernel::Avx512 && scanKernelAvailable(ScanKernel::Avx512)) {
        scanAvx512Sixteen(table, begin, end, pixels, best);
        return;
    }
    if ((kernel == ScanKernel::Avx2 || kernel == ScanKernel::Avx512) && scanKernelAvailable(ScanKernel::Avx2)) {
        scanAvx2Sixteen(table, begin, end, pixels, best);
        return;
    }
#endif
    const ScanFunction scan = scanFunction(kernel);
    for (std::size_t p = 0; p < kPixelsPerPass; ++p)
        scan(table, begin, end, pixels[p], best[p]);
}

ScanKernel bestScanKernel()
{
    if (scanKernelAvailable(ScanKernel::Avx512))
        return ScanKernel::Avx512;
    if (scanKernelAvailable(ScanKernel::Avx2))
        return ScanKernel::Avx2;
    if (scanKernelAvailable(ScanKernel::Sse2))
        return ScanKernel::Sse2;
    return ScanKernel::Scalar;
}

ScanFunction scanFunction(ScanKernel kernel)
{
    if (!scanKernelAvailable(kernel))
        kernel = bestScanKernel();
    switch (kernel) {
    case ScanKernel::Sse2:
        return scanSse2;
    case ScanKernel::Avx2:
    case ScanKernel::Avx512:  // one pixel at a time: the AVX2 scan
        return scanAvx2;
    case ScanKernel::Scalar:
        break;
    }
    return scanScalar;
}

const char *scanKernelName(ScanKernel kernel)
{
    switch (kernel) {
    case ScanKernel::Avx512:
        return "AVX-512";
    case ScanKernel::Sse2:
        return "SSE2";
    case ScanKernel::Avx2:
        return "AVX2";
    case ScanKernel::Scalar:
        break;
    }
    return "scalar";
}
