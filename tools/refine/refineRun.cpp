// SPDX-License-Identifier: MPL-2.0
#include "refine/refineRun.h"

#include "base/workerPool.h"

#include <algorithm>

std::vector<PixelFit> refinePixels(const RefineInputs &inputs, const FitSettings &settings, WorkerPool &pool)
{
    std::vector<PixelFit> fits(inputs.pixelCount);
    const CurveModel nominal(inputs.acquisition);
    // Small parts, many more than threads: a pixel takes from 0.1 ms to some
    // hundred (an inversion-recovery train's, at a bound), and the slow ones
    // lie together in the tubes.
    const std::size_t parts = std::max<std::size_t>(
        1, std::min(inputs.pixelCount, std::size_t(64) * pool.threads()));
    pool.forEachSlice(parts, inputs.pixelCount, [&](std::size_t, std::size_t from, std::size_t to) {
        for (std::size_t n = from; n < to; ++n) {
            Tissue matched;
            for (MapId p : kMapIds)
                matched[p] = inputs.maps.maps[p].values[n];
            const double *samples = inputs.pixels.data() + n * kRecordSize;
            if (inputs.b1.empty()) {
                fits[n] = refinePixel(nominal, samples, matched, settings);
            } else {
                const CurveModel model(scaledFlipAngles(inputs.acquisition, inputs.b1[n]));
                fits[n] = refinePixel(model, samples, matched, settings);
            }
        }
    });
    return fits;
}

FitCounts countFits(const std::vector<PixelFit> &fits)
{
    FitCounts counts;
    for (const PixelFit &fit : fits) {
        if (fit.status == FitStatus::Converged)
            ++counts.converged;
        else if (fit.status == FitStatus::KeptMatch)
            ++counts.kept;
        else
            ++counts.atBound;
    }
    return counts;
}
