// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "simulate/acquisition.h"
#include "simulate/bssfp.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

// A numerical phantom: tubes of known T1/T2 in a filler, on an N x N image,
// with a smooth off-resonance field, rozptyl and M0 that vary across the
// image, and Rician noise.

struct Relaxation {
    double t1Ms;
    double t2Ms;
};

// The filler (label 0) and the tubes (labels 1 ..): T1 from about 20 to
// 2500 ms and T2 from about 5 to 1500 ms, as in the arrays of the common
// system phantoms, none on a round value.
Relaxation fillerRelaxation();
const std::vector<Relaxation> &tubeRelaxations();

// A smooth field of the relative flip-angle scale B1 across the image, from
// low to high (the same for a uniform field): low + (high - low) w with
// w = 0.7 + 0.3 x - 0.4 y^2, x along the columns and y along the rows from -1
// to 1, a tilt from left to right that falls off towards the top and the
// bottom, 0 at the left corners and 1 at the middle of the right edge.
struct B1Field {
    double low = 1.0;
    double high = 1.0;
};

struct PhantomOptions {
    // The options that every phantom has, the others at their defaults.
    PhantomOptions(int size_ = 64, double snr_ = 100.0, std::uint64_t seed_ = 1)
        : size(size_), snr(snr_), seed(seed_)
    {}
    int size;
    double snr;  // mean noiseless sample over the image / noise sigma
    std::uint64_t seed;
    std::optional<B1Field> b1;  // none: every flip angle nominal, and no B1 map written
    // A smooth shading of M0 over the image: the factor runs log-linearly
    // from shadingLow in the first pixel to shadingHigh in the last one,
    // along the diagonal. It scales every pixel's samples, noise included, so
    // each keeps the SNR of the unshaded phantom.
    double shadingLow = 1.0;
    double shadingHigh = 1.0;
};

// The shading factor of a pixel (PhantomOptions).
double shadingAt(int size, int row, int column, double low, double high);

// The tube label of a pixel: 0 for the filler, 1 .. tubes for a tube. The tubes
// sit in a 4 x 4 array of cells, one disc per cell.
int tubeLabel(int size, int row, int column);

// The tissue parameters of a pixel without noise.
Tissue phantomTissue(int size, int row, int column);

// The field's B1 at a pixel.
double phantomB1(const B1Field &field, int size, int row, int column);

struct Phantom {
    int size = 0;
    double noiseSigma = 0.0;
    std::vector<int> labels;       // row by row
    std::vector<Tissue> tissues;   // row by row
    std::vector<Curve> clean;      // noiseless samples
    std::vector<Curve> noisy;      // the samples written out
    std::vector<double> b1;        // row by row; empty without a B1 field
};

Phantom makePhantom(const Acquisition &acquisition, const PhantomOptions &options, unsigned threads);
// The same for the eleven phase cycles of seq.
Phantom makePhantom(const Sequence &seq, const PhantomOptions &options, unsigned threads);

// Writes DicomData.txt into directory and the true maps into directory/truth;
// with a B1 field also B1map.txt, one B1 a line in the order of the pixels
// (the file a run reads), and truth/B1map.txt in the layout of the maps.
// Without one, B1 files of an earlier phantom there are removed: they would
// describe pixels that are no longer there. Returns false with error set on
// failure.
bool writePhantom(const Phantom &phantom, const std::string &directory, std::string &error);

// Deterministic standard normal numbers from a seed: Box-Muller on the
// 64-bit Mersenne Twister, whose sequence is fixed by the C++ standard.
class GaussianSource {
public:
    explicit GaussianSource(std::uint64_t seed) : bits_(seed) {}
    double next();

private:
    std::mt19937_64 bits_;
    bool haveSpare_ = false;
    double spare_ = 0.0;
};
