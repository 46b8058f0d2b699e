// SPDX-License-Identifier: MPL-2.0
#include "run/dictionaryFit.h"

#include "base/vocabulary.h"
#include "maps/mapText.h"
#include "match/fittedMatch.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <sys/mman.h>
#include <utility>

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

// Room for n doubles straight from the kernel, given back to it when dropped:
// the allocator would keep the pages of a large block freed on a worker.
class ReturnedDoubles {
public:
    explicit ReturnedDoubles(std::size_t n) : bytes_(std::max<std::size_t>(n, 1) * sizeof(double))
    {
        void *p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        data_ = static_cast<double *>(p);
    }
    ~ReturnedDoubles() { ::munmap(data_, bytes_); }
    ReturnedDoubles(const ReturnedDoubles &) = delete;
    ReturnedDoubles &operator=(const ReturnedDoubles &) = delete;
    double *data() const { return data_; }

private:
    std::size_t bytes_;
    double *data_ = nullptr;
};

// The triples along the rows and the columns that the image has.
std::size_t tripleCount(PixelImage image)
{
    const std::size_t rows = image.rows, columns = image.columns;
    return (columns > 2 ? rows * (columns - 2) : 0) + (rows > 2 ? (rows - 2) * columns : 0);
}

// The second differences of the image's triples of pixels with signal along
// the rows and the columns: value(sum, energy of the middle pixel) of each
// goes to `to`, which has room for tripleCount of them. Returns how many.
template <class EnergyAt, class Value>
std::size_t secondDifferences(PixelImage image, const EnergyAt &energyAt, const Value &value, double *to)
{
    const std::size_t rows = image.rows, columns = image.columns;
    std::size_t n = 0;
    const auto add = [&](std::size_t a, std::size_t b, std::size_t c) {
        const double ea = energyAt(a), eb = energyAt(b), ec = energyAt(c);
        if (!(ea > 0.0 && eb > 0.0 && ec > 0.0))
            return;
        const double *x = image.records + a * kRecordSize;
        const double *y = image.records + b * kRecordSize;
        const double *z = image.records + c * kRecordSize;
        double sum = 0.0;
        for (std::size_t i = 0; i < kSamples; ++i) {
            const double d = x[i] - 2.0 * y[i] + z[i];
            sum += d * d;
        }
        to[n++] = value(sum, eb);
    };
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c) {
            const std::size_t k = r * columns + c;
            if (c + 2 < columns)
                add(k, k + 1, k + 2);
            if (r + 2 < rows)
                add(k, k + columns, k + 2 * columns);
        }
    return n;
}

// The median of the second differences of the pixels' samples, over
// triples of pixels with signal along the rows and the columns, as the
// noise's energy in a pixel: absolute, and as a share of the middle pixel's
// energy. The median of a chi-square of eleven degrees is 10.341 where its
// mean is 11. Not measured when there are too few triples to tell. The two
// medians are taken one after the other in memory that goes back to the
// system at once: a large image's differences take some 16 bytes per pixel.
template <class EnergyAt> ImageNoise measureNoise(PixelImage image, const EnergyAt &energyAt)
{
    ImageNoise noise;
    constexpr double kPerDifference = 11.0 / 10.341 / 6.0;
    const ReturnedDoubles values(tripleCount(image));
    const auto median = [&](std::size_t n) {
        double *const at = values.data() + n / 2;
        std::nth_element(values.data(), at, values.data() + n);
        return *at;
    };
    const std::size_t n = secondDifferences(image, energyAt, [](double sum, double) { return sum; }, values.data());
    if (n < kLeastNoiseTriples)
        return noise;
    noise.measured = true;
    noise.noise = median(n) * kPerDifference;
    secondDifferences(image, energyAt, [](double sum, double energy) { return sum / energy; }, values.data());
    noise.noiseShare = median(n) * kPerDifference;
    return noise;
}

// The energies of the pixels of the three rows that a triple spans, taken
// from their samples once per row as the rows go by.
class RowEnergies {
public:
    explicit RowEnergies(PixelImage image) : image_(image), energies_(3 * image.columns) {}
    double operator()(std::size_t k) const
    {
        const std::size_t row = k / image_.columns;
        const std::size_t slot = row % 3;
        if (rowIn_[slot] != row) {
            for (std::size_t c = 0; c < image_.columns; ++c)
                energies_[slot * image_.columns + c] = sampleEnergy(image_.records + (row * image_.columns + c) * kRecordSize);
            rowIn_[slot] = row;
        }
        return energies_[slot * image_.columns + k % image_.columns];
    }

private:
    PixelImage image_;
    mutable std::vector<double> energies_;
    mutable std::size_t rowIn_[3] = {std::size_t(-1), std::size_t(-1), std::size_t(-1)};
};

}  // namespace

ImageNoise imageNoise(PixelImage image) { return measureNoise(image, RowEnergies(image)); }

void FitTally::count(double misfit, double energy, bool off, DictionaryFit &fit) const
{
    if (!off)
        return;
    ++fit.notDescribed;
    if (misfit / energy > 1.0)
        ++fit.beyondEnergy;
}

void FitTally::add(double misfit, double energy)
{
    if (!(energy > 0.0) || std::isnan(misfit))
        return;
    ++fit_.pixels;
    if (!noise_.measured) {
        misfits_.push_back(misfit);
        energies_.push_back(energy);
        return;
    }
    const double noise = std::max(noise_.noise, noise_.noiseShare * energy);
    count(misfit, energy, misfit > kNoiseFactor * noise && misfit > kLeastMisfitShare * energy, fit_);
}

DictionaryFit FitTally::result() const
{
    DictionaryFit fit = fit_;
    fit.noiseMeasured = noise_.measured;
    fit.noise = noise_.noise;
    fit.noiseShare = noise_.noiseShare;
    if (noise_.measured || fit.pixels == 0)
        return fit;
    // Without the noise, only a gross mismatch counts.
    const bool gross = percentile(misfits_, 50.0) > kGrossMisfitShare * percentile(energies_, 50.0);
    for (std::size_t k = 0; k < misfits_.size(); ++k)
        count(misfits_[k], energies_[k], gross && misfits_[k] > kGrossMisfitShare * energies_[k], fit);
    return fit;
}

DictionaryFit dictionaryFit(const std::vector<double> &misfits, const std::vector<double> &energies,
                            PixelImage image)
{
    FitTally tally(measureNoise(image, [&energies](std::size_t k) { return energies[k]; }));
    for (std::size_t k = 0; k < misfits.size(); ++k)
        tally.add(misfits[k], energies[k]);
    return tally.result();
}

std::string dictionaryFitWarning(const std::vector<double> &misfits, const std::vector<double> &energies,
                                 PixelImage image, FitAdvice advice)
{
    return fitWarning(dictionaryFit(misfits, energies, image), advice);
}

std::string fitWarning(const DictionaryFit &fit, FitAdvice advice)
{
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
    if (advice.mode == MatchMode::Exact && fit.mostBeyondEnergy())
        text += "; every curve of the dictionary lies farther from most of them than zero does, so their "
                "samples are "
                "far smaller than the curves";
    text += advice.residualWritten
                ? std::string("; see ") + kResidualMap.fileName
                : std::string("; relaxogram --residual maps each pixel's misfit in ") + kResidualMap.fileName;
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
