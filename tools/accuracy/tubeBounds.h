// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "mapio/mapGrid.h"
#include "simulate/acquisition.h"

#include <array>
#include <vector>

class WorkerPool;

// What an unbiased estimator could reach on a phantom, tube by tube: the
// median absolute error of a Gaussian estimate at the Cramer-Rao bound is
// 0.674 times the bound, so that is the floor beside each tube's median
// error.
constexpr double kMedianAbsoluteOfNormal = 0.6745;

// A phantom's truth as relaxogram-simulate --phantom writes it: the five
// maps (by MapId) and the tube labels, all of one size.
struct PhantomTruth {
    MapGrid labels;
    std::array<MapGrid, 5> maps;
};

// For each tube (in increasing label order, as tubeAccuracy lists them), the
// median over its pixels of 0.674 times the relative Cramer-Rao bound of T1
// and of T2, with every parameter free, for the phantom's noise: the sigma
// that relaxogram-simulate --phantom --snr gives it, the mean noiseless
// sample over the whole phantom over snr.
std::vector<std::array<double, 2>> tubeBounds(const PhantomTruth &truth, const Acquisition &acquisition,
                                              double snr, WorkerPool &pool);
