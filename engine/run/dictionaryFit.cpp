// SPDX-License-Identifier: MPL-2.0
#include "run/dictionaryFit.h"

#include "base/vocabulary.h"
#include "maps/mapText.h"

#include <algorithm>
#include <cmath>

namespace {

// The value of rank size * percent / 100 from the least (the upper one of
// the two middle values for 50).
double percentile(std::vector<double> values, double percent)
{
    const std::size_t rank = std::min(values.size() - 1,
                                      std::size_t(double(values.size()) * percent / 100.0));
    const auto at = values.begin() + std::ptrdiff_t(rank);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

std::string number(double value)
{
    std::string text;
    appendDefaultDouble(text, value);
    return text;
}

// A share as a percentage: whole from 10 % on, else to a tenth.
std::string percentText(double share)
{
    const double percent = 100.0 * share;
    return number(percent >= 9.95 ? std::round(percent) : std::round(10.0 * percent) / 10.0);
}

// The median of the second differences of the pixels' samples, over
// triples of pixels with signal along the rows and the columns, as the
// noise's energy in a pixel: absolute, and as a share of the middle pixel's
// energy. The median of a chi-square of eleven degrees is 10.341 where its
// mean is 11. False when there are too few triples to tell.
bool measureNoise(const std::vector<double> &energies, PixelImage image, DictionaryFit &fit)
{
    std::vector<double> absolute, shares;
    const auto add = [&](std::size_t a, std::size_t b, std::size_t c) {
        if (!(energies[a] > 0.0 && energies[b] > 0.0 && energies[c] > 0.0))
            return;
        const double *x = image.records + a * kRecordSize;
        const double *y = image.records + b * kRecordSize;
        const double *z = image.records + c * kRecordSize;
        double sum = 0.0;
        for (std::size_t i = 0; i < kSamples; ++i) {
            const double d = x[i] - 2.0 * y[i] + z[i];
            sum += d * d;
        }
        absolute.push_back(sum);
        shares.push_back(sum / energies[b]);
    };
    for (std::size_t r = 0; r < image.rows; ++r)
        for (std::size_t c = 0; c < image.columns; ++c) {
            const std::size_t k = r * image.columns + c;
            if (c + 2 < image.columns)
                add(k, k + 1, k + 2);
            if (r + 2 < image.rows)
                add(k, k + image.columns, k + 2 * image.columns);
        }
    if (absolute.size() < kLeastNoiseTriples)
        return false;
    constexpr double kPerDifference = 11.0 / 10.341 / 6.0;
    fit.noise = percentile(absolute, 50.0) * kPerDifference;
    fit.noiseShare = percentile(shares, 50.0) * kPerDifference;
    return true;
}

}  // namespace

DictionaryFit dictionaryFit(const std::vector<double> &misfits, const std::vector<double> &energies,
                            PixelImage image)
{
    DictionaryFit fit;
    fit.noiseMeasured = measureNoise(energies, image, fit);
    std::vector<double> kept, keptEnergies, notDescribed;
    for (std::size_t k = 0; k < misfits.size(); ++k) {
        if (!(energies[k] > 0.0) || std::isnan(misfits[k]))
            continue;
        kept.push_back(misfits[k]);
        keptEnergies.push_back(energies[k]);
    }
    fit.pixels = kept.size();
    // Without the noise, only a gross mismatch counts.
    const bool gross = !fit.noiseMeasured && fit.pixels > 0
                       && percentile(kept, 50.0) > kGrossMisfitShare * percentile(keptEnergies, 50.0);
    for (std::size_t k = 0; k < fit.pixels; ++k) {
        const double noise = std::max(fit.noise, fit.noiseShare * keptEnergies[k]);
        const bool off = fit.noiseMeasured
                             ? kept[k] > kNoiseFactor * noise && kept[k] > kLeastMisfitShare * keptEnergies[k]
                             : gross && kept[k] > kGrossMisfitShare * keptEnergies[k];
        if (off)
            notDescribed.push_back(kept[k] / keptEnergies[k]);
    }
    fit.notDescribed = notDescribed.size();
    if (!notDescribed.empty())
        fit.medianShare = percentile(notDescribed, 50.0);
    return fit;
}

std::string dictionaryFitWarning(const std::vector<double> &misfits, const std::vector<double> &energies,
                                 PixelImage image, FitAdvice advice)
{
    const DictionaryFit fit = dictionaryFit(misfits, energies, image);
    const double share = fit.pixels > 0 ? double(fit.notDescribed) / double(fit.pixels) : 0.0;
    if (fit.notDescribed == 0 || share < kLeastWarnedShare)
        return {};
    std::string text = percentText(share)
                       + "% of the pixels are not described by the dictionary: their misfit is over "
                       + (fit.noiseMeasured ? number(kNoiseFactor) + " times the noise and over "
                                                  + number(100.0 * kLeastMisfitShare)
                                            : number(100.0 * kGrossMisfitShare))
                       + "% of their energy";
    // A misfit above the energy: the zero curve would lie nearer than any entry.
    if (advice.mode == MatchMode::Exact && fit.medianShare > 1.0)
        text += "; every curve of the dictionary lies farther from most of them than zero does, so their "
                "samples are "
                "far smaller than the curves";
    text += advice.residualWritten ? "; see residual.txt"
                                   : "; relaxogram --residual maps each pixel's misfit in residual.txt";
    if (advice.mode == MatchMode::Exact)
        text +=
            ". Where M0 varies beyond the dictionary's M0 values (a coil's shading), match with M0 fitted "
            "(--m0 fit); else check that the samples are on the dictionary's scale (relaxogram-import "
            "--scale) "
            "and that the dictionary was simulated for the sequence of the scan.";
    else
        text += ". Check that the dictionary was simulated for the sequence of the scan and that its T1, T2, "
                "rozptyl "
                "and off-resonance values cover the tissue.";
    return text;
}
