#pragma once

#include "mapio/volumeGeometry.h"

#include <string>
#include <vector>

// The voxel values of a NIfTI-1 image in scanner units: the stored numbers
// times scl_slope plus scl_inter (when the slope is set), as doubles.
struct NiftiVolume {
    VolumeGeometry grid;
    int volumes = 0;             // size of the fourth dimension (1 for a 3-D image)
    std::vector<double> values;  // volume after volume, each in voxel order (i fastest)
};

// Reads a .nii or .nii.gz file of any real scalar data type (int8 to int64,
// uint8 to uint64, float32, float64). False with error in words otherwise:
// a missing or unreadable file, a truncated one, complex or colour data, or
// more than four dimensions.
bool readNiftiVolume(const std::string &path, NiftiVolume &volume, std::string &error);
