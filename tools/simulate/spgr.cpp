/*
 * Computes in plain doubles the magnitude of an ideally spoiled gradient echo: the steady
 * longitudinal magnetisation, tipped by the pulse, times what the echo keeps.
 */
#include "simulate/spgr.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

double spgrEchoDephasing(double teMs, double t2Ms, double rozptylHz)
{
    // The 1e-3 turns teMs into seconds to match Hz.
    return std::exp(-teMs / t2Ms) * std::exp(-kPi * std::fabs(rozptylHz) * teMs * 1e-3);
}

double spgrSignal(double flipAngleDeg, double trMs, double teMs, double t1Ms, double t2Ms, double rozptylHz)
{
    const double alpha = flipAngleDeg * kPi / 180.0;
    const double e1 = std::exp(-trMs / t1Ms);
    const double longitudinal = (1.0 - e1) / (1.0 - e1 * std::cos(alpha));
    return std::sin(alpha) * longitudinal * spgrEchoDephasing(teMs, t2Ms, rozptylHz);
}
