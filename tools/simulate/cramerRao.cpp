// SPDX-License-Identifier: MPL-2.0
#include "simulate/cramerRao.h"

#include "simulate/pairSignals.h"

#include <Eigen/Dense>

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Eigenvalues of the scaled Fisher matrix this far below the largest are taken
// as zero: exact degeneracies come out near 1e-16 with these differences.
constexpr double kSingular = 1e-12;

// A tissue with its B1: the point at which the samples are differentiated.
struct Point {
    Tissue tissue;
    double b1 = 1.0;
};

double &parameter(Point &p, std::size_t n) { return n == kB1Parameter ? p.b1 : p.tissue[MapId(n)]; }
double parameter(const Point &p, std::size_t n) { return n == kB1Parameter ? p.b1 : p.tissue[MapId(n)]; }

// The unit in which a parameter's step and direction are measured: its value,
// or 1 Hz for the frequencies, which may well be 0.
double scaleOf(const Point &p, std::size_t n)
{
    if (n == RozptylMap || n == OffresonanceMap)
        return 1.0;
    return std::fabs(parameter(p, n));
}

Eigen::Matrix<double, kPhaseCycles, 1> samples(const Acquisition &acquisition, const Point &p)
{
    // At B1 1 the acquisition as it is, so that the five bounds stay those
    // of an acquisition at its nominal flip angles bit for bit.
    const Curve c = acquisitionCurve(p.b1 == 1.0 ? acquisition : scaledFlipAngles(acquisition, p.b1),
                                     p.tissue);
    Eigen::Matrix<double, kPhaseCycles, 1> v;
    for (std::size_t i = 0; i < kPhaseCycles; ++i)
        v(Eigen::Index(i)) = c[i];
    return v;
}

template <int N> CramerRaoBounds boundsOf(const Acquisition &acquisition, const Point &point, double sigma)
{
    CramerRaoBounds result;
    result.count = std::size_t(N);
    Eigen::Matrix<double, kPhaseCycles, N> jacobian;
    for (std::size_t p = 0; p < std::size_t(N); ++p) {
        result.values[p] = parameter(point, p);
        const double scale = scaleOf(point, p);
        const double h = 1e-4 * (scale > 0.0 ? scale : 1.0);
        Eigen::Matrix<double, kPhaseCycles, 1> d;
        if (p == RozptylMap && point.tissue.rozptylHz - h < 0.0) {
            // Second-order one-sided difference at the edge of the range.
            Point a = point, b = point;
            parameter(a, p) += h;
            parameter(b, p) += 2.0 * h;
            d = (-3.0 * samples(acquisition, point) + 4.0 * samples(acquisition, a) - samples(acquisition, b))
                / (2.0 * h);
        } else {
            Point up = point, down = point;
            parameter(up, p) += h;
            parameter(down, p) -= h;
            d = (samples(acquisition, up) - samples(acquisition, down)) / (2.0 * h);
        }
        // Columns per unit of the parameter's scale, so that the matrix is balanced.
        jacobian.col(Eigen::Index(p)) = d * (scale > 0.0 ? scale : 1.0);
    }
    const Eigen::Matrix<double, N, N> fisher = jacobian.transpose() * jacobian / (sigma * sigma);
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, N, N>> solver(fisher);
    const auto &eigenvalues = solver.eigenvalues();  // increasing
    const auto &vectors = solver.eigenvectors();
    const double largest = eigenvalues(N - 1);
    // Covariance as the pseudo-inverse over the directions the samples see;
    // a parameter with a share in an unseen direction has no finite bound.
    Eigen::Matrix<double, N, N> covariance = Eigen::Matrix<double, N, N>::Zero();
    std::array<bool, kMostParameters> unbounded{};
    for (Eigen::Index e = 0; e < Eigen::Index(N); ++e) {
        const auto v = vectors.col(e);
        if (!(eigenvalues(e) > kSingular * largest)) {
            if (!result.degenerate) {
                result.degenerate = true;
                for (std::size_t p = 0; p < std::size_t(N); ++p)
                    result.unseenDirection[p] = v(Eigen::Index(p));
            }
            for (std::size_t p = 0; p < std::size_t(N); ++p)
                if (std::fabs(v(Eigen::Index(p))) > 1e-3)
                    unbounded[p] = true;
            continue;
        }
        covariance += v * v.transpose() / eigenvalues(e);
    }
    for (std::size_t p = 0; p < std::size_t(N); ++p) {
        const double scale = scaleOf(point, p) > 0.0 ? scaleOf(point, p) : 1.0;
        result.bounds[p] = unbounded[p] ? std::numeric_limits<double>::infinity()
                                        : std::sqrt(covariance(Eigen::Index(p), Eigen::Index(p))) * scale;
    }
    return result;
}

}  // namespace

const char *parameterName(std::size_t p)
{
    static const char *const names[kMostParameters] = {
        "T1 (ms)", "T2 (ms)", "rozptyl (Hz)", "off-resonance (Hz)", "M0", "B1"};
    return names[p];
}

CramerRaoBounds cramerRaoBounds(const Acquisition &acquisition, const Tissue &tissue, double sigma, double b1,
                                bool freeB1)
{
    const Point point{tissue, b1};
    return freeB1 ? boundsOf<int(kMostParameters)>(acquisition, point, sigma)
                  : boundsOf<int(kParameters)>(acquisition, point, sigma);
}

std::string cramerRaoTable(const CramerRaoBounds &b, double sigma, double snr)
{
    std::string text;
    char line[160];
    std::snprintf(line, sizeof line,
                  "Cramer-Rao bounds at noise sigma %.4g (SNR %.4g of the mean sample)%s\n", sigma, snr,
                  b.count > kParameters ? ", B1 a free parameter too" : "");
    text += line;
    std::snprintf(line, sizeof line, "%-19s %10s %11s %9s\n", "parameter", "value", "bound", "relative");
    text += line;
    for (std::size_t p = 0; p < b.count; ++p) {
        if (std::isinf(b.bounds[p])) {
            std::snprintf(line, sizeof line, "%-19s %10.5g %11s %9s\n", parameterName(p), b.values[p], "unbounded",
                          "");
        } else if (b.values[p] != 0.0 && p != OffresonanceMap) {
            std::snprintf(line, sizeof line, "%-19s %10.5g %11.4g %8.2f%%\n", parameterName(p), b.values[p],
                          b.bounds[p], 100.0 * b.bounds[p] / std::fabs(b.values[p]));
        } else {
            std::snprintf(line, sizeof line, "%-19s %10.5g %11.4g %9s\n", parameterName(p), b.values[p],
                          b.bounds[p], "");
        }
        text += line;
    }
    if (b.degenerate) {
        text += "The samples do not change along";
        for (std::size_t p = 0; p < b.count; ++p) {
            std::snprintf(line, sizeof line, "%s %s %+.3f", p == 0 ? "" : ",", parameterName(p),
                          b.unseenDirection[p]);
            text += line;
        }
        text += b.count > kParameters
                    ? "\n(steps relative to T1, T2, M0 and B1, in Hz for rozptyl and off-resonance): "
                      "no amount of\n"
                    : "\n(steps relative to T1, T2 and M0, in Hz for rozptyl and off-resonance): "
                      "no amount of\n";
        text += "averaging separates the parameters that move along it.\n";
    }
    return text;
}
