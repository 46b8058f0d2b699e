// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <utility>

// A 3 x 3 linear system a x = b by Gaussian elimination with partial
// pivoting, real or complex: the steady states of bssfp.h and rfSpoiling.h.
// abs is found for T as for std::complex (a complex number of ceres::Jets
// brings its own).
template <typename T> std::array<T, 3> solve3(std::array<std::array<T, 3>, 3> a, std::array<T, 3> b)
{
    using std::abs;
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r)
            if (abs(a[r][col]) > abs(a[pivot][col]))
                pivot = r;
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (int r = col + 1; r < 3; ++r) {
            const T f = a[r][col] / a[col][col];
            for (int c = col; c < 3; ++c)
                a[r][c] -= f * a[col][c];
            b[r] -= f * b[col];
        }
    }
    std::array<T, 3> x{};
    for (int r = 2; r >= 0; --r) {
        T s = b[r];
        for (int c = r + 1; c < 3; ++c)
            s -= a[r][c] * x[c];
        x[r] = s / a[r][r];
    }
    return x;
}
