#include "intensityScale.h"

#include "recordLayout.h"

#include <cmath>
#include <cstdio>

namespace {

std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

}  // namespace

bool automaticScale(const SampleStack &stack, const VoxelMask &mask, const std::vector<double> &dictionary,
                    double &factor, std::string &how, std::string &error)
{
    std::vector<double> pixelNorms;
    for (std::size_t v = 0; v < stack.grid.voxels(); ++v) {
        if (!mask[v])
            continue;
        double sum = 0.0;
        for (int s = 0; s < kSampleCount; ++s)
            sum += stack.at(s, v) * stack.at(s, v);
        if (sum > 0.0 && std::isfinite(sum))
            pixelNorms.push_back(std::sqrt(sum));
    }
    std::vector<double> curveNorms;
    for (std::size_t e = 0; e + kEntrySize <= dictionary.size(); e += kEntrySize) {
        double sum = 0.0;
        for (std::size_t s = 0; s < kSamples; ++s)
            sum += dictionary[e + s] * dictionary[e + s];
        if (sum > 0.0 && std::isfinite(sum))
            curveNorms.push_back(std::sqrt(sum));
    }
    if (pixelNorms.empty()) {
        error = "--scale auto: no pixel inside the mask has any signal";
        return false;
    }
    if (curveNorms.empty()) {
        error = "--scale auto: the dictionary holds no curve with signal";
        return false;
    }
    const double data = percentile(pixelNorms, 95.0);
    const double curves = percentile(curveNorms, 95.0);
    factor = curves / data;
    how = "auto: the 95th percentile of the pixels' signal norms inside the mask (" + number(data) +
          ") onto that of the dictionary's curves (" + number(curves) + ")";
    return true;
}
