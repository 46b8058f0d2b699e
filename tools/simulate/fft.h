#pragma once

#include <complex>
#include <vector>

// In-place radix-2 FFT with the forward sign, a_k = sum_j a_j e^{-2 pi i j k / n};
// the size must be a power of two.
void fft(std::vector<std::complex<double>> &a);
