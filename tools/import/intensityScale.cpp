#include "import/intensityScale.h"

#include "base/vocabulary.h"
#include "base/workerThreads.h"
#include "match/dictionaryMatcher.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr std::size_t kFitPixels = 1000;

std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// The samples of up to kFitPixels pixels with signal, spread evenly over the mask.
std::vector<double> fitPixels(const SampleStack &stack, const std::vector<std::size_t> &voxels)
{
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
double misfit(const DictionaryMatcher &matcher, const std::vector<double> &samples, double factor)
{
    double total = 0.0;
    std::size_t pixels = 0;
    double scaled[kSampleCount];
    for (std::size_t p = 0; p + kSampleCount <= samples.size(); p += kSampleCount) {
        double energy = 0.0;
        for (int s = 0; s < kSampleCount; ++s) {
            scaled[s] = samples[p + s] * factor;
            energy += scaled[s] * scaled[s];
        }
        const double share = matcher.match(scaled).bestSum / energy;
        total += share < 1.0 ? share : 1.0;  // NaN counts as a miss
        ++pixels;
    }
    return total / double(pixels);
}

}  // namespace

bool automaticScale(const SampleStack &stack, const VoxelMask &mask, const NumberSequence &dictionary,
                    double &factor, std::string &how, std::string &error)
{
    std::vector<double> pixelNorms;
    std::vector<std::size_t> voxels;
    for (std::size_t v = 0; v < stack.grid.voxels(); ++v) {
        if (!mask[v])
            continue;
        double sum = 0.0;
        for (int s = 0; s < kSampleCount; ++s)
            sum += stack.at(s, v) * stack.at(s, v);
        if (sum > 0.0 && std::isfinite(sum)) {
            pixelNorms.push_back(std::sqrt(sum));
            voxels.push_back(v);
        }
    }
    std::vector<double> curveNorms;
    for (std::size_t e = 0; e + kEntrySize <= dictionary.size(); e += kEntrySize) {
        double sum = 0.0;
        for (std::size_t s = 0; s < kSamples; ++s)
            sum += dictionary[e + s] * dictionary[e + s];
        if (sum > 0.0 && std::isfinite(sum))
            curveNorms.push_back(std::sqrt(sum));
    }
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

    const std::vector<double> samples = fitPixels(stack, voxels);
    MatcherOptions options;
    options.threads = workerThreads();
    std::vector<double> probe(samples.begin(), samples.begin() + std::ptrdiff_t(std::min<std::size_t>(
                                                                  samples.size(), 64 * kSampleCount)));
    for (double &v : probe)
        v *= guess;
    const DictionaryMatcher matcher(dictionary.data(), dictionary.size() / kEntrySize, options, probe.data(),
                                    kSampleCount, probe.size() / kSampleCount);
    // Eighths of an octave over two octaves each way, then 32nds around the best.
    double best = guess, bestMisfit = misfit(matcher, samples, guess);
    for (int k = -16; k <= 16; ++k) {
        const double f = guess * std::exp2(k / 8.0);
        const double m = k == 0 ? bestMisfit : misfit(matcher, samples, f);
        if (m < bestMisfit) {
            best = f;
            bestMisfit = m;
        }
    }
    const double coarse = best;
    for (int k = -3; k <= 3; ++k) {
        const double f = coarse * std::exp2(k / 32.0);
        const double m = k == 0 ? bestMisfit : misfit(matcher, samples, f);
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
