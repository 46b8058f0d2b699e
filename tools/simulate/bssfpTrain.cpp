// SPDX-License-Identifier: MPL-2.0
#include "simulate/bssfpTrain.h"

#include "simulate/fft.h"
#include "simulate/trainPowers.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The magnetisation of many isochromats side by side, so that each step is a
// plain loop over arrays.
struct Isochromats {
    std::vector<double> x, y, z, cosU, sinU;
};

// Rotation about the x axis by beta: z turns towards y.
void pulse(Isochromats &m, double beta)
{
    const double c = std::cos(beta), s = std::sin(beta);
    for (std::size_t j = 0; j < m.x.size(); ++j) {
        const double y = m.y[j], z = m.z[j];
        m.y[j] = c * y + s * z;
        m.z[j] = c * z - s * y;
    }
}

// Half a TR of free precession (u, x towards y) and relaxation.
void halfRepetition(Isochromats &m, double e1, double e2)
{
    const double recovery = 1.0 - e1;
    for (std::size_t j = 0; j < m.x.size(); ++j) {
        const double x = m.x[j], y = m.y[j];
        m.x[j] = e2 * (m.cosU[j] * x - m.sinU[j] * y);
        m.y[j] = e2 * (m.sinU[j] * x + m.cosU[j] * y);
        m.z[j] = e1 * m.z[j] + recovery;
    }
}

}  // namespace

std::vector<std::vector<std::complex<double>>> propagateTrain(const BssfpTrain &train, double t1Ms, double t2Ms,
                                                              const std::vector<double> &u,
                                                              const std::vector<int> &echoes)
{
    const std::size_t n = u.size();
    Isochromats m;
    m.x.assign(n, 0.0);
    m.y.assign(n, 0.0);
    m.z.assign(n, train.inverted ? -1.0 : 1.0);
    m.cosU.resize(n);
    m.sinU.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        m.cosU[j] = std::cos(u[j]);
        m.sinU[j] = std::sin(u[j]);
    }
    const double halfTr = 0.5 * train.trMs;
    const double e1 = std::exp(-halfTr / t1Ms), e2 = std::exp(-halfTr / t2Ms);
    const double alpha = train.flipAngleDeg * kPi / 180.0;

    std::vector<std::vector<std::complex<double>>> result(echoes.size());
    const int last = echoes.empty() ? -1 : echoes.back();
    std::size_t next = 0;
    pulse(m, 0.5 * alpha);
    halfRepetition(m, e1, e2);
    for (int k = 0; k <= last; ++k) {
        // Pulse k has the RF phase (k + 1) pi: about -x, +x, -x, ...
        pulse(m, k % 2 == 0 ? -alpha : alpha);
        halfRepetition(m, e1, e2);
        for (; next < echoes.size() && echoes[next] == k; ++next) {
            result[next].resize(n);
            for (std::size_t j = 0; j < n; ++j)
                result[next][j] = {m.x[j], m.y[j]};
        }
        halfRepetition(m, e1, e2);
    }
    return result;
}

