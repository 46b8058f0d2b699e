// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "import/volumeMask.h"
#include "mapio/volumeGeometry.h"

#include <cstddef>
#include <string>
#include <vector>

// A measured B1 map (the relative flip-angle scale, 1 nominal) as a data
// directory's B1map.txt: one value per voxel of the scan, in the order of
// DicomData.txt's records.
//
// The map is a NIfTI image of one volume. Its unit is told from the median of
// its usable values (finite, above 0): about 1 (0.2 to 5) is a relative scale,
// about 100 (20 to 500) a percentage, divided by 100; anything else is
// refused. A map on the scan's grid (mapio's sameGrid) gives each voxel its
// own value. Any other is resampled by the two grids' voxel-to-world matrices
// (sform, else qform): trilinear between the map's voxel centres, each of the
// eight neighbours weighted only where its value is usable (0 to 3 once
// scaled, kLargestB1; a B1 map's background is 0), so that a voxel at the edge of the
// map's tissue takes the tissue's values; from the outermost centres to the
// edge of the map's field of view (half a voxel further) the nearest ones.
//
// Voxels outside the mask get 1, as do voxels inside it that lie outside
// the map's field of view or have no usable neighbour; those are counted.

struct ImportedB1 {
    std::vector<double> values;  // per scan voxel
    bool percent = false;        // the map was in percent
    double median = 1.0;         // of the map's usable values, as a relative scale
    bool resampled = false;      // the map lies on another grid
    VolumeGeometry mapGrid;
    std::size_t outsideView = 0;         // voxels inside the mask beyond the map's field of view
    std::size_t withoutValue = 0;        // voxels inside the mask without a usable value around them
    double lowest = 1.0, highest = 1.0;  // of the values inside the mask
};

// Reads and places the map at path onto the scan's grid; messages name it as
// path. False with error ("--b1: ...") for a file that is no NIfTI image, of
// more than one volume, or of no recognisable unit.
bool importB1Map(const std::string &path, const VolumeGeometry &scan, const VoxelMask &mask, ImportedB1 &b1,
                 std::string &error);

