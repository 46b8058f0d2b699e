// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "mapio/mapGrid.h"

#include <string>
#include <vector>

// How far recovered T1 and T2 lie from the truth, tube by tube.
struct TubeAccuracy {
    int label = 0;
    int pixels = 0;
    double trueT1 = 0.0;   // median of the true values (constant in a tube)
    double trueT2 = 0.0;
    double t1Error = 0.0;  // median of |recovered - true| / true
    double t2Error = 0.0;
    double ratioError = 0.0;  // median of the same for T1 / T2
};

// One row per label present in the label map, in increasing label order. All
// maps must have the dimensions of the label map.
std::vector<TubeAccuracy> tubeAccuracy(const MapGrid &labels, const MapGrid &trueT1, const MapGrid &trueT2,
                                       const MapGrid &t1, const MapGrid &t2);

// The median of values (the mean of the middle two for an even count); 0 for none.
double median(std::vector<double> values);
