// SPDX-License-Identifier: MPL-2.0
#include "bssfpData.h"

#include "base/workerPool.h"
#include "base/workerThreads.h"
#include "simulate/bssfp.h"
#include "simulate/phantom.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The benchmark's acquisition: TR 5 ms, a 35 degree flip, eleven phase cycles.
const Sequence kSequence{5.0, 35.0};

// Equal ratios between neighbours: 10 to 1000 in three steps gives 10, 100, 1000. Both ends must
// be positive for the logarithm. A single step gives the start, as the formula would divide zero
// by zero.
std::vector<double> logSpaced(double from, double to, std::size_t n)
{
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = n == 1 ? from : from * std::exp(std::log(to / from) * double(i) / double(n - 1));
    return v;
}

// Equal differences, both ends included: 0 to 30 in four steps gives 0, 10, 20, 30.
std::vector<double> linSpaced(double from, double to, std::size_t n)
{
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = n == 1 ? from : from + (to - from) * double(i) / double(n - 1);
    return v;
}

}  // namespace

DictionaryGrid benchGrid(std::size_t t1Steps, std::size_t t2Steps, std::size_t rozptylSteps,
                         std::size_t offresonanceSteps, std::size_t m0Steps)
{
    DictionaryGrid grid;
    grid[T1Map] = logSpaced(200.0, 4000.0, t1Steps);
    grid[T2Map] = logSpaced(10.0, 2000.0, t2Steps);
    grid[RozptylMap] = linSpaced(0.0, 30.0, rozptylSteps);
    const double band = 0.5 / (kSequence.trMs / 1000.0);  // one period of the response, Hz
    // With TR 5 ms the band is 100 Hz; 20 steps run from -100 to 90 Hz, 10 Hz apart. The end at
    // +100 Hz is left out because the periodic response there repeats the one at -100 Hz.
    grid[OffresonanceMap] = linSpaced(-band, band - 2.0 * band / double(offresonanceSteps),
                                      offresonanceSteps);
    grid[M0Map] = linSpaced(0.7, 1.3, m0Steps);
    return grid;
}

std::vector<double> makeDictionary(const DictionaryGrid &grid)
{
    const std::vector<std::pair<double, double>> pairs = relaxationPairs(grid);
    const std::size_t perPair = entriesPerPair(grid);
    std::vector<double> dictionary(pairs.size() * perPair * 16);
    // The pairs in parallel: one Fourier series of the echo serves every
    // spread and offset of a pair.
    WorkerPool pool(workerThreads());
    pool.forEachPart(pairs.size(), [&](std::size_t p) {
        const double t1 = pairs[p].first;
        const double t2 = pairs[p].second;
        const EchoSeries series(kSequence, t1, t2);
        // Each pair writes to its own slice, so the threads need no lock and the order does not
        // depend on their number. In the realistic grid a pair has 4 x 20 x 4 = 320 entries, so
        // pair 2 starts at number 10,240. The loops below must write exactly perPair entries, or
        // slices would overlap.
        double *out = dictionary.data() + p * perPair * 16;
        for (double spread : grid[RozptylMap])
            for (double offset : grid[OffresonanceMap])
                for (double m0 : grid[M0Map]) {
                    const Tissue tissue{t1, t2, spread, offset, m0};
                    const Curve curve = bssfpCurve(series, kSequence, tissue);
                    out = std::copy(curve.begin(), curve.end(), out);
                    for (double v : {t1, t2, spread, offset, m0})
                        *out++ = v;
                }
    });
    return dictionary;
}

std::vector<double> phantomRecords(std::size_t side, double snr, unsigned seed)
{
    PhantomOptions options;
    options.size = int(side);
    options.snr = snr;
    options.seed = seed;
    // The phantom uses the dictionary's sequence; with another one the curves would not be
    // comparable.
    const Phantom phantom = makePhantom(kSequence, options, workerThreads());
    std::vector<double> records;
    records.reserve(side * side * 13);
    for (std::size_t k = 0; k < phantom.noisy.size(); ++k) {
        records.insert(records.end(), phantom.noisy[k].begin(), phantom.noisy[k].end());
        records.push_back(double(k / side));
        records.push_back(double(k % side));
    }
    return records;
}
