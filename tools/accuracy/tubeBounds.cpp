// SPDX-License-Identifier: MPL-2.0
#include "accuracy/tubeBounds.h"

#include "accuracy/tubeAccuracy.h"
#include "base/workerPool.h"
#include "simulate/cramerRao.h"
#include "simulate/pairSignals.h"

#include <cmath>
#include <map>

// Turns a phantom's true maps into an error floor per tube in three passes: the noise sigma from
// the mean noiseless sample, a relative bound per pixel on the pool, then medians by rounded
// label. Sigma must be final before the parallel pass, since each bound depends on it.
std::vector<std::array<double, 2>> tubeBounds(const PhantomTruth &truth, const Acquisition &acquisition,
                                              double snr, WorkerPool &pool)
{
    const std::size_t pixels = truth.labels.values.size();
    std::vector<Tissue> tissues(pixels);
    for (std::size_t k = 0; k < pixels; ++k)
        for (MapId p : kMapIds)
            tissues[k][p] = truth.maps[p].values[k];
    // The phantom's sigma, from its noiseless samples.
    std::map<std::pair<double, double>, PairSignals> byPair;
    double sum = 0.0;
    for (const Tissue &t : tissues) {
        // Pixels of one tube share T1 and T2, so the PairSignals of a pair is built once and
        // reused. The key matches only when both doubles are exactly equal.
        auto at = byPair.find({t.t1Ms, t.t2Ms});
        if (at == byPair.end())
            at = byPair.emplace(std::make_pair(t.t1Ms, t.t2Ms), PairSignals(acquisition, t.t1Ms, t.t2Ms))
                     .first;
        for (double v : at->second.curve(t))
            sum += v;
    }
    // The divisor counts samples, not pixels. A mean sample of 50 at an snr of 25 gives a sigma of
    // 2.
    const double sigma = sum / double(pixels * kPhaseCycles) / snr;

    std::vector<std::array<double, 2>> relative(pixels);
    // relative has its full size already and each part writes only its own range, so the threads
    // need no lock.
    pool.forEachSlice(pool.partsFor(pixels, 8), pixels, [&](std::size_t, std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            const CramerRaoBounds b = cramerRaoBounds(acquisition, tissues[k], sigma);
            relative[k] = {b.bounds[T1Map] / tissues[k].t1Ms, b.bounds[T2Map] / tissues[k].t2Ms};
        }
    });
    std::map<int, std::array<std::vector<double>, 2>> byLabel;
    for (std::size_t k = 0; k < pixels; ++k)
        for (std::size_t j = 0; j < 2; ++j)
            byLabel[int(std::lround(truth.labels.values[k]))][j].push_back(relative[k][j]);
    std::vector<std::array<double, 2>> rows;
    for (const auto &[label, values] : byLabel)
        rows.push_back(
            {kMedianAbsoluteOfNormal * median(values[0]), kMedianAbsoluteOfNormal * median(values[1])});
    return rows;
}