namespace {

// Isochromats over one period that give the series of echo k exactly: more
// than twice its degree 2 k + 2.
std::size_t isochromatsForEcho(int echo)
{
    const std::size_t degree = 2 * std::size_t(std::max(0, echo)) + 2;
    std::size_t k = 16;
    while (k < 2 * degree + 2)
        k *= 2;
    return k;
}

// rho^m e^{i m u0} for m = 1 .. up to most - 1, ending where rho^m falls
// below 1e-18 (index 0 unused).
struct DampedTurns {
    double u0 = 0.0, rho = 0.0;
    std::size_t most = 0;
    std::vector<double> cosines, sines;
};

DampedTurns makeDampedTurns(double u0, double rho, std::size_t most)
{
    DampedTurns t{u0, rho, most, std::vector<double>(most), std::vector<double>(most)};
    // Four turns side by side, each stepped by 4 u0, so that they do not wait
    // for each other; re-seeded now and then so that rounding does not
    // accumulate.
    constexpr std::size_t kChains = 4;
    const double stepC = std::cos(kChains * u0), stepS = std::sin(kChains * u0);
    double turnC[kChains] = {}, turnS[kChains] = {}, damping[kChains];
    double rhoStep = 1.0;
    for (std::size_t p = 0; p < kChains; ++p) {
        rhoStep *= rho;
        damping[p] = rhoStep;
    }
    std::size_t count = 1;
    for (std::size_t m = 1; m < most && damping[0] >= 1e-18; m += kChains) {
        if (m % 128 == 1)
            for (std::size_t p = 0; p < kChains; ++p) {
                turnC[p] = std::cos(double(m + p) * u0);
                turnS[p] = std::sin(double(m + p) * u0);
            }
        for (std::size_t p = 0; p < kChains; ++p) {
            if (m + p < most) {
                t.cosines[m + p] = damping[p] * turnC[p];
                t.sines[m + p] = damping[p] * turnS[p];
            }
            const double next = turnC[p] * stepC - turnS[p] * stepS;
            turnS[p] = turnC[p] * stepS + turnS[p] * stepC;
            turnC[p] = next;
            damping[p] *= rhoStep;
        }
        count = std::min(most, m + kChains);
    }
    t.cosines.resize(count);
    t.sines.resize(count);
    return t;
}

// A dictionary asks for the same few spreads and off-resonances for every
// T1/T2 pair: each thread keeps the turns it made last.
const DampedTurns &dampedTurns(double u0, double rho, std::size_t most)
{
    constexpr std::size_t kKept = 64;
    thread_local std::vector<DampedTurns> kept;
    for (const DampedTurns &t : kept)
        if (t.u0 == u0 && t.rho == rho && t.most == most)
            return t;
    if (kept.size() == kKept)
        kept.erase(kept.begin());
    kept.push_back(makeDampedTurns(u0, rho, most));
    return kept.back();
}

// The cosines and sines of u_j = 2 pi j / K for j = 0 .. K / 2: the
// isochromats of one half of the period; the mirror gives the rest.
struct HalfPeriod {
    std::vector<double> cosU, sinU;
};

HalfPeriod halfPeriod(std::size_t k)
{
    const std::vector<std::complex<double>> &roots = rootsOfUnity(k);
    const std::size_t half = k / 2 + 1;
    HalfPeriod h{std::vector<double>(half), std::vector<double>(half)};
    for (std::size_t j = 0; j < half; ++j) {
        h.cosU[j] = roots[j].real();
        h.sinU[j] = -roots[j].imag();
    }
    return h;
}

// The series of an echo of n isochromats over one period from its samples
// at every stride-th of the half period's; c is room to work in.
TrainEchoTerms echoTerms(const std::complex<double> *h, std::size_t stride, std::size_t n,
                         std::vector<std::complex<double>> &c)
{
    c.resize(n);
    for (std::size_t j = 0; j <= n / 2; ++j)
        c[j] = h[j * stride] / double(n);
    for (std::size_t j = 1; j < n / 2; ++j)
        c[n - j] = -std::conj(c[j]);
    fft(c);
    // Samples that are their own mirror have purely imaginary
    // coefficients, i b_m: keep b_m + b_-m and b_m - b_-m.
    TrainEchoTerms terms;
    terms.centre = c[0].imag();
    terms.sums.resize(n / 2);
    terms.differences.resize(n / 2);
    for (std::size_t m = 1; m < n / 2; ++m) {
        terms.sums[m] = c[m].imag() + c[n - m].imag();
        terms.differences[m] = c[m].imag() - c[n - m].imag();
    }
    return terms;
}

// The precession over half a TR at offresonanceHz, taken within one period
// 2 / TR in frequency, where the response is the same: the turns m u0 then
// keep their precision far off resonance.
double halfPrecessionInBand(const BssfpTrain &train, double offresonanceHz)
{
    const double period = 2000.0 / train.trMs;
    const double inBand = offresonanceHz - period * std::round(offresonanceHz / period);
    return kPi * inBand * train.trMs * 1e-3;
}

// The Lorentzian's damping per order of u: rho = exp(-pi HWHM TR).
double trainDamping(const BssfpTrain &train, double rozptylHz)
{
    return std::exp(-kPi * 0.5 * std::fabs(rozptylHz) * train.trMs * 1e-3);
}

}  // namespace

TrainSeries::TrainSeries(const BssfpTrain &train, double t1Ms, double t2Ms, const std::vector<int> &echoes)
    : train_(train), t1Ms_(t1Ms), t2Ms_(t2Ms), echoes_(echoes)
{
    if (echoes.empty())
        return;
    const std::size_t k = isochromatsForEcho(echoes.back());
    isochromats_ = k;
    const HalfPeriod u = halfPeriod(k);
    const std::size_t half = u.cosU.size();
    std::vector<std::complex<double>> samples(echoes.size() * half);
    trainEchoesFromPowers(train, t1Ms, t2Ms, u.cosU.data(), u.sinU.data(), half, echoes, samples.data());

    series_.reserve(echoes.size());
    std::vector<std::complex<double>> c;
    for (std::size_t e = 0; e < echoes.size(); ++e) {
        const std::size_t n = isochromatsForEcho(echoes[e]);
        series_.push_back(echoTerms(samples.data() + e * half, k / n, n, c));
    }
}

