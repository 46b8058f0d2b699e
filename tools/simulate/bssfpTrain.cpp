#include "bssfpTrain.h"

#include "fft.h"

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

TrainSeries::TrainSeries(const BssfpTrain &train, double t1Ms, double t2Ms, const std::vector<int> &echoes)
    : train_(train)
{
    // Echo k is a trigonometric polynomial of degree 2 k + 2 in u; more than
    // twice as many samples over one period give its coefficients exactly.
    const std::size_t degree = echoes.empty() ? 0 : 2 * std::size_t(std::max(0, echoes.back())) + 2;
    std::size_t k = 16;
    while (k < 2 * degree + 2)
        k *= 2;
    isochromats_ = k;
    std::vector<double> u(k);
    for (std::size_t j = 0; j < k; ++j)
        u[j] = 2.0 * kPi * double(j) / double(k);
    coefficients_ = propagateTrain(train, t1Ms, t2Ms, u, echoes);
    for (auto &h : coefficients_) {
        for (auto &v : h)
            v /= double(k);
        fft(h);
    }
}

std::complex<double> TrainSeries::averagedEcho(std::size_t index, double offresonanceHz, double rozptylHz) const
{
    const std::vector<std::complex<double>> &c = coefficients_[index];
    const std::size_t k = c.size();
    const double u0 = kPi * offresonanceHz * train_.trMs * 1e-3;
    const double rho = std::exp(-kPi * 0.5 * std::fabs(rozptylHz) * train_.trMs * 1e-3);
    std::complex<double> sum = c[0];
    const std::complex<double> step = std::polar(1.0, u0);
    std::complex<double> turn = step;
    double damping = rho;
    for (std::size_t m = 1; m < k / 2; ++m) {
        // Re-seed the rotation now and then so that rounding does not accumulate.
        if ((m & 127) == 0)
            turn = std::polar(1.0, double(m) * u0);
        sum += damping * (c[m] * turn + c[k - m] * std::conj(turn));
        turn *= step;
        damping *= rho;
        if (damping < 1e-18)
            break;
    }
    return sum;
}
