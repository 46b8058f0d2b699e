#pragma once

#include "mapGrid.h"

#include <string>

// Writes the map as a NIfTI-1 image of float32 voxels, one slice: i runs along
// the columns, j along the rows (row 0 at j = 0). The text maps carry no
// geometry, so voxels are 1 x 1 x 1 and the orientation is the identity.
// path should end in ".nii.gz" (compressed) or ".nii". Returns false with
// error set when the file was not written.
bool writeNiftiMap(const MapGrid &map, const std::string &path, const std::string &description, std::string &error);