void TrainSeries::averagedEchoes(double offresonanceHz, double rozptylHz, std::complex<double> *out) const
{
    if (echoes_.empty())
        return;
    const double u0 = halfPrecessionInBand(train_, offresonanceHz);
    if (rozptylHz == 0.0) {
        const double c = std::cos(u0), s = std::sin(u0);
        trainEchoesFromPowers(train_, t1Ms_, t2Ms_, &c, &s, 1, echoes_, out);
        return;
    }
    // The damped turns rho^m e^{i m u0} are the same for every echo.
    const DampedTurns &turns = dampedTurns(u0, trainDamping(train_, rozptylHz), series_.back().sums.size());
    const std::vector<double> &cosines = turns.cosines, &sines = turns.sines;
    // i b_m t + i b_-m conj(t) = -(b_m - b_-m) Im t + i (b_m + b_-m) Re t,
    // summed in four interleaved parts that the processor adds side by side.
    for (std::size_t e = 0; e < echoes_.size(); ++e) {
        const TrainEchoTerms &terms = series_[e];
        const std::size_t count = std::min(terms.sums.size(), cosines.size());
        double re[4] = {}, im[4] = {};
        std::size_t m = 1;
        for (; m + 4 <= count; m += 4)
            for (std::size_t p = 0; p < 4; ++p) {
                re[p] -= terms.differences[m + p] * sines[m + p];
                im[p] += terms.sums[m + p] * cosines[m + p];
            }
        for (std::size_t p = 0; m < count; ++m, ++p) {
            re[p] -= terms.differences[m] * sines[m];
            im[p] += terms.sums[m] * cosines[m];
        }
        out[e] = {(re[0] + re[1]) + (re[2] + re[3]), terms.centre + ((im[0] + im[1]) + (im[2] + im[3]))};
    }
}

DifferentiableTrainSeries::DifferentiableTrainSeries(const BssfpTrain &train, double t1Ms, double t2Ms,
                                                     const std::vector<int> &echoes)
    : train_(train), echoes_(echoes)
{
    if (echoes.empty())
        return;
    const std::size_t k = isochromatsForEcho(echoes.back());
    const HalfPeriod u = halfPeriod(k);
    const std::size_t half = u.cosU.size();
    std::vector<std::complex<double>> samples(3 * echoes.size() * half);
    std::complex<double> *const value = samples.data(), *const byT1 = value + echoes.size() * half,
                                *const byT2 = byT1 + echoes.size() * half;
    trainEchoesWithDerivatives(train, t1Ms, t2Ms, u.cosU.data(), u.sinU.data(), half, echoes, value, byT1, byT2);
    series_.resize(echoes.size());
    std::vector<std::complex<double>> c;
    for (std::size_t e = 0; e < echoes.size(); ++e) {
        const std::size_t n = isochromatsForEcho(echoes[e]);
        const std::complex<double> *const of[3] = {value, byT1, byT2};
        for (std::size_t d = 0; d < 3; ++d)
            series_[e][d] = echoTerms(of[d] + e * half, k / n, n, c);
    }
}

void DifferentiableTrainSeries::averagedEchoes(double offresonanceHz, double rozptylHz, std::complex<double> *out,
                                               std::array<std::complex<double>, 4> *derivatives) const
{
    if (echoes_.empty())
        return;
    const double u0 = halfPrecessionInBand(train_, offresonanceHz);
    const double rho = trainDamping(train_, rozptylHz);
    // rho^m cos(m u0) and rho^m sin(m u0), the same for every echo.
    const DampedTurns turns = makeDampedTurns(u0, rho, series_.back()[0].sums.size());
    const std::vector<double> &cosines = turns.cosines, &sines = turns.sines;
    // d u0 / d f and d rho / d rozptyl over rho (rho^m turns into m rho^m).
    const double byFrequency = kPi * train_.trMs * 1e-3;
    const double byRozptyl = -kPi * 0.5 * train_.trMs * 1e-3;
    for (std::size_t e = 0; e < echoes_.size(); ++e) {
        // Each series as TrainSeries sums it: -(b_m - b_-m) Im t + i (b_m + b_-m) Re t.
        std::complex<double> sum[3];
        for (std::size_t d = 0; d < 3; ++d) {
            const TrainEchoTerms &terms = series_[e][d];
            const std::size_t count = std::min(terms.sums.size(), cosines.size());
            double re = 0.0, im = terms.centre;
            for (std::size_t m = 1; m < count; ++m) {
                re -= terms.differences[m] * sines[m];
                im += terms.sums[m] * cosines[m];
            }
            sum[d] = {re, im};
        }
        // The echo's own terms with the factor m: turned by u0 and damped by rho.
        const TrainEchoTerms &terms = series_[e][0];
        const std::size_t count = std::min(terms.sums.size(), cosines.size());
        double turnedRe = 0.0, turnedIm = 0.0, dampedRe = 0.0, dampedIm = 0.0;
        for (std::size_t m = 1; m < count; ++m) {
            const double order = double(m);
            turnedRe -= order * terms.differences[m] * cosines[m];
            turnedIm -= order * terms.sums[m] * sines[m];
            dampedRe -= order * terms.differences[m] * sines[m];
            dampedIm += order * terms.sums[m] * cosines[m];
        }
        out[e] = sum[0];
        derivatives[e] = {sum[1], sum[2], byRozptyl * std::complex<double>(dampedRe, dampedIm),
                          byFrequency * std::complex<double>(turnedRe, turnedIm)};
    }
}
