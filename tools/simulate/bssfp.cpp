// SPDX-License-Identifier: MPL-2.0
#include "simulate/bssfp.h"

#include "simulate/fft.h"
#include "simulate/solve3.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double kPi = 3.14159265358979323846;

using Matrix3 = std::array<std::array<double, 3>, 3>;
using Vector3 = std::array<double, 3>;

double trSeconds(const Sequence &seq) { return seq.trMs * 1e-3; }

// Precession over half a TR, u = theta / 2, at frequency f and a phase
// increment of phi per pulse.
double halfPrecession(const Sequence &seq, double offresonanceHz, double phaseIncrementRad)
{
    return kPi * offresonanceHz * trSeconds(seq) - 0.5 * phaseIncrementRad;
}

constexpr std::size_t kFirstIsochromats = 64;
constexpr std::size_t kMostIsochromats = std::size_t(1) << 20;
// The series is taken as converged when every coefficient in the upper half of
// the resolved band lies this far below the largest one.
constexpr double kTailTolerance = 1e-15;

}  // namespace

double phaseIncrement(std::size_t cycle)
{
    return 2.0 * kPi * double(cycle) / double(kPhaseCycles);
}

std::array<double, 3> steadyStateAfterPulse(const Sequence &seq, double t1Ms, double t2Ms, double theta)
{
    const double e1 = std::exp(-seq.trMs / t1Ms);
    const double e2 = std::exp(-seq.trMs / t2Ms);
    const double alpha = seq.flipAngleDeg * kPi / 180.0;
    const double ca = std::cos(alpha), sa = std::sin(alpha);
    const double ct = std::cos(theta), st = std::sin(theta);

    // P = Rx(alpha) * diag(E2, E2, E1) * Rz(theta); Rz turns x towards y,
    // Rx turns z towards y.
    const Matrix3 p = {{
        {e2 * ct, -e2 * st, 0.0},
        {ca * e2 * st, ca * e2 * ct, sa * e1},
        {-sa * e2 * st, -sa * e2 * ct, ca * e1},
    }};
    Matrix3 a{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            a[r][c] = (r == c ? 1.0 : 0.0) - p[r][c];
    const Vector3 b = {0.0, sa * (1.0 - e1), ca * (1.0 - e1)};
    return solve3(a, b);
}

std::complex<double> echoSignal(const Sequence &seq, double t1Ms, double t2Ms, double theta)
{
    const Vector3 m = steadyStateAfterPulse(seq, t1Ms, t2Ms, theta);
    const double e2Half = std::exp(-0.5 * seq.trMs / t2Ms);
    return e2Half * std::polar(1.0, 0.5 * theta) * std::complex<double>(m[0], m[1]);
}

std::complex<double> isochromatEcho(const Sequence &seq, double t1Ms, double t2Ms, double offresonanceHz,
                                    double phaseIncrementRad)
{
    const double theta = 2.0 * halfPrecession(seq, offresonanceHz, phaseIncrementRad);
    return echoSignal(seq, t1Ms, t2Ms, theta);
}

Curve isochromatCurve(const Sequence &seq, const Tissue &tissue)
{
    Curve curve{};
    for (std::size_t n = 0; n < kPhaseCycles; ++n)
        curve[n] = tissue.m0 *
                   std::abs(isochromatEcho(seq, tissue.t1Ms, tissue.t2Ms, tissue.offresonanceHz, phaseIncrement(n)));
    return curve;
}

EchoSeries::EchoSeries(const Sequence &seq, double t1Ms, double t2Ms) : seq_(seq)
{
    // Sample the echo at K isochromats evenly over one period of u (2 pi, that
    // is 2 / TR in frequency) and double K until the Fourier series has
    // decayed to rounding level: the trapezoidal rule then gives the
    // coefficients to full precision.
    for (std::size_t k = kFirstIsochromats;; k *= 2) {
        std::vector<std::complex<double>> h(k);
        for (std::size_t j = 0; j < k; ++j) {
            const double u = 2.0 * kPi * double(j) / double(k);
            h[j] = echoSignal(seq, t1Ms, t2Ms, 2.0 * u) / double(k);
        }
        fft(h);
        double largest = 0.0, tail = 0.0;
        for (std::size_t i = 0; i < k; ++i) {
            const std::size_t order = i < k / 2 ? i : k - i;
            largest = std::max(largest, std::abs(h[i]));
            if (order >= k / 4)
                tail = std::max(tail, std::abs(h[i]));
        }
        if (tail <= kTailTolerance * largest || k >= kMostIsochromats) {
            coefficients_ = std::move(h);
            return;
        }
    }
}

std::complex<double> EchoSeries::averagedEcho(double offresonanceHz, double rozptylHz, std::size_t cycle) const
{
    return averagedEchoAtIncrement(offresonanceHz, rozptylHz, phaseIncrement(cycle));
}

std::complex<double> EchoSeries::averagedEchoAtIncrement(double offresonanceHz, double rozptylHz,
                                                         double phaseIncrementRad) const
{
    const double u0 = halfPrecession(seq_, offresonanceHz, phaseIncrementRad);
    const double rho = std::exp(-kPi * 0.5 * std::fabs(rozptylHz) * trSeconds(seq_));
    const std::size_t k = coefficients_.size();
    // The echo changes sign over half a period of u, so only odd orders are
    // present; walk them in pairs +m, -m.
    std::complex<double> sum = 0.0;
    const std::complex<double> step = std::polar(1.0, 2.0 * u0);
    const double rhoStep = rho * rho;
    std::complex<double> turn = std::polar(1.0, u0);
    double damping = rho;
    for (std::size_t m = 1; m < k / 2; m += 2) {
        // Re-seed the rotation now and then so that rounding does not accumulate.
        if ((m & 127) == 1)
            turn = std::polar(1.0, double(m) * u0);
        sum += damping * (coefficients_[m] * turn + coefficients_[k - m] * std::conj(turn));
        turn *= step;
        damping *= rhoStep;
        if (damping < 1e-18)
            break;
    }
    return sum;
}

Curve bssfpCurve(const EchoSeries &series, const Sequence &seq, const Tissue &tissue)
{
    if (tissue.rozptylHz == 0.0)
        return isochromatCurve(seq, tissue);
    Curve curve{};
    for (std::size_t n = 0; n < kPhaseCycles; ++n)
        curve[n] = tissue.m0 * std::abs(series.averagedEcho(tissue.offresonanceHz, tissue.rozptylHz, n));
    return curve;
}

Curve bssfpCurve(const Sequence &seq, const Tissue &tissue)
{
    if (tissue.rozptylHz == 0.0)
        return isochromatCurve(seq, tissue);
    return bssfpCurve(EchoSeries(seq, tissue.t1Ms, tissue.t2Ms), seq, tissue);
}
