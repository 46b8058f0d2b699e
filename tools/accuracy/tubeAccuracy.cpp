// SPDX-License-Identifier: MPL-2.0
#include "accuracy/tubeAccuracy.h"

#include <algorithm>
#include <cmath>
#include <map>

// Groups the pixels of equally sized maps by rounded label and reduces each group to medians, so a
// few wild pixels hardly move a tube's row. tubeAccuracy first gathers relative errors pixel by
// pixel, then hands each list to median, which sorts its own copy and leaves the caller's order
// alone.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

std::vector<TubeAccuracy> tubeAccuracy(const MapGrid &labels, const MapGrid &trueT1, const MapGrid &trueT2,
                                       const MapGrid &t1, const MapGrid &t2)
{
    struct Samples {
        std::vector<double> trueT1, trueT2, t1Error, t2Error, ratioError;
    };
    std::map<int, Samples> byLabel;
    for (std::size_t k = 0; k < labels.values.size(); ++k) {
        // Labels are stored as doubles; rounding lets 2.9999 and 3.0 share key 3.
        Samples &s = byLabel[int(std::lround(labels.values[k]))];
        s.trueT1.push_back(trueT1.values[k]);
        s.trueT2.push_back(trueT2.values[k]);
        s.t1Error.push_back(std::fabs(t1.values[k] - trueT1.values[k]) / trueT1.values[k]);
        s.t2Error.push_back(std::fabs(t2.values[k] - trueT2.values[k]) / trueT2.values[k]);
        // With a true T1 of 1000 and T2 of 100 the ratio is 10. Recovered values of 1100 and 110
        // give 10 too, so the ratio error is 0 although both single errors are 0.1.
        const double trueRatio = trueT1.values[k] / trueT2.values[k];
        s.ratioError.push_back(std::fabs(t1.values[k] / t2.values[k] - trueRatio) / trueRatio);
    }
    std::vector<TubeAccuracy> rows;
    for (const auto &[label, s] : byLabel) {
        TubeAccuracy a;
        a.label = label;
        a.pixels = int(s.t1Error.size());
        a.trueT1 = median(s.trueT1);
        a.trueT2 = median(s.trueT2);
        a.t1Error = median(s.t1Error);
        a.t2Error = median(s.t2Error);
        a.ratioError = median(s.ratioError);
        rows.push_back(a);
    }
    return rows;
}
