// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cmath>

// Ideally spoiled gradient echo (FLASH, SPGR) in steady state. Pure functions,
// no Qt; units as in bssfp.h (ms, Hz, degrees).
//
// Spoiling is ideal: the transverse magnetisation is gone before every pulse,
// so the longitudinal steady state is Ernst's (1 - E1) / (1 - E1 cos a). The
// echo at TE carries exp(-TE / T2); every isochromat of a voxel precesses
// 2 pi f TE by then, and the average over a Lorentzian of full width rozptyl
// (its characteristic function) damps the magnitude by exp(-pi rozptyl TE).
// The voxel's off-resonance only turns the phase, so the magnitude does not
// depend on it. (RF spoiling with a finite increment: rfSpoiling.h.)
//
// The tissue's parameters may be of any real type with the functions of
// <cmath> (a ceres::Jet, so that a fit differentiates them); in doubles they
// are the plain computation.

// What the echo at TE keeps of the magnetisation just after the pulse:
// exp(-TE / T2) exp(-pi rozptyl TE).
template <class Real> Real spgrEchoDephasing(double teMs, const Real &t2Ms, const Real &rozptylHz)
{
    using std::abs;
    using std::exp;
    constexpr double kPi = 3.14159265358979323846;
    return exp(-teMs / t2Ms) * exp(-kPi * abs(rozptylHz) * teMs * 1e-3);
}

template <class Real>
Real spgrSignal(double flipAngleDeg, double trMs, double teMs, const Real &t1Ms, const Real &t2Ms,
                const Real &rozptylHz)
{
    using std::cos;
    using std::exp;
    using std::sin;
    constexpr double kPi = 3.14159265358979323846;
    const double alpha = flipAngleDeg * kPi / 180.0;
    const Real e1 = exp(-trMs / t1Ms);
    const Real longitudinal = (1.0 - e1) / (1.0 - e1 * cos(alpha));
    return sin(alpha) * longitudinal * spgrEchoDephasing(teMs, t2Ms, rozptylHz);
}
