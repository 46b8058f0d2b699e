// SPDX-License-Identifier: MPL-2.0
#include "import/intensityScale.h"

#include "base/vocabulary.h"
#include "base/workerPool.h"
#include "base/workerThreads.h"
#include "import/messageText.h"
#include "match/dictionaryMatcher.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Bounds the cost: the search calls misfit 39 times, so it makes at most 39,000 matches.
constexpr std::size_t kFitPixels = 1000;

std::string number(double v) { return numberText(v); }

// The samples of up to kFitPixels pixels with signal, spread evenly over the mask.
std::vector<double> fitPixels(const SampleStack &stack, const std::vector<std::size_t> &voxels)
{
    // Rounded up so that the limit holds: 2500 voxels give a step of 3 and 834 pixels, where a
    // step of 2 would give 1250.
    const std::size_t step = (voxels.size() + kFitPixels - 1) / kFitPixels;
    std::vector<double> samples;
    for (std::size_t n = 0; n < voxels.size(); n += step)
        for (int s = 0; s < kSampleCount; ++s)
            samples.push_back(stack.at(s, voxels[n]));
    return samples;
}

// How badly the dictionary describes the pixels at a factor: the mean over
// the pixels of best sum over energy, each capped at 1, so that every pixel
// counts (the scale must suit most of the tissue) and none counts for more
// than one that the dictionary misses entirely.
// The pixels are matched on the pool's threads, their shares summed in
// pixel order: the same factor whatever the threads. A pixel's best sum at
// M0 level m is m^2 times that of the pixel over m against the curves at M0 1.
double misfit(const DictionaryMatcher &matcher, const std::vector<double> &levels, const std::vector<double> &samples,
              double factor, WorkerPool &pool)
{
    const std::size_t pixels = samples.size() / kSampleCount;
    std::vector<double> shares(pixels);
    pool.forEachSlice(pool.partsFor(pixels, 16), pixels, [&](std::size_t, std::size_t from, std::size_t to) {
        double scaled[kSampleCount];
        for (std::size_t p = from; p < to; ++p) {
            double energy = 0.0;
            for (int s = 0; s < kSampleCount; ++s) {
                const double v = samples[p * kSampleCount + std::size_t(s)] * factor;
                energy += v * v;
            }
            double best = INFINITY;
            for (double m0 : levels) {
                for (int s = 0; s < kSampleCount; ++s)
                    scaled[s] = samples[p * kSampleCount + std::size_t(s)] * factor / m0;
                best = std::min(best, m0 * m0 * matcher.match(scaled).bestSum);
            }
            const double share = best / energy;
            shares[p] = share < 1.0 ? share : 1.0;  // NaN counts as a miss
        }
    });
    double total = 0.0;
    for (double share : shares)
        total += share;
    return total / double(pixels);
}

// Each pixel's share of its energy left in its best sum against the curves
// at M0 1, at each of the factors: pixel after pixel, factor after factor.
std::vector<double> sharesAtOne(const DictionaryMatcher &matcher, const std::vector<double> &samples,
                                const std::vector<double> &factors, WorkerPool &pool)
{
    const std::size_t pixels = samples.size() / kSampleCount;
    std::vector<double> shares(pixels * factors.size());
    pool.forEachSlice(pool.partsFor(pixels, 4), pixels, [&](std::size_t, std::size_t from, std::size_t to) {
        double scaled[kSampleCount];
        for (std::size_t p = from; p < to; ++p)
            for (std::size_t f = 0; f < factors.size(); ++f) {
                double energy = 0.0;
                for (int s = 0; s < kSampleCount; ++s) {
                    scaled[s] = samples[p * kSampleCount + std::size_t(s)] * factors[f];
                    energy += scaled[s] * scaled[s];
                }
                shares[p * factors.size() + f] = matcher.match(scaled).bestSum / energy;
            }
    });
    return shares;
}

// The signal norm of each pixel inside the mask that has a finite, nonzero
// one, with the voxel it belongs to.
void pixelSignalNorms(const SampleStack &stack, const VoxelMask &mask, std::vector<double> &norms,
                      std::vector<std::size_t> &voxels)
{
    for (std::size_t v = 0; v < stack.grid.voxels(); ++v) {
        if (!mask[v])
            continue;
        double sum = 0.0;
        for (int s = 0; s < kSampleCount; ++s)
            sum += stack.at(s, v) * stack.at(s, v);
        if (sum > 0.0 && std::isfinite(sum)) {
            norms.push_back(std::sqrt(sum));
            voxels.push_back(v);
        }
    }
}

// The norm of every curve with signal at every M0 level of the dictionary.
std::vector<double> curveSignalNorms(const DictionaryCurves &folded)
{
    const NumberSequence &dictionary = folded.curves;
    std::vector<double> norms;
    for (std::size_t e = 0; e + kEntrySize <= dictionary.size(); e += kEntrySize) {
        double sum = 0.0;
        for (std::size_t s = 0; s < kSamples; ++s)
            sum += dictionary[e + s] * dictionary[e + s];
        if (sum > 0.0 && std::isfinite(sum))
            for (double m0 : folded.levels)
                norms.push_back(std::sqrt(sum) * m0);
    }
    return norms;
}

