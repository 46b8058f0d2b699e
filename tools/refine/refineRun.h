// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "refine/pixelFit.h"
#include "refine/refineInputs.h"

#include <vector>

class WorkerPool;

// Every pixel of inputs refined from its entry in the maps, on the pool's
// threads: the pixels are independent, each fitted with the model of its
// own B1 (the nominal flip angles without a B1 map).
std::vector<PixelFit> refinePixels(const RefineInputs &inputs, const FitSettings &settings, WorkerPool &pool);

// How the pixels ended.
struct FitCounts {
    std::size_t converged = 0, kept = 0, atBound = 0;
};
FitCounts countFits(const std::vector<PixelFit> &fits);
