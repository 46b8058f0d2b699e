// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "mapio/volumeGeometry.h"

#include <nifti2_io.h>

#include <string>

// The grid of a NIfTI-1 or NIfTI-2 image as read by niftilib.
VolumeGeometry geometryOf(const nifti_image &image);

// Gives a new image the grid: dimensions are left to the caller, voxel sizes,
// units, qform and sform are set as the grid states them.
void applyGeometry(const VolumeGeometry &grid, nifti_image &image);

// The matrix a viewer uses: the sform when it has a code, else the qform.
mat44 voxelToWorld(const VolumeGeometry &grid);

// Whether two grids put the same voxel at the same place: the same dimensions
// and voxel-to-world matrices within a hundredth of a voxel size. Otherwise
// false, with why in words.
bool sameGrid(const VolumeGeometry &a, const VolumeGeometry &b, std::string &why);
