#include "simulate/rfSpoiling.h"

#include "simulate/solve3.h"
#include "simulate/spgr.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <utility>

namespace {

constexpr double kPi = 3.14159265358979323846;
// What is kept of the states: E2^K at most this (what is dropped is its square).
constexpr double kKeptDecay = 1e-9;
// Guards the time of one solve (0.1 us a state) for T2 far above TR.
constexpr std::size_t kMostStates = std::size_t(1) << 22;

using Complex = std::complex<double>;
using Vector3 = std::array<Complex, 3>;
using Matrix3 = std::array<Vector3, 3>;

}  // namespace

std::size_t spoilingStates(double trMs, double t2Ms)
{
    const double k = std::ceil(std::log(kKeptDecay) / (-trMs / t2Ms));
    return k >= double(kMostStates) ? kMostStates : std::max<std::size_t>(1, std::size_t(k));
}

SpoiledSteadyState rfSpoiledSteadyState(double flipAngleDeg, double trMs, double t1Ms, double t2Ms,
                                        double incrementDeg)
{
    return rfSpoiledSteadyState(flipAngleDeg, trMs, t1Ms, t2Ms, incrementDeg, spoilingStates(trMs, t2Ms));
}

SpoiledSteadyState rfSpoiledSteadyState(double flipAngleDeg, double trMs, double t1Ms, double t2Ms,
                                        double incrementDeg, std::size_t states)
{
    const double alpha = flipAngleDeg * kPi / 180.0;
    const double phi = incrementDeg * kPi / 180.0;
    const double e1 = std::exp(-trMs / t1Ms), e2 = std::exp(-trMs / t2Ms);
    // The pulse about x mixes (F+, F-, Z) of one k by the rows
    //   F+: (c2, s2, -i sa),  F-: (s2, c2, i sa),  Z: (-i sa / 2, i sa / 2, ca).
    const double c2 = std::cos(0.5 * alpha) * std::cos(0.5 * alpha);
    const double s2 = std::sin(0.5 * alpha) * std::sin(0.5 * alpha);
    const double sa = std::sin(alpha), ca = std::cos(alpha);
    const Complex i(0.0, 1.0);

    // Elimination from k = -K towards 0: x_k = -w_k (c_k . x_{k+1}) with
    // c_k = -E2 e^{i Phi (k + 1)} (row F- of the pulse), and sigma_{k+1} =
    // -a_{k+1} . w_k the share that x_k passes on to row F+ of x_{k+1}
    // (a_k = -E2 e^{i Phi (k - 1)}, row F+ of the pulse). Only F+ and Z of
    // w_k are unknown (its F- is 1): two equations, by Cramer's rule.
    const long k0 = -long(states);
    Complex sigma = 0.0;
    Complex turn = std::polar(1.0, phi * double(k0));
    const Complex step = std::polar(1.0, phi);
    for (long k = k0; k < 0; ++k) {
        // Re-seed the turn now and then so that rounding does not accumulate.
        if ((k - k0) % 64 == 0)
            turn = std::polar(1.0, phi * double(k));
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
    const Complex rho = -sigma * e2, lambda = -std::conj(sigma) * e2;
    const Matrix3 m = {{
        {1.0 + rho * s2, rho * c2, rho * i * sa},
        {lambda * c2, 1.0 + lambda * s2, -lambda * i * sa},
        {e1 * i * (0.5 * sa), -e1 * i * (0.5 * sa), 1.0 - e1 * ca},
    }};
    const Vector3 x = solve3(m, {0.0, 0.0, 1.0 - e1});
    SpoiledSteadyState result;
    result.magnitude = std::abs(c2 * x[0] + s2 * x[1] - i * sa * x[2]);
    result.states = states;
    return result;
}

double rfSpoiledSignal(double flipAngleDeg, double trMs, double teMs, double t1Ms, double t2Ms,
                       double rozptylHz, double incrementDeg)
{
    return rfSpoiledSteadyState(flipAngleDeg, trMs, t1Ms, t2Ms, incrementDeg).magnitude
           * spgrEchoDephasing(teMs, t2Ms, rozptylHz);
}
