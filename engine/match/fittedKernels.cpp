// SPDX-License-Identifier: MPL-2.0
#include "match/fittedKernels.h"

#include "base/vocabulary.h"
#include "match/fittedMatch.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
// Computes, for one pixel or sixteen at once, the fitted key of each entry in a range and offers
// the candidates to the running best. The kernels differ in width but run the same arithmetic: dot
// products summed in sample order, then one division, product and subtraction, with entry energies
// read from the table. The vector kernels compare keys with the best so far and do scalar work
// only where some key is not above it. The two functions at the end pick a kernel that the
// processor can run, so callers need not test for it.
#define RELAXOGRAM_X86 1
#include <immintrin.h>
#endif

namespace {

// The lanes of the group at `base` that hold entries of the table.
unsigned realLanes(const SampleTable &table, std::size_t base)
{
    // Taking the minimum first keeps the unsigned subtraction from wrapping when base lies past
    // the last entry; left is then 0 and the mask empty. With 37 entries and base 32, left is 5
    // and the mask 31, so lanes 0 to 4 count.
    const std::size_t left = table.entries - std::min(table.entries, base);
    return left >= SampleTable::kGroup ? (1u << SampleTable::kGroup) - 1 : (1u << left) - 1;
}

}  // namespace

// Plain form of the scan: it goes through the same fittedKey as the reference search, with the
// energy looked up instead of summed again, so its keys agree bit for bit.
void fittedScanScalar(const SampleTable &table, std::size_t begin, std::size_t end, const double *pixel,
                      double xx, PixelMatch &best)
{
    const double *column[kSamples];
    for (std::size_t i = 0; i < kSamples; ++i)
        column[i] = table.column(i);
    const double *energies = table.energies.get();
    // Clamping to the table's entries keeps the padding out, since end is a multiple of the group
    // size and may lie beyond them.
    for (std::size_t e = begin; e < std::min(end, table.entries); ++e) {
        double xd = 0.0;
        for (std::size_t i = 0; i < kSamples; ++i)
            xd += pixel[i] * column[i][e];
        best.offer(fittedKey(xx, xd, energies[e]), e);
    }
}

#ifdef RELAXOGRAM_X86

namespace {

// The keys of two entries from their dot products and energies, as
// fittedKey takes them: m is xd / dd where both are above zero, else +0.
inline __m128d keysSse2(__m128d xd, __m128d dd, __m128d xx)
{
    const __m128d zero = _mm_setzero_pd();
    // Both comparisons are false for a NaN, as in the scalar test, so such a lane gets m = 0.
    const __m128d fits = _mm_and_pd(_mm_cmpgt_pd(xd, zero), _mm_cmpgt_pd(dd, zero));
    // The division runs in every lane, also where dd is zero; the AND then clears the bits of the
    // unfit lanes, turning an infinity or NaN quotient into +0 without a branch.
    const __m128d m = _mm_and_pd(fits, _mm_div_pd(xd, dd));
    // With xx 25, xd 20 and dd 16, m is 1.25 and the key 25 - 25 = 0; with xd -20, m is 0 and the
    // key stays 25.
    return _mm_sub_pd(xx, _mm_mul_pd(m, xd));
}

// One sample's products added to the dot products of a group's sixteen entries.
inline void addProductsSse2(const double *column, double target, __m128d &s0, __m128d &s1, __m128d &s2,
                            __m128d &s3, __m128d &s4, __m128d &s5, __m128d &s6, __m128d &s7)
{
    const __m128d p = _mm_set1_pd(target);
    // Multiply and add stay two operations, each rounded, as in the scalar sum; a fused one would
    // round once and could change the last bit, and with it a tie.
    s0 = _mm_add_pd(s0, _mm_mul_pd(p, _mm_loadu_pd(column)));
    s1 = _mm_add_pd(s1, _mm_mul_pd(p, _mm_loadu_pd(column + 2)));
    s2 = _mm_add_pd(s2, _mm_mul_pd(p, _mm_loadu_pd(column + 4)));
    s3 = _mm_add_pd(s3, _mm_mul_pd(p, _mm_loadu_pd(column + 6)));
    s4 = _mm_add_pd(s4, _mm_mul_pd(p, _mm_loadu_pd(column + 8)));
    s5 = _mm_add_pd(s5, _mm_mul_pd(p, _mm_loadu_pd(column + 10)));
    s6 = _mm_add_pd(s6, _mm_mul_pd(p, _mm_loadu_pd(column + 12)));
    s7 = _mm_add_pd(s7, _mm_mul_pd(p, _mm_loadu_pd(column + 14)));
}

}  // namespace