// Eighths of an octave over two octaves each way of the guess, on a quarter
// of the pixels. The factor over each M0 level is taken to the nearest
// eighth, so that each pixel is matched once per eighth.
double coarseFactor(const DictionaryMatcher &matcher, const std::vector<double> &levels,
                    const std::vector<double> &samples, double guess, WorkerPool &pool)
{
    std::vector<double> few;
    for (std::size_t p = 0; p * kSampleCount < samples.size(); p += 4)
        few.insert(few.end(), samples.begin() + std::ptrdiff_t(p * kSampleCount),
                   samples.begin() + std::ptrdiff_t((p + 1) * kSampleCount));
    std::vector<int> levelSteps;  // a level as eighths of an octave
    for (double m0 : levels)
        levelSteps.push_back(int(std::lround(8.0 * std::log2(m0))));
    const auto [fewest, most] = std::minmax_element(levelSteps.begin(), levelSteps.end());
    const int lowestStep = -16 - *most, highestStep = 16 - *fewest;
    std::vector<double> eighths;
    for (int i = lowestStep; i <= highestStep; ++i)
        eighths.push_back(guess * std::exp2(i / 8.0));
    const std::vector<double> table = sharesAtOne(matcher, few, eighths, pool);
    double best = guess, bestMisfit = INFINITY;
    const std::size_t fewPixels = few.size() / kSampleCount;
    for (int k = -16; k <= 16; ++k) {
        double total = 0.0;
        for (std::size_t p = 0; p < fewPixels; ++p) {
            double share = 1.0;  // NaN counts as a miss
            for (int step : levelSteps)
                share = std::min(share, table[p * eighths.size() + std::size_t(k - step - lowestStep)]);
            total += share;
        }
        if (total / double(fewPixels) < bestMisfit) {
            best = guess * std::exp2(k / 8.0);
            bestMisfit = total / double(fewPixels);
        }
    }
    return best;
}

}  // namespace

bool automaticScale(const SampleStack &stack, const VoxelMask &mask, const DictionaryCurves &folded,
                    WorkerPool &pool, double &factor, std::string &how, std::string &error)
{
    std::vector<double> pixelNorms;
    std::vector<std::size_t> voxels;
    pixelSignalNorms(stack, mask, pixelNorms, voxels);
    std::vector<double> curveNorms = curveSignalNorms(folded);
    const NumberSequence &dictionary = folded.curves;
    const std::vector<double> &levels = folded.levels;
    if (pixelNorms.empty()) {
        error = "--scale auto: no pixel inside the mask has any signal";
        return false;
    }
    if (curveNorms.empty()) {
        error = "--scale auto: the dictionary holds no curve with signal";
        return false;
    }
    const double data = percentile(pixelNorms, 95.0);
    const double curves = percentile(curveNorms, 95.0);
    const double guess = curves / data;
    if (folded.oneM0()) {
        factor = guess;
        how = "auto: the factor that maps the 95th percentile of the pixels' signal norms (" + number(data) +
              ") onto that of the dictionary's curves (" + number(curves) + "); the dictionary holds one M0 (" +
              number(levels.front()) + "), as relaxogram --m0 fit matches, whose T1 and T2 do not depend on the scale";
        return true;
    }

    const std::vector<double> samples = fitPixels(stack, voxels);
    MatcherOptions options;
    options.pool = &pool;
    std::vector<double> probe(samples.begin(), samples.begin() + std::ptrdiff_t(std::min<std::size_t>(
                                                                  samples.size(), 64 * kSampleCount)));
    for (double &v : probe)
        v *= guess / levels[levels.size() / 2];
    const DictionaryMatcher matcher(dictionary.data(), dictionary.size() / kEntrySize, options, probe.data(),
                                    kSampleCount, probe.size() / kSampleCount);
    // The coarse search puts the best within half an eighth; then 32nds
    // there on all the pixels.
    const double coarse = coarseFactor(matcher, levels, samples, guess, pool);
    double best = coarse, bestMisfit = misfit(matcher, levels, samples, coarse, pool);
    for (int k = -2; k <= 2; ++k) {
        const double f = coarse * std::exp2(k / 32.0);
        const double m = k == 0 ? bestMisfit : misfit(matcher, levels, samples, f, pool);
        if (m < bestMisfit) {
            best = f;
            bestMisfit = m;
        }
    }
    factor = best;
    how = "auto: the best fit of the dictionary to " + std::to_string(samples.size() / kSampleCount) +
          " pixels (best sums on average " + number(100.0 * bestMisfit) + " % of the pixel energy), " +
          number(best / guess) + " times the factor that maps the 95th percentile of the pixels' signal norms (" +
          number(data) + ") onto that of the dictionary's curves (" + number(curves) + ")";
    return true;
}
