/*
 * Puts the input into bit-reversed order, then merges transforms of length 1 into 2, 4 and so on
 * up to n, without normalising.
 */
#include "fft.h"

#include <utility>

namespace {
constexpr double kPi = 3.14159265358979323846;
}

void fft(std::vector<std::complex<double>> &a)
{
    const std::size_t n = a.size();
    // j is i with its bits reversed: for n = 8, 1 pairs with 4 and 3 with 6. The test i < j swaps
    // each pair once.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        for (std::size_t start = 0; start < n; start += len) {
            for (std::size_t k = 0; k < half; ++k) {
                const std::complex<double> w = std::polar(1.0, -2.0 * kPi * double(k) / double(len));
                const std::complex<double> t = w * a[start + k + half];
                a[start + k + half] = a[start + k] - t;
                a[start + k] += t;
            }
        }
    }
}
