// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "simulate/solve3.h"

#include <array>
#include <cmath>
#include <cstddef>

// The steady state of an RF-spoiled gradient echo by extended phase graphs
// (EPG), without diffusion. Pure function, no Qt; units as in bssfp.h (ms,
// degrees).
//
// Each TR: a hard pulse of flip a at the RF phase phi_n = Phi n (n + 1) / 2
// (Phi the increment), the echo, relaxation over TR and a spoiler gradient
// that winds the transverse magnetisation once more across the voxel: the
// dephasing states F+_k move to k + 1, F-_k to k - 1, Z_k stays. The RF phase
// turns every state from one TR to the next by a step that grows with n, so
// the states themselves never settle; but multiplied by e^{i Phi k n} (the
// same for F+_k, F-_k and Z_k) they obey one linear map, the same every TR:
//   F+_k <- E2 e^{i Phi (k - 1)} (T x_{k-1})_F+,  F-_k <- E2 e^{i Phi (k + 1)} (T x_{k+1})_F-,
//   Z_k  <- E1 e^{i Phi k} (T x_k)_Z + (1 - E1) [k = 0],
// x_k = (F+_k, F-_k, Z_k) before the pulse, T the pulse's 3 x 3 mixing. Its
// fixed point is the steady state, a block-tridiagonal system in k that is
// solved directly (by elimination from both ends towards k = 0), not by
// running TRs until it settles: no transient to wait for however long T1.
//
// States kept: k from -K to K with E2^K <= 1e-9, K = ceil(ln(1e-9) / ln E2)
// (about 21 T2 / TR). A state beyond K reaches F0 only through K more
// transverse TRs, each decaying by E2, so what is dropped is of order E2^(2K),
// below 1e-18. No state is kept that the echo could not see.
//
// The signal is |F+_0| just after the pulse, M0 = 1: off-resonance only adds
// the same precession to every isochromat in a TR, which the spoiler's
// uniform winding across the voxel absorbs, so the magnitude does not depend
// on it. The echo at TE then carries exp(-TE / T2) and the Lorentzian's
// exp(-pi rozptyl TE), as for ideal spoiling (spgr.h).

struct SpoiledSteadyState {
    double magnitude = 0.0;  // |F+_0| just after the pulse, M0 = 1
    std::size_t states = 0;  // K
};

SpoiledSteadyState rfSpoiledSteadyState(double flipAngleDeg, double trMs, double t1Ms, double t2Ms,
                                        double incrementDeg);
// The same with K given (the tests check that doubling it changes nothing).
SpoiledSteadyState rfSpoiledSteadyState(double flipAngleDeg, double trMs, double t1Ms, double t2Ms,
                                        double incrementDeg, std::size_t states);

// The states rfSpoiledSteadyState keeps for T2 and TR.
std::size_t spoilingStates(double trMs, double t2Ms);

// The sample of an RF-spoiled gradient echo at TE with the tissue's frequency spread.
double rfSpoiledSignal(double flipAngleDeg, double trMs, double teMs, double t1Ms, double t2Ms,
                       double rozptylHz, double incrementDeg);

// The steady state's |F+_0| for the flip angle alpha and the increment phi
// (radians), E1 and E2 over TR and K states, in any real type Real with a
// complex type Complex over it: doubles and std::complex for the simulation,
// ceres::Jets and a complex number of them for a fit, which differentiates
// the same elimination. Complex is made from one or two reals (or doubles),
// and conj and abs are found for it as for std::complex.
template <class Real, class Complex>
Real rfSpoiledMagnitude(double alpha, double phi, const Real &e1, const Real &e2, std::size_t states)
{
    using std::abs;
    using std::conj;
    // The pulse about x mixes (F+, F-, Z) of one k by the rows
    //   F+: (c2, s2, -i sa),  F-: (s2, c2, i sa),  Z: (-i sa / 2, i sa / 2, ca).
    const double c2 = std::cos(0.5 * alpha) * std::cos(0.5 * alpha);
    const double s2 = std::sin(0.5 * alpha) * std::sin(0.5 * alpha);
    const double sa = std::sin(alpha), ca = std::cos(alpha);
    const Complex i(0.0, 1.0);
    // e^{i x} as std::polar(1.0, x) makes it.
    const auto phasor = [](double x) { return Complex(std::cos(x), std::sin(x)); };

    // Elimination from k = -K towards 0: x_k = -w_k (c_k . x_{k+1}) with
    // c_k = -E2 e^{i Phi (k + 1)} (row F- of the pulse), and sigma_{k+1} =
    // -a_{k+1} . w_k the share that x_k passes on to row F+ of x_{k+1}
    // (a_k = -E2 e^{i Phi (k - 1)}, row F+ of the pulse). Only F+ and Z of
    // w_k are unknown (its F- is 1): two equations, by Cramer's rule.
    const long k0 = -long(states);
    Complex sigma(0.0);
    Complex turn = phasor(phi * double(k0));
    const Complex step = phasor(phi);
    for (long k = k0; k < 0; ++k) {
        // Re-seed the turn now and then so that rounding does not accumulate.
        if ((k - k0) % 64 == 0)
            turn = phasor(phi * double(k));
        const Complex p = e1 * turn;
        const Complex rho = -sigma * e2 * turn;
        // (1 + rho s2) wF + rho i sa wZ = -rho c2
        // p i sa / 2 wF + (1 - p ca) wZ = p i sa / 2
        const Complex a11 = 1.0 + rho * s2, a12 = rho * i * sa, b1 = -rho * c2;
        const Complex a21 = p * i * (0.5 * sa), a22 = 1.0 - p * ca, b2 = a21;
        const Complex det = a11 * a22 - a12 * a21;
        const Complex wF = (b1 * a22 - a12 * b2) / det;
        const Complex wZ = (a11 * b2 - a21 * b1) / det;
        sigma = e2 * turn * (c2 * wF + s2 - i * sa * wZ);
        turn *= step;
    }
    // The sweep from k = +K down is the mirror image of this one (k to -k,
    // F+ to F-, complex conjugate), so its share is conj(sigma). At k = 0:
    const Complex rho = -sigma * e2, lambda = -conj(sigma) * e2;
    const std::array<std::array<Complex, 3>, 3> m = {{
        {1.0 + rho * s2, rho * c2, rho * i * sa},
        {lambda * c2, 1.0 + lambda * s2, -lambda * i * sa},
        {e1 * i * (0.5 * sa), -e1 * i * (0.5 * sa), 1.0 - e1 * ca},
    }};
    const std::array<Complex, 3> x = solve3(m, {Complex(0.0), Complex(0.0), Complex(1.0 - e1)});
    return abs(c2 * x[0] + s2 * x[1] - i * sa * x[2]);
}
