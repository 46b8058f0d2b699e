// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "simulate/bssfp.h"

#include <cmath>

// The bSSFP sample of a tissue with its Lorentzian frequency spread, in
// closed form: what EchoSeries sums term by term, without the series. Pure
// function, no Qt; units as in bssfp.h. The parameters may be of any real
// type with the functions of <cmath> (a ceres::Jet, so that a fit
// differentiates them); the fit needs every parameter at every step, where a
// dictionary reuses one series for a T1/T2 pair.
//
// Solved for the precession theta per TR, the steady state just after the
// pulse is Mx + i My = i sin a (1 - E1) (1 - E2 e^(-i theta)) / (D - B cos theta)
// with D = 1 - E1 cos a - E2^2 (E1 - cos a) and B = E2 (1 - E1) (1 + cos a),
// and the echo TR / 2 later is E2^(1/2) e^(i theta / 2) times that. In
// u = theta / 2, 1 / (D - B cos 2u) is S sum_n r^|n| e^(2inu) (a Poisson
// kernel) with S = 1 / sqrt(D^2 - B^2) and r = B / (D + sqrt(D^2 - B^2)), so
// the echo's Fourier terms are geometric series. The Lorentzian of half width
// g damps the term of order m by rho^|m|, rho = exp(-pi g TR), and the damped
// series sum up again: with q = r rho^2, the magnitude of the averaged echo is
//   E2^(1/2) sin a (1 - E1) S rho / N
//     * sqrt((cos u (1 - q) (1 + r) (1 - E2))^2 + (sin u (1 + q) (1 - r) (1 + E2))^2),
//   N = 1 - 2 q cos 2u + q^2,
// at u = pi f TR - phi / 2 for the increment phi. It equals the series within
// rounding (tests/tools/simulate/tst_bssfp.cpp); a rozptyl of 0 (rho = 1) is
// the single isochromat.
template <class Real>
Real lorentzianBssfpSample(const Sequence &seq, double phaseIncrementRad, const Real &t1Ms, const Real &t2Ms,
                           const Real &rozptylHz, const Real &offresonanceHz)
{
    using std::abs;
    using std::cos;
    using std::exp;
    using std::sin;
    using std::sqrt;
    constexpr double kPi = 3.14159265358979323846;
    const double alpha = seq.flipAngleDeg * kPi / 180.0;
    const double ca = std::cos(alpha), sa = std::sin(alpha);
    const double trSeconds = seq.trMs * 1e-3;
    const Real e1 = exp(-seq.trMs / t1Ms);
    const Real e2 = exp(-seq.trMs / t2Ms);
    const Real d = 1.0 - e1 * ca - e2 * e2 * (e1 - ca);
    const Real b = e2 * (1.0 - e1) * (1.0 + ca);
    const Real root = sqrt((d - b) * (d + b));
    const Real r = b / (d + root);
    const Real rho = exp(-kPi * 0.5 * abs(rozptylHz) * trSeconds);
    const Real q = r * rho * rho;
    const Real u = kPi * offresonanceHz * trSeconds - 0.5 * phaseIncrementRad;
    const Real n = 1.0 - 2.0 * q * cos(2.0 * u) + q * q;
    const Real x = cos(u) * (1.0 - q) * (1.0 + r) * (1.0 - e2);
    const Real y = sin(u) * (1.0 + q) * (1.0 - r) * (1.0 + e2);
    return exp(-0.5 * seq.trMs / t2Ms) * sa * (1.0 - e1) * rho / (root * n) * sqrt(x * x + y * y);
}
