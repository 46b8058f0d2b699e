// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

// In-place radix-2 FFT with the forward sign, a_k = sum_j a_j e^{-2 pi i j k / n};
// the size must be a power of two.
void fft(std::vector<std::complex<double>> &a);

// e^{-2 pi i j / n} for j = 0 .. n / 2, each the std::polar of its angle
// -2 pi j / n. Made once per size and kept for the life of the program; safe
// to call from any thread. n must be a power of two.
const std::vector<std::complex<double>> &rootsOfUnity(std::size_t n);