// Takes the entries a group at a time, eight vectors of two. Whole groups are loaded even at the
// table's end, so columns and energies must be padded to a multiple of kGroup.
void fittedScanSse2(const SampleTable &table, std::size_t begin, std::size_t end, const double *pixel,
                    double xx, PixelMatch &best)
{
    const double *column[kSamples];
    for (std::size_t i = 0; i < kSamples; ++i)
        column[i] = table.column(i);
    const double *energies = table.energies.get();
    const __m128d vxx = _mm_set1_pd(xx);
    __m128d bound = _mm_set1_pd(best.bestSum);
    for (std::size_t base = begin; base < end; base += SampleTable::kGroup) {
        // From +0, as the plain dot product.
        __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
        // Samples form the loop and entries the lanes, so each lane adds its own entry's products
        // in sample order and no sum across lanes, which would round differently, is needed.
        for (std::size_t i = 0; i < kSamples; ++i)
            addProductsSse2(column[i] + base, pixel[i], s0, s1, s2, s3, s4, s5, s6, s7);
        const double *dd = energies + base;
        alignas(16) double keys[SampleTable::kGroup];
        _mm_store_pd(keys, keysSse2(s0, _mm_loadu_pd(dd), vxx));
        _mm_store_pd(keys + 2, keysSse2(s1, _mm_loadu_pd(dd + 2), vxx));
        _mm_store_pd(keys + 4, keysSse2(s2, _mm_loadu_pd(dd + 4), vxx));
        _mm_store_pd(keys + 6, keysSse2(s3, _mm_loadu_pd(dd + 6), vxx));
        _mm_store_pd(keys + 8, keysSse2(s4, _mm_loadu_pd(dd + 8), vxx));
        _mm_store_pd(keys + 10, keysSse2(s5, _mm_loadu_pd(dd + 10), vxx));
        _mm_store_pd(keys + 12, keysSse2(s6, _mm_loadu_pd(dd + 12), vxx));
        _mm_store_pd(keys + 14, keysSse2(s7, _mm_loadu_pd(dd + 14), vxx));
        unsigned mask = 0;
        // Two bits per vector, shifted to the entry's place in the group: j = 6 fills bits 6 and
        // 7. "Less or equal" lets ties through, because an equal key of a later entry wins, and is
        // false for a NaN key.
        for (std::size_t j = 0; j < SampleTable::kGroup; j += 2)
            mask |= unsigned(_mm_movemask_pd(_mm_cmple_pd(_mm_load_pd(keys + j), bound))) << j;
        // Padding lanes can yield keys that look good, so they are dropped before anything is
        // offered.
        mask &= realLanes(table, base);
        if (mask == 0)
            continue;
        // The mask was made with the bound from before this group, so more than one lane may pass:
        // with bound 5, keys 3 and 4 both do. The offers settle which one stays.
        offerLanes(keys, mask, base, best);
        bound = _mm_set1_pd(best.bestSum);
    }
}

namespace {

// The attribute enables AVX2 for this function alone, so the rest of the file can run on
// processors without it. It asks for avx2 and not fma, in keeping with the separately rounded
// operations.
__attribute__((target("avx2"), always_inline)) inline __m256d keysAvx2(__m256d xd, __m256d dd, __m256d xx)
{
    const __m256d zero = _mm256_setzero_pd();
    const __m256d fits = _mm256_and_pd(_mm256_cmp_pd(xd, zero, _CMP_GT_OQ),
                                       _mm256_cmp_pd(dd, zero, _CMP_GT_OQ));
    const __m256d m = _mm256_and_pd(fits, _mm256_div_pd(xd, dd));
    return _mm256_sub_pd(xx, _mm256_mul_pd(m, xd));
}

__attribute__((target("avx2"), always_inline)) inline void
addProductsAvx2(const double *column, double target, __m256d &s0, __m256d &s1, __m256d &s2, __m256d &s3)
{
    const __m256d p = _mm256_set1_pd(target);
    s0 = _mm256_add_pd(s0, _mm256_mul_pd(p, _mm256_loadu_pd(column)));
    s1 = _mm256_add_pd(s1, _mm256_mul_pd(p, _mm256_loadu_pd(column + 4)));
    s2 = _mm256_add_pd(s2, _mm256_mul_pd(p, _mm256_loadu_pd(column + 8)));
    s3 = _mm256_add_pd(s3, _mm256_mul_pd(p, _mm256_loadu_pd(column + 12)));
}

}  // namespace

