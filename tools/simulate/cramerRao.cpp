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

double &parameter(Tissue &t, std::size_t p) { return t[MapId(p)]; }

// The unit in which a parameter's step and direction are measured: its value,
// or 1 Hz for the frequencies, which may well be 0.
double scaleOf(const Tissue &t, std::size_t p)
{
    if (p == RozptylMap || p == OffresonanceMap)
        return 1.0;
    return std::fabs(t[MapId(p)]);
}

Eigen::Matrix<double, kPhaseCycles, 1> samples(const Acquisition &acquisition, const Tissue &t)
{
    const Curve c = acquisitionCurve(acquisition, t);
    Eigen::Matrix<double, kPhaseCycles, 1> v;
    for (std::size_t i = 0; i < kPhaseCycles; ++i)
        v(Eigen::Index(i)) = c[i];
    return v;
}

}  // namespace

const char *parameterName(std::size_t p)
{
    static const char *const names[kParameters] = {"T1 (ms)", "T2 (ms)", "rozptyl (Hz)", "off-resonance (Hz)", "M0"};
    return names[p];
}

CramerRaoBounds cramerRaoBounds(const Acquisition &acquisition, const Tissue &tissue, double sigma)
{
    CramerRaoBounds result;
    Eigen::Matrix<double, kPhaseCycles, kParameters> jacobian;
    for (std::size_t p = 0; p < kParameters; ++p) {
        result.values[p] = tissue[MapId(p)];
        const double scale = scaleOf(tissue, p);
        const double h = 1e-4 * (scale > 0.0 ? scale : 1.0);
        Eigen::Matrix<double, kPhaseCycles, 1> d;
        if (p == 2 && tissue.rozptylHz - h < 0.0) {
            // Second-order one-sided difference at the edge of the range.
            Tissue a = tissue, b = tissue;
            parameter(a, p) += h;
            parameter(b, p) += 2.0 * h;
            d = (-3.0 * samples(acquisition, tissue) + 4.0 * samples(acquisition, a) - samples(acquisition, b)) /
                (2.0 * h);
        } else {
            Tissue up = tissue, down = tissue;
            parameter(up, p) += h;
            parameter(down, p) -= h;
            d = (samples(acquisition, up) - samples(acquisition, down)) / (2.0 * h);
        }
        // Columns per unit of the parameter's scale, so that the matrix is balanced.
        jacobian.col(Eigen::Index(p)) = d * (scale > 0.0 ? scale : 1.0);
    }
    const Eigen::Matrix<double, kParameters, kParameters> fisher =
        jacobian.transpose() * jacobian / (sigma * sigma);
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, kParameters, kParameters>> solver(fisher);
    const auto &eigenvalues = solver.eigenvalues();  // increasing
    const auto &vectors = solver.eigenvectors();
    const double largest = eigenvalues(kParameters - 1);
    // Covariance as the pseudo-inverse over the directions the samples see;
    // a parameter with a share in an unseen direction has no finite bound.
    Eigen::Matrix<double, kParameters, kParameters> covariance = Eigen::Matrix<double, kParameters, kParameters>::Zero();
    std::array<bool, kParameters> unbounded{};
    for (Eigen::Index e = 0; e < Eigen::Index(kParameters); ++e) {
        const auto v = vectors.col(e);
        if (!(eigenvalues(e) > kSingular * largest)) {
            if (!result.degenerate) {
                result.degenerate = true;
                for (std::size_t p = 0; p < kParameters; ++p)
                    result.unseenDirection[p] = v(Eigen::Index(p));
            }
            for (std::size_t p = 0; p < kParameters; ++p)
                if (std::fabs(v(Eigen::Index(p))) > 1e-3)
                    unbounded[p] = true;
            continue;
        }
        covariance += v * v.transpose() / eigenvalues(e);
    }
    for (std::size_t p = 0; p < kParameters; ++p) {
        const double scale = scaleOf(tissue, p) > 0.0 ? scaleOf(tissue, p) : 1.0;
        result.bounds[p] = unbounded[p] ? std::numeric_limits<double>::infinity()
                                        : std::sqrt(covariance(Eigen::Index(p), Eigen::Index(p))) * scale;
    }
    return result;
}

std::string cramerRaoTable(const CramerRaoBounds &b, double sigma, double snr)
{
    std::string text;
    char line[160];
    std::snprintf(line, sizeof line, "Cramer-Rao bounds at noise sigma %.4g (SNR %.4g of the mean sample)\n", sigma,
                  snr);
    text += line;
    std::snprintf(line, sizeof line, "%-19s %10s %11s %9s\n", "parameter", "value", "bound", "relative");
    text += line;
    for (std::size_t p = 0; p < kParameters; ++p) {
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
        for (std::size_t p = 0; p < kParameters; ++p) {
            std::snprintf(line, sizeof line, "%s %s %+.3f", p == 0 ? "" : ",", parameterName(p),
                          b.unseenDirection[p]);
            text += line;
        }
        text += "\n(steps relative to T1, T2 and M0, in Hz for rozptyl and off-resonance): no amount of\n"
                "averaging separates the parameters that move along it.\n";
    }
    return text;
}
