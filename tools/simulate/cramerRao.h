// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "simulate/acquisition.h"
#include "simulate/bssfp.h"

#include <array>
#include <cstddef>
#include <string>

// Cramer-Rao lower bounds of the five parameters (T1, T2, rozptyl,
// off-resonance, M0, all free), and on request of the relative flip-angle
// scale B1 as a sixth (known otherwise, as from a B1 map), from the eleven
// samples of an acquisition,
// with independent Gaussian noise of one sigma on every sample (magnitude
// data well above the noise). The Fisher information is J^T J / sigma^2 with
// J the derivatives of the samples by the parameters, taken by central
// differences (one-sided at rozptyl 0, the edge of its range).

constexpr std::size_t kParameters = kMapCount;  // by MapId
constexpr std::size_t kB1Parameter = kMapCount;  // after them when free
constexpr std::size_t kMostParameters = kMapCount + 1;

struct CramerRaoBounds {
    std::size_t count = kParameters;               // the parameters below: 5, or 6 with B1
    std::array<double, kMostParameters> values{};  // the tissue's T1, T2, rozptyl, off-resonance, M0 (B1)
    std::array<double, kMostParameters> bounds{};  // standard deviation; infinite when unbounded
    // When some combination of parameters leaves every sample unchanged (to
    // the accuracy of the derivatives), that direction, in units of each
    // parameter's own scale (its value, or 1 Hz for the frequencies).
    bool degenerate = false;
    std::array<double, kMostParameters> unseenDirection{};
};

// The bounds at B1 b1 (scaledFlipAngles), B1 a free parameter when freeB1.
CramerRaoBounds cramerRaoBounds(const Acquisition &acquisition, const Tissue &tissue, double sigma,
                                double b1 = 1.0, bool freeB1 = false);

// The bounds as a table for the console.
std::string cramerRaoTable(const CramerRaoBounds &bounds, double sigma, double snr);

// The parameters' names with their units, in the dictionary's column order,
// then B1.
const char *parameterName(std::size_t parameter);
