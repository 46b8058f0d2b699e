// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "refine/curveModel.h"
#include "refine/parameterBounds.h"

// One pixel's match refined by nonlinear least squares: from the matched
// entry's parameters, the T1, T2, rozptyl, off-resonance and M0 that
// minimise the misfit sum (x_i - M0 s_i(T1, T2, rozptyl, f))^2 between the
// pixel's samples x and the model s of its acquisition (CurveModel), by
// Ceres' Levenberg-Marquardt with the model's exact derivatives.
//
// With M0 fitted (the run's --m0 fit) M0 is not a parameter of the search
// but, for every trial curve s, the best one in closed form, M0 = x.s / s.s
// (0 when that is not above 0; variable projection), exactly as the matcher
// fits it to an entry; the derivatives are those of the projected misfit.
// Otherwise M0 is a parameter like the others.
//
// Every parameter stays within the dictionary's bounds, and T2 below T1 as
// the simulator has it: a trial step beyond is refused and the step shrunk.
// A parameter the dictionary holds a single value of keeps it.

enum class FitStatus : int {
    Converged = 0,
    KeptMatch = 1,    // the fit did not converge, or ended worse than the match
    BoundReached = 2  // converged with a parameter at a bound of the dictionary's range
};

struct PixelFit {
    Tissue tissue;  // the refined parameters, or the matched ones where kept
    FitStatus status = FitStatus::KeptMatch;
    double misfit = 0.0;  // sum (x_i - M0 s_i)^2 at tissue
    int iterations = 0;
};

struct FitSettings {
    ParameterBounds bounds;
    bool fitM0 = true;  // M0 in closed form; false: M0 a parameter within its bounds
};

// The misfit of tissue for samples x (with M0 in closed form when fitM0,
// else tissue's).
double misfitOf(const CurveModel &model, const double *samples, const Tissue &tissue, bool fitM0);

// Refines matched, the pixel's matched entry, for its eleven samples.
PixelFit refinePixel(const CurveModel &model, const double *samples, const Tissue &matched,
                     const FitSettings &settings);
