#pragma once

#include "simulate/acquisition.h"
#include "simulate/bssfp.h"

#include <cstdint>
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

struct PhantomOptions {
    int size = 64;
    double snr = 100.0;       // mean noiseless sample over the image / noise sigma
    std::uint64_t seed = 1;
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

struct Phantom {
    int size = 0;
    double noiseSigma = 0.0;
    std::vector<int> labels;       // row by row
    std::vector<Tissue> tissues;   // row by row
    std::vector<Curve> clean;      // noiseless samples
    std::vector<Curve> noisy;      // the samples written out
};

Phantom makePhantom(const Acquisition &acquisition, const PhantomOptions &options, unsigned threads);
// The same for the eleven phase cycles of seq.
Phantom makePhantom(const Sequence &seq, const PhantomOptions &options, unsigned threads);

// Writes DicomData.txt into directory and the true maps into directory/truth.
// Returns false with error set on failure.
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
