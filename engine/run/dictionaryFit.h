// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "match/matchMode.h"

#include <cstddef>
#include <string>
#include <vector>

// How well the dictionary describes the matched pixels, pixel by pixel. Each
// pixel's misfit is |x - m d|^2 against its winner d (m its M0 factor, 1 in
// the exact match), its energy |x|^2.
//
// The noise is measured on the image itself: the second difference of three
// neighbouring pixels along a row or a column, x_a - 2 x_b + x_c, holds six
// times the noise's energy where the three show the same tissue, and cancels
// a shading that changes smoothly. Their median gives the energy the noise
// puts into a pixel's eleven samples, both in the samples' units (noise of
// one sigma everywhere) and as a share of the pixel's energy (noise that
// follows the signal), the larger of the two counting for each pixel.
//
// A pixel is not described by the dictionary when its misfit is over
// kNoiseFactor times that noise and over kLeastMisfitShare of its energy:
// the grid's steps alone leave misfits of a few tenths of a percent (the
// demo's 5 % steps up to 0.8 %), and noise that large means maps of no use.
// Pixels without signal (all samples zero, as outside an import's mask) and
// misfits that are not numbers are left out. On an image too small to
// measure the noise on (fewer than kLeastNoiseTriples triples of pixels with
// signal), only a gross mismatch counts, such as a scale far off gives: when
// the median misfit is over kGrossMisfitShare of the median energy, the
// pixels whose misfit is over that share of their energy.
struct DictionaryFit {
    bool noiseMeasured = false;
    std::size_t pixels = 0;        // pixels that took part
    std::size_t notDescribed = 0;  // of them, those the dictionary does not describe
    double noise = 0.0;            // the noise's energy in a pixel, in the samples' units squared
    double noiseShare = 0.0;       // the same as a share of the pixel's energy
    std::size_t beyondEnergy = 0;  // of those not described, the ones whose misfit over energy is over 1

    // Whether the median misfit over energy of the pixels not described is
    // over 1 (the upper of the two middle values for an even count): the
    // zero curve lies nearer to most of them than their winners.
    bool mostBeyondEnergy() const { return notDescribed > 0 && beyondEnergy >= (notDescribed + 1) / 2; }
};

constexpr double kNoiseFactor = 10.0;
constexpr std::size_t kLeastNoiseTriples = 8;
constexpr double kGrossMisfitShare = 0.1;
constexpr double kLeastMisfitShare = 0.005;
// The warning names the share of pixels not described from this share on.
constexpr double kLeastWarnedShare = 0.05;

// The pixel records in image order: rows of `columns` records, kRecordSize
// numbers apart.
struct PixelImage {
    const double *records = nullptr;
    std::size_t columns = 0;
    std::size_t rows = 0;
};

// The noise as measured on the image alone, before any pixel is matched.
struct ImageNoise {
    bool measured = false;
    double noise = 0.0;
    double noiseShare = 0.0;
};

// The noise of the image, each pixel's energy taken from its samples as
// the matcher takes it. It keeps the second differences of one of the two
// kinds at a time: some 16 bytes per pixel while it runs.
ImageNoise imageNoise(PixelImage image);

// The pixels counted against the noise one at a time, in any order, without
// keeping them: a run adds each pixel once its winner is known. Only when the
// noise could not be measured does it keep the pixels' misfits and energies,
// whose medians then decide.
class FitTally {
public:
    explicit FitTally(ImageNoise noise) : noise_(noise) {}
    void add(double misfit, double energy);
    DictionaryFit result() const;

private:
    void count(double misfit, double energy, bool off, DictionaryFit &fit) const;

    ImageNoise noise_;
    DictionaryFit fit_;
    std::vector<double> misfits_;   // only without the noise
    std::vector<double> energies_;
};

// misfits and energies hold one value per pixel of the image, in its order.
DictionaryFit dictionaryFit(const std::vector<double> &misfits, const std::vector<double> &energies,
                            PixelImage image);

// What the warning may advise: the run's match, and whether it wrote the
// residual map.
struct FitAdvice {
    MatchMode mode = MatchMode::Exact;
    bool residualWritten = false;
};

// One warning that names the share of the pixels the dictionary does not
// describe and what to check, or an empty string when it describes them.
std::string fitWarning(const DictionaryFit &fit, FitAdvice advice);
std::string dictionaryFitWarning(const std::vector<double> &misfits, const std::vector<double> &energies,
                                 PixelImage image, FitAdvice advice);
