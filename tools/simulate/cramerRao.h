#pragma once

#include "simulate/acquisition.h"
#include "simulate/bssfp.h"

#include <array>
#include <cstddef>
#include <string>

// Cramer-Rao lower bounds of the five parameters (T1, T2, rozptyl,
// off-resonance, M0, all free) from the eleven samples of an acquisition,
// with independent Gaussian noise of one sigma on every sample (magnitude
// data well above the noise). The Fisher information is J^T J / sigma^2 with
// J the derivatives of the samples by the parameters, taken by central
// differences (one-sided at rozptyl 0, the edge of its range).

constexpr std::size_t kParameters = kMapCount;  // by MapId

struct CramerRaoBounds {
    std::array<double, kParameters> values{};  // the tissue's T1, T2, rozptyl, off-resonance, M0
    std::array<double, kParameters> bounds{};  // standard deviation; infinite when unbounded
    // When some combination of parameters leaves every sample unchanged (to
    // the accuracy of the derivatives), that direction, in units of each
    // parameter's own scale (its value, or 1 Hz for the frequencies).
    bool degenerate = false;
    std::array<double, kParameters> unseenDirection{};
};

CramerRaoBounds cramerRaoBounds(const Acquisition &acquisition, const Tissue &tissue, double sigma);

// The bounds as a table for the console.
std::string cramerRaoTable(const CramerRaoBounds &bounds, double sigma, double snr);

// The parameters' names with their units, in the dictionary's column order.
const char *parameterName(std::size_t parameter);
