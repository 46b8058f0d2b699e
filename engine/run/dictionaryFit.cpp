#include "run/dictionaryFit.h"

#include "maps/mapText.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::size_t kSampleCount = 11;

double median(std::vector<double> &values)
{
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

std::string number(double value)
{
    std::string text;
    appendDefaultDouble(text, value);
    return text;
}

}  // namespace

DictionaryFit dictionaryFit(const double *records, std::size_t recordSize, const std::vector<double> &bestSums)
{
    std::vector<double> sums, energies;
    sums.reserve(bestSums.size());
    energies.reserve(bestSums.size());
    for (std::size_t k = 0; k < bestSums.size(); ++k) {
        const double *samples = records + k * recordSize;
        double energy = 0.0;
        for (std::size_t i = 0; i < kSampleCount; ++i)
            energy += samples[i] * samples[i];
        if (!(energy > 0.0) || std::isnan(bestSums[k]))
            continue;
        sums.push_back(bestSums[k]);
        energies.push_back(energy);
    }
    DictionaryFit fit;
    fit.pixels = sums.size();
    if (fit.pixels > 0) {
        fit.medianBestSum = median(sums);
        fit.medianEnergy = median(energies);
    }
    return fit;
}

std::string dictionaryFitWarning(const double *records, std::size_t recordSize, const std::vector<double> &bestSums)
{
    const DictionaryFit fit = dictionaryFit(records, recordSize, bestSums);
    if (fit.pixels == 0 || !(fit.medianBestSum > kMisfitShare * fit.medianEnergy))
        return {};
    std::string text = "the dictionary does not describe these data: the median best sum of squared differences (" +
                       number(fit.medianBestSum) + ") is " + number(100.0 * fit.medianBestSum / fit.medianEnergy) +
                       " % of the median signal energy of a pixel (" + number(fit.medianEnergy) + ")";
    // A best sum above the energy: the zero curve would lie nearer than any entry.
    if (fit.medianBestSum > fit.medianEnergy)
        text += "; every curve of the dictionary lies farther from the pixels than zero does, so the samples are "
                "far smaller than the curves";
    text += ". The maps mean little. Check that the samples are on the dictionary's scale (relaxogram-import "
            "--scale) and that the dictionary was simulated for the sequence of the scan.";
    return text;
}