// Must run only where the processor has AVX2; fittedScanFunction sees to that for its callers.
__attribute__((target("avx2"))) void fittedScanAvx2(const SampleTable &table, std::size_t begin,
                                                    std::size_t end, const double *pixel, double xx,
                                                    PixelMatch &best)
{
    const double *column[kSamples];
    for (std::size_t i = 0; i < kSamples; ++i)
        column[i] = table.column(i);
    const double *energies = table.energies.get();
    const __m256d vxx = _mm256_set1_pd(xx);
    __m256d bound = _mm256_set1_pd(best.bestSum);
    for (std::size_t base = begin; base < end; base += SampleTable::kGroup) {
        __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
        for (std::size_t i = 0; i < kSamples; ++i)
            addProductsAvx2(column[i] + base, pixel[i], s0, s1, s2, s3);
        const double *dd = energies + base;
        const __m256d k0 = keysAvx2(s0, _mm256_loadu_pd(dd), vxx);
        const __m256d k1 = keysAvx2(s1, _mm256_loadu_pd(dd + 4), vxx);
        const __m256d k2 = keysAvx2(s2, _mm256_loadu_pd(dd + 8), vxx);
        const __m256d k3 = keysAvx2(s3, _mm256_loadu_pd(dd + 12), vxx);
        // Each comparison gives four bits, placed at 0, 4, 8 and 12, so bit j stands for entry
        // base + j.
        unsigned mask = unsigned(_mm256_movemask_pd(_mm256_cmp_pd(k0, bound, _CMP_LE_OQ)))
                        | unsigned(_mm256_movemask_pd(_mm256_cmp_pd(k1, bound, _CMP_LE_OQ))) << 4
                        | unsigned(_mm256_movemask_pd(_mm256_cmp_pd(k2, bound, _CMP_LE_OQ))) << 8
                        | unsigned(_mm256_movemask_pd(_mm256_cmp_pd(k3, bound, _CMP_LE_OQ))) << 12;
        mask &= realLanes(table, base);
        if (mask == 0)
            continue;
        // Keys go to memory only for groups that hold a candidate; the others end at the mask
        // test.
        alignas(32) double keys[SampleTable::kGroup];
        _mm256_store_pd(keys, k0);
        _mm256_store_pd(keys + 4, k1);
        _mm256_store_pd(keys + 8, k2);
        _mm256_store_pd(keys + 12, k3);
        offerLanes(keys, mask, base, best);
        bound = _mm256_set1_pd(best.bestSum);
    }
}

namespace {

// Adds sample i's products for the sixteen pixels, whose samples `target`
// holds transposed; the empty statements keep one term after the other, as
// in the exact kernel.
__attribute__((target("avx2"), always_inline)) inline void
addProductsSixteen(const double *sample, const double *target, std::size_t i, __m256d &a0, __m256d &a1,
                   __m256d &a2, __m256d &a3)
{
    asm volatile("" : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3));
    __m256d x = _mm256_broadcast_sd(sample);
    asm volatile("" : "+x"(x));
    // The rows of target lie kSamples vectors apart, one row for every four pixels, so the same i
    // picks the same sample in all four loads.
    a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_load_pd(target + 4 * i), x));
    a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_load_pd(target + (kSamples + i) * 4), x));
    a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_load_pd(target + (2 * kSamples + i) * 4), x));
    a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_load_pd(target + (3 * kSamples + i) * 4), x));
}

