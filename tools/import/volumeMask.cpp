// SPDX-License-Identifier: MPL-2.0
#include "import/volumeMask.h"

#include "import/niftiVolume.h"
#include "mapio/niftiGeometry.h"

#include <algorithm>
#include <cmath>

// Decides which voxels belong to the mask, either from the signal of the samples or from an image
// the user gives. automaticMask averages each voxel's magnitude over the samples and passes the
// positive, finite means to backgroundThreshold, which splits them repeatedly with otsuThreshold.
// otsuThreshold takes logarithms, so its values must be positive. percentile reorders the vector
// it is given, so callers hand it a copy. readMaskImage stands apart and takes the nonzero voxels
// of a one-volume image on the samples' grid.
double percentile(std::vector<double> &values, double percent)
{
    if (values.empty())
        return 0.0;
    // Nearest rank: for 5 values and 50 percent, 2.5 rounds up to rank 3, which is index 2. The
    // clamp keeps 0 percent at index 0.
    const double rank = std::ceil(percent / 100.0 * double(values.size()));
    const std::size_t index = std::size_t(std::clamp(rank - 1.0, 0.0, double(values.size() - 1)));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(index), values.end());
    return values[index];
}

double otsuThreshold(const std::vector<double> &values)
{
    if (values.empty())
        return 0.0;
    // The bins span the values but their outermost thousandths, which would
    // crowd everything else into a few bins; those fall into the end bins.
    std::vector<double> copy = values;
    const double lowest = percentile(copy, 0.1), highest = percentile(copy, 99.9);
    const double low = std::log(lowest), high = std::log(highest);
    // Nothing to split: ten values of 7 return 7, and as none lies below it, backgroundThreshold
    // stops there.
    if (!(high > low))
        return lowest;
    constexpr int kBins = 256;
    std::vector<double> counts(kBins, 0.0);
    const double width = (high - low) / kBins;
    // With bins spanning 1 to 256, each doubling takes 32 bins, so a value of 20 falls into bin
    // 138.
    for (double v : values)
        counts[std::size_t(std::clamp(int((std::log(v) - low) / width), 0, kBins - 1))] += 1.0;
    const double total = double(values.size());
    double allSum = 0.0;
    for (int b = 0; b < kBins; ++b)
        allSum += counts[std::size_t(b)] * (b + 0.5);
    // The cut after bin `best` maximises w0 w1 (m0 - m1)^2.
    double below = 0.0, belowSum = 0.0, bestSpread = -1.0;
    int best = 0;
    for (int b = 0; b < kBins - 1; ++b) {
        below += counts[std::size_t(b)];
        belowSum += counts[std::size_t(b)] * (b + 0.5);
        const double above = total - below;
        // An empty class has no mean; its count of 0 would be a divisor below.
        if (below == 0.0 || above == 0.0)
            continue;
        const double m0 = belowSum / below, m1 = (allSum - belowSum) / above;
        const double spread = below * above * (m0 - m1) * (m0 - m1);
        // Strictly greater, so across a run of empty bins, where the spread stays the same, the
        // cut stays at the lower end of the gap.
        if (spread > bestSpread) {
            bestSpread = spread;
            best = b;
        }
    }
    return std::exp(low + (best + 1) * width);
}

double backgroundThreshold(const std::vector<double> &values)
{
    // Each split must leave its lower class well below its upper one, as
    // noise lies below tissue; a lower class that splits so again holds the
    // background itself below some dark tissue.
    constexpr double kApart = 4.0;
    double threshold = 0.0;
    std::vector<double> part = values;
    for (int depth = 0; depth < 8 && part.size() >= 2; ++depth) {
        const double cut = otsuThreshold(part);
        std::vector<double> lower, upper;
        for (double v : part)
            (v < cut ? lower : upper).push_back(v);
        if (lower.empty() || upper.empty())
            break;
        std::vector<double> l = lower, u = upper;
        // Medians of 10 and 35 end the search, since 35 is below 4 * 10; medians of 10 and 50
        // accept the cut.
        if (percentile(u, 50.0) < kApart * percentile(l, 50.0))
            break;
        // The next round splits only the lower class, so the result is the last accepted cut, or 0
        // if there was none.
        threshold = cut;
        part = std::move(lower);
    }
    return threshold;
}

AutomaticMask automaticMask(const SampleStack &stack, double factor)
{
    const std::size_t voxels = stack.grid.voxels();
    std::vector<double> means(voxels, 0.0);
    std::vector<double> signal;
    signal.reserve(voxels);
    for (std::size_t v = 0; v < voxels; ++v) {
        double sum = 0.0;
        for (int s = 0; s < kSampleCount; ++s)
            sum += std::fabs(stack.at(s, v));
        means[v] = sum / kSampleCount;
        if (means[v] > 0.0 && std::isfinite(means[v]))
            signal.push_back(means[v]);
    }
    AutomaticMask out;
    out.threshold = factor * backgroundThreshold(signal);
    out.mask.assign(voxels, 0);
    for (std::size_t v = 0; v < voxels; ++v) {
        // The threshold can be 0, so a mean of 0 needs its own test; an infinite mean would pass
        // the threshold as well.
        out.mask[v] = means[v] > 0.0 && std::isfinite(means[v]) && means[v] >= out.threshold;
        out.inside += out.mask[v];
    }
    return out;
}

bool readMaskImage(const std::string &path, const VolumeGeometry &grid, VoxelMask &mask, std::string &error)
{
    NiftiVolume image;
    if (!readNiftiVolume(path, image, error)) {
        error = "--mask: " + error;
        return false;
    }
    std::string why;
    if (!sameGrid(grid, image.header.grid, why)) {
        error = "--mask: " + path + " does not match the samples: " + why;
        return false;
    }
    if (image.header.volumes != 1) {
        error = "--mask: " + path + " holds " + std::to_string(image.header.volumes) + " volumes, not one";
        return false;
    }
    mask.assign(image.values.size(), 0);
    // NaN compares as different from 0, so it needs its own test; negative and fractional values
    // count as inside.
    for (std::size_t v = 0; v < image.values.size(); ++v)
        mask[v] = image.values[v] != 0.0 && !std::isnan(image.values[v]);
    return true;
}
