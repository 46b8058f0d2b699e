// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "mapio/volumeGeometry.h"

#include <string>
#include <vector>

// What a NIfTI header says about an image, read without its voxels.
struct NiftiHeader {
    VolumeGeometry grid;
    int volumes = 0;     // size of the fourth dimension (1 for a 3-D image)
    int niftiVersion = 1;  // 1 or 2
};

// The voxel values of a NIfTI-1 or NIfTI-2 image in scanner units: the
// stored numbers times scl_slope plus scl_inter (when the slope is set), as
// doubles.
struct NiftiVolume {
    NiftiHeader header;
    std::vector<double> values;  // volume after volume, each in voxel order (i fastest)
};

// Reads the header of a .nii or .nii.gz file, NIfTI-1 or NIfTI-2; messages
// name it as shown (the user's name for it). False with error in words for a
// missing or unreadable file, one that is no NIfTI image, or one of more than
// four dimensions.
bool readNiftiHeader(const std::string &path, const std::string &shown, NiftiHeader &header, std::string &error);

// Reads the image, of any real scalar data type (int8 to int64, uint8 to
// uint64, float32, float64). False with error in words otherwise: what
// readNiftiHeader refuses, a truncated file, complex or colour data.
bool readNiftiVolume(const std::string &path, const std::string &shown, NiftiVolume &volume, std::string &error);
inline bool readNiftiVolume(const std::string &path, NiftiVolume &volume, std::string &error)
{
    return readNiftiVolume(path, path, volume, error);
}
