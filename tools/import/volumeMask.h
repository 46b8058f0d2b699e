#pragma once

#include "import/sampleStack.h"

#include <string>
#include <vector>

// Which voxels are mapped: 1 inside, 0 outside, in voxel order.
using VoxelMask = std::vector<unsigned char>;

// Background removed by a threshold on the mean of the eleven samples: a
// voxel is kept when its mean is at least a tenth of the 98th percentile of
// the means of all voxels.
VoxelMask automaticMask(const SampleStack &stack);

// A mask image on the grid of the samples: voxels that are not zero are inside.
bool readMaskImage(const std::string &path, const VolumeGeometry &grid, VoxelMask &mask, std::string &error);

// The nearest-rank percentile (0 to 100) of values, which it reorders; 0 when empty.
double percentile(std::vector<double> &values, double percent);
