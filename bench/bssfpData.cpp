#include "bssfpData.h"

#include "bssfp.h"
#include "phantom.h"
#include "workerPool.h"
#include "workerThreads.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The benchmark's acquisition: TR 5 ms, a 35 degree flip, eleven phase cycles.
const Sequence kSequence{5.0, 35.0};

std::vector<double> logSpaced(double from, double to, std::size_t n)
{
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = n == 1 ? from : from * std::exp(std::log(to / from) * double(i) / double(n - 1));
    return v;
}

std::vector<double> linSpaced(double from, double to, std::size_t n)
{
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = n == 1 ? from : from + (to - from) * double(i) / double(n - 1);
    return v;
}

unsigned cores() { return availableCpus(); }

}  // namespace

std::vector<double> makeDictionary(const DictionaryGrid &grid)
{
    const std::vector<double> t1s = logSpaced(200.0, 4000.0, grid.t1Steps);
    const std::vector<double> t2s = logSpaced(10.0, 2000.0, grid.t2Steps);
    const std::vector<double> spreads = linSpaced(0.0, 30.0, grid.rozptylSteps);
    const double band = 0.5 / (kSequence.trMs / 1000.0);  // one period of the response, Hz
    const std::vector<double> offsets =
        linSpaced(-band, band - 2.0 * band / double(grid.offresonanceSteps), grid.offresonanceSteps);
    const std::vector<double> m0s = linSpaced(0.7, 1.3, grid.m0Steps);

    std::vector<std::pair<double, double>> pairs;
    for (double t1 : t1s)
        for (double t2 : t2s)
            if (t2 < t1)
                pairs.emplace_back(t1, t2);
    const std::size_t perPair = spreads.size() * offsets.size() * m0s.size();
    std::vector<double> dictionary(pairs.size() * perPair * 16);
    // The pairs in parallel: one Fourier series of the echo serves every
    // spread and offset of a pair.
    WorkerPool pool(cores());
    pool.forEachPart(pairs.size(), [&](std::size_t p) {
        const double t1 = pairs[p].first;
        const double t2 = pairs[p].second;
        const EchoSeries series(kSequence, t1, t2);
        double *out = dictionary.data() + p * perPair * 16;
        for (double spread : spreads)
            for (double offset : offsets)
                for (double m0 : m0s) {
                    const Tissue tissue{t1, t2, spread, offset, m0};
                    const Curve curve = bssfpCurve(series, kSequence, tissue);
                    out = std::copy(curve.begin(), curve.end(), out);
                    for (double v : {t1, t2, spread, offset, m0})
                        *out++ = v;
                }
    });
    return dictionary;
}

std::vector<double> makePhantom(std::size_t side, double snr, unsigned seed)
{
    PhantomOptions options;
    options.size = int(side);
    options.snr = snr;
    options.seed = seed;
    const Phantom phantom = makePhantom(kSequence, options, cores());
    std::vector<double> records;
    records.reserve(side * side * 13);
    for (std::size_t k = 0; k < phantom.noisy.size(); ++k) {
        records.insert(records.end(), phantom.noisy[k].begin(), phantom.noisy[k].end());
        records.push_back(double(k / side));
        records.push_back(double(k % side));
    }
    return records;
}
