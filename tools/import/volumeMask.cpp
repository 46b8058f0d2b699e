#include "import/volumeMask.h"

#include "import/niftiVolume.h"
#include "mapio/niftiGeometry.h"

#include <algorithm>
#include <cmath>

double percentile(std::vector<double> &values, double percent)
{
    if (values.empty())
        return 0.0;
    const double rank = std::ceil(percent / 100.0 * double(values.size()));
    const std::size_t index = std::size_t(std::clamp(rank - 1.0, 0.0, double(values.size() - 1)));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(index), values.end());
    return values[index];
}

VoxelMask automaticMask(const SampleStack &stack)
{
    const std::size_t voxels = stack.grid.voxels();
    std::vector<double> means(voxels, 0.0);
    for (std::size_t v = 0; v < voxels; ++v) {
        double sum = 0.0;
        for (int s = 0; s < kSampleCount; ++s)
            sum += std::fabs(stack.at(s, v));
        means[v] = sum / kSampleCount;
    }
    std::vector<double> sorted = means;
    const double threshold = 0.1 * percentile(sorted, 98.0);
    VoxelMask mask(voxels);
    for (std::size_t v = 0; v < voxels; ++v)
        mask[v] = means[v] > 0.0 && means[v] >= threshold;
    return mask;
}

bool readMaskImage(const std::string &path, const VolumeGeometry &grid, VoxelMask &mask, std::string &error)
{
    NiftiVolume image;
    if (!readNiftiVolume(path, image, error)) {
        error = "--mask: " + error;
        return false;
    }
    std::string why;
    if (!sameGrid(grid, image.grid, why)) {
        error = "--mask: " + path + " does not match the samples: " + why;
        return false;
    }
    if (image.volumes != 1) {
        error = "--mask: " + path + " holds " + std::to_string(image.volumes) + " volumes, not one";
        return false;
    }
    mask.assign(image.values.size(), 0);
    for (std::size_t v = 0; v < image.values.size(); ++v)
        mask[v] = image.values[v] != 0.0 && !std::isnan(image.values[v]);
    return true;
}
