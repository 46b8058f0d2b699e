// SPDX-License-Identifier: MPL-2.0
#include "simulate/offresonanceSign.h"

#include "simulate/pairSignals.h"

#include <algorithm>
#include <cmath>

namespace {

// Simulates probe tissues at zero, positive and negative off-resonance and compares their curves
// to pick one of three verdicts. One PairSignals serves all spreads and frequencies of a T1/T2
// pair. Both flags start true and can only turn false, so one probe beyond the tolerance settles a
// flag.
constexpr double kTolerance = 1e-12;

double largestDifference(const Curve &a, const Curve &b)
{
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

}  // namespace

OffresonanceSign offresonanceSign(const Acquisition &acquisition)
{
    bool mirrored = true, unchanged = true;
    for (const auto &[t1, t2] : {std::pair{1000.0, 100.0}, std::pair{1500.0, 600.0}}) {
        const PairSignals signals(acquisition, t1, t2);
        for (double rozptyl : {0.0, 3.7}) {
            const Curve still = signals.curve(Tissue{t1, t2, rozptyl, 0.0, 1.0});
            for (double f : {2.7, 11.3, 23.9}) {
                const Curve up = signals.curve(Tissue{t1, t2, rozptyl, f, 1.0});
                const Curve down = signals.curve(Tissue{t1, t2, rozptyl, -f, 1.0});
                double largest = 0.0;
                for (const Curve *c : {&still, &up, &down})
                    for (double v : *c)
                        largest = std::max(largest, std::fabs(v));
                // Relative to the largest magnitude of the three curves; if all are zero it is 0,
                // and <= still accepts equal curves.
                const double tolerance = kTolerance * largest;
                mirrored = mirrored && largestDifference(up, down) <= tolerance;
                unchanged = unchanged && largestDifference(up, still) <= tolerance
                            && largestDifference(down, still) <= tolerance;
            }
        }
    }
    // Unseen is asked first, since curves that do not move with f would otherwise pass as merely
    // mirrored.
    return unchanged  ? OffresonanceSign::Unseen
           : mirrored ? OffresonanceSign::Untold
                      : OffresonanceSign::Told;
}
