#include "simulate/spgr.h"

#include <cmath>

double spgrSignal(double flipAngleDeg, double trMs, double teMs, double t1Ms, double t2Ms, double rozptylHz)
{
    constexpr double kPi = 3.14159265358979323846;
    const double alpha = flipAngleDeg * kPi / 180.0;
    const double e1 = std::exp(-trMs / t1Ms);
    const double longitudinal = (1.0 - e1) / (1.0 - e1 * std::cos(alpha));
    const double dephasing = std::exp(-teMs / t2Ms) * std::exp(-kPi * std::fabs(rozptylHz) * teMs * 1e-3);
    return std::sin(alpha) * longitudinal * dephasing;
}
