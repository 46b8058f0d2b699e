// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "simulate/acquisition.h"
#include "simulate/bssfp.h"
#include "simulate/sampleGroups.h"

#include <array>
#include <cstddef>

// The eleven samples of an acquisition as a fit needs them: for one tissue
// at M0 1, with their derivatives by the four parameters that shape the
// curve (T1, T2, rozptyl, off-resonance, by MapId), exact for every kind of
// sample. M0 only scales the curve.
//
// - spgr, ideally spoiled, and bssfp: the closed forms (spgr.h,
//   bssfpLorentzian.h) in ceres::Jets, differentiated automatically.
// - spgr, RF-spoiled: the extended phase graphs' elimination
//   (rfSpoiledMagnitude) in Jets of T1 and T2, on which alone the steady
//   state depends; the echo's dephasing by T2 and rozptyl beside it.
// - ir-bssfp: the series of each train (DifferentiableTrainSeries): the
//   powers of G carry their derivatives by T1 and T2, the Lorentzian's sum
//   gives those by rozptyl and off-resonance.
// A sample's derivative is that of its magnitude, Re(conj(E) dE) / |E|.
//
// The values alone come from the same formulas in doubles, a few times
// cheaper: a fit asks for them at every trial step.

constexpr std::size_t kShapeParameters = 4;  // T1, T2, rozptyl, off-resonance

using CurveJacobian = std::array<std::array<double, kShapeParameters>, kPhaseCycles>;

class CurveModel {
public:
    // The acquisition as the tissue sees it, at its B1 (scaledFlipAngles).
    explicit CurveModel(const Acquisition &acquisition);

    // The samples of tissue at M0 1 (its M0 is not looked at).
    Curve values(const Tissue &tissue) const;
    // The same with their derivatives: jacobian[i][p] = d sample i / d parameter p.
    Curve withJacobian(const Tissue &tissue, CurveJacobian &jacobian) const;

private:
    Acquisition acquisition_;
    SampleGroups groups_;
};