// Sixteen pixels in the lanes of four vectors, one entry after the other,
// its samples broadcast; each lane sums one pixel's products in sample order
// and sees the entries in order, so "not above the best" is the tie rule.
__attribute__((target("avx2"))) void fittedScanAvx2Sixteen(const SampleTable &table, std::size_t begin,
                                                           std::size_t end, const double *const *pixels,
                                                           const double *xx, PixelMatch *best)
{
    const double *column[kSamples];
    for (std::size_t i = 0; i < kSamples; ++i)
        column[i] = table.column(i);
    const double *energies = table.energies.get();
    // target[(r * kSamples + i) * 4 + lane]: sample i of pixel 4r + lane.
    alignas(32) double target[4 * kSamples * 4];
    // Pixel 6 is row 1, lane 2; its sample 3 lands at (1 * 11 + 3) * 4 + 2 = 58.
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t i = 0; i < kSamples; ++i)
            for (std::size_t lane = 0; lane < 4; ++lane)
                target[(r * kSamples + i) * 4 + lane] = pixels[4 * r + lane][i];
    const __m256d x0 = _mm256_loadu_pd(xx), x1 = _mm256_loadu_pd(xx + 4), x2 = _mm256_loadu_pd(xx + 8),
                  x3 = _mm256_loadu_pd(xx + 12);
    // A packed copy of the sixteen bestSum values, which lie apart in the PixelMatch array and
    // cannot be loaded as vectors. It has to change whenever best does.
    alignas(32) double bound[16];
    for (std::size_t p = 0; p < 16; ++p)
        bound[p] = best[p].bestSum;
    __m256d b0 = _mm256_load_pd(bound), b1 = _mm256_load_pd(bound + 4), b2 = _mm256_load_pd(bound + 8),
            b3 = _mm256_load_pd(bound + 12);
    // Entries are taken singly here, so stopping at the last real one replaces the lane mask of
    // the group kernels.
    const std::size_t last = std::min(end, table.entries);
    for (std::size_t e = begin; e < last; ++e) {
        __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
#pragma GCC unroll 11
        for (std::size_t i = 0; i < kSamples; ++i)
            addProductsSixteen(column[i] + e, target, i, a0, a1, a2, a3);
        const __m256d dd = _mm256_broadcast_sd(energies + e);
        const __m256d k0 = keysAvx2(a0, dd, x0), k1 = keysAvx2(a1, dd, x1), k2 = keysAvx2(a2, dd, x2),
                      k3 = keysAvx2(a3, dd, x3);
        // The four comparisons are merged so that one test and branch per entry covers all sixteen
        // pixels.
        const __m256d within = _mm256_or_pd(
            _mm256_or_pd(_mm256_cmp_pd(k0, b0, _CMP_LE_OQ), _mm256_cmp_pd(k1, b1, _CMP_LE_OQ)),
            _mm256_or_pd(_mm256_cmp_pd(k2, b2, _CMP_LE_OQ), _mm256_cmp_pd(k3, b3, _CMP_LE_OQ)));
        if (_mm256_movemask_pd(within) == 0)
            continue;
        // Some pixel's best changes: rare once the scan is under way.
        alignas(32) double keys[16];
        _mm256_store_pd(keys, k0);
        _mm256_store_pd(keys + 4, k1);
        _mm256_store_pd(keys + 8, k2);
        _mm256_store_pd(keys + 12, k3);
        for (std::size_t p = 0; p < 16; ++p)
            if (keys[p] <= bound[p]) {
                best[p].offer(keys[p], e);
                // Offering and refreshing go together; the reloads below then carry the new bounds
                // to the next entry.
                bound[p] = best[p].bestSum;
            }
        b0 = _mm256_load_pd(bound);
        b1 = _mm256_load_pd(bound + 4);
        b2 = _mm256_load_pd(bound + 8);
        b3 = _mm256_load_pd(bound + 12);
    }
}

}  // namespace

#else  // no x86: the scalar kernel stands in for the others

void fittedScanSse2(const SampleTable &table, std::size_t begin, std::size_t end, const double *pixel,
                    double xx, PixelMatch &best)
{
    fittedScanScalar(table, begin, end, pixel, xx, best);
}

void fittedScanAvx2(const SampleTable &table, std::size_t begin, std::size_t end, const double *pixel,
                    double xx, PixelMatch &best)
{
    fittedScanScalar(table, begin, end, pixel, xx, best);
}

#endif

FittedScanFunction fittedScanFunction(ScanKernel kernel)
{
    // Replacing an unavailable kernel here keeps the returned pointer from leading to instructions
    // the processor lacks.
    if (!scanKernelAvailable(kernel))
        kernel = bestScanKernel();
    switch (kernel) {
    case ScanKernel::Sse2: return fittedScanSse2;
    case ScanKernel::Avx2:
    case ScanKernel::Avx512: return fittedScanAvx2;  // no 512-bit kernel for M0 fitted
    case ScanKernel::Scalar: break;
    }
    return fittedScanScalar;
}

void fittedScanSixteen(ScanKernel kernel, const SampleTable &table, std::size_t begin, std::size_t end,
                       const double *const *pixels, const double *xx, PixelMatch *best)
{
#ifdef RELAXOGRAM_X86
    // This path calls the AVX2 kernel directly, so it makes its own availability check. The kernel
    // handles exactly sixteen pixels, which kPixelsPerPass must equal.
    if ((kernel == ScanKernel::Avx2 || kernel == ScanKernel::Avx512) && scanKernelAvailable(ScanKernel::Avx2)) {
        fittedScanAvx2Sixteen(table, begin, end, pixels, xx, best);
        return;
    }
#endif
    const FittedScanFunction scan = fittedScanFunction(kernel);
    // Each pixel has its own best, so scanning them in turn gives what the joint pass gives.
    for (std::size_t p = 0; p < kPixelsPerPass; ++p)
        scan(table, begin, end, pixels[p], xx[p], best[p]);
}
