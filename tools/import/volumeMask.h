// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "import/sampleStack.h"

#include <string>
#include <vector>

// Which voxels are mapped: 1 inside, 0 outside, in voxel order.
using VoxelMask = std::vector<unsigned char>;

// Background removed by a threshold on each voxel's mean signal over the
// eleven samples (the mean of their magnitudes): backgroundThreshold of the
// means, times `factor` (1 by default; below 1 keeps darker voxels). Voxels of
// mean 0 are outside.
struct AutomaticMask {
    VoxelMask mask;
    double threshold = 0.0;  // on the mean signal, in scanner units
    std::size_t inside = 0;
};
AutomaticMask automaticMask(const SampleStack &stack, double factor = 1.0);

// The threshold of Otsu's method on the values (all positive and finite):
// between the two classes of a histogram of their logarithms (256 bins from
// the 0.1th to the 99.9th percentile) with the largest variance between them.
// The values themselves when fewer than two differ.
double otsuThreshold(const std::vector<double> &values);

// The level below which the values are background: Otsu's threshold where it
// leaves the median of the values above it at least four times that of the
// values below (noise lies that far below tissue, where a split between dark
// tissue and bright fluid or between the tubes of a phantom does not), taken
// again inside the lower class while that splits so too, since bright fluid
// can draw the first split above dark tissue; 0 (nothing is background) when
// no split is so far apart. On the logarithm, bright fluid lies close to the
// tissue and far from the noise, so it cannot pull the threshold into dark
// tissue as a share of the brightest signal does.
double backgroundThreshold(const std::vector<double> &values);

// A mask image on the grid of the samples: voxels that are not zero are inside.
bool readMaskImage(const std::string &path, const VolumeGeometry &grid, VoxelMask &mask, std::string &error);

// The nearest-rank percentile (0 to 100) of values, which it reorders; 0 when empty.
double percentile(std::vector<double> &values, double percent);
