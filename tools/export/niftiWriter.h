// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "mapio/mapGrid.h"
#include "mapio/volumeGeometry.h"

#include <string>
#include <vector>

// Writes the map as a NIfTI-1 image of float32 voxels, one slice: i runs along
// the columns, j along the rows (row 0 at j = 0). The text maps carry no
// geometry, so voxels are 1 x 1 x 1 and the orientation is the identity.
// path should end in ".nii.gz" (compressed) or ".nii". Returns false with
// error set when the file was not written.
// The file is replaced whole (outputFiles.h): a link at its name is replaced,
// never written through.
bool writeNiftiMap(const MapGrid &map, const std::string &path, const std::string &description, std::string &error);
// The same for the file name in directory (a descriptor), path naming it.
bool writeNiftiMap(const MapGrid &map, int directory, const std::string &name, const std::string &path,
                   const std::string &description, std::string &error);

// What a map image says about its values beside the numbers.
struct MapLabel {
    std::string description;  // descrip: what the map is, at most 79 characters
    std::string unit;         // intent_name: the unit of the values, at most 15 characters
};

// Writes voxels (in voxel order, i fastest) as a 3-D NIfTI image of float32
// on the grid: the grid's dimensions, voxel sizes, units, qform and sform
// with their codes; NIfTI-1, or NIfTI-2 when niftiVersion is 2. The map's
// unit goes into the intent name of an estimate. Written as name in directory
// (a descriptor), path naming it.
bool writeNiftiVolume(const std::vector<float> &voxels, const VolumeGeometry &grid, int directory,
                      const std::string &name, const std::string &path, const MapLabel &label, int niftiVersion,
                      std::string &error);
