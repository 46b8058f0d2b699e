#pragma once

#include "export/mapOutput.h"
#include "export/mapSet.h"
#include "mapio/volumeGeometry.h"

#include <QImage>
#include <QString>

#include <functional>
#include <string>
#include <vector>

// The maps of a scan imported with its geometry file, put back on the scan's
// grid: voxel (i, j, k) is the value in row k * ny + j, column i.

// The map as voxels in voxel order, times factor (M0 back in scanner units),
// NaN outside the mask.
std::vector<float> mapVoxels(const MapGrid &map, const DataGeometry &geometry, double factor);

// Slice k of the map as a picture's grid (ny rows of nx values), NaN outside the mask.
MapGrid mapSlice(const MapGrid &map, const DataGeometry &geometry, int k);

// The maps' size against the grid's: empty when they fit, else why not.
std::string gridMismatch(const MapSet &set, const DataGeometry &geometry);

// How a slice's picture (row 0 at the top, column 0 at the left) is turned
// to show the scan as a viewer in radiological convention does, from the
// voxel-to-world matrix (the sform when it has a code, else the qform):
// anterior (axial slices) or superior (coronal, sagittal) up, the patient's
// left on the right of an axial or coronal slice, posterior on the right of a
// sagittal one. Only flips: a slice whose rows run across the screen keeps
// its rows as rows.
struct ViewerFlips {
    bool rows = false;     // draw the last row at the top
    bool columns = false;  // draw the last column at the left
};
ViewerFlips viewerFlips(const VolumeGeometry &grid);

// Writes each map as a 3-D NIfTI image on the grid with a JSON sidecar
// (quantity, unit, source), and pictures: for slice `slice` (or the only one)
// a picture per map and overview.png, else an overview per slice
// (overview_slice<k>.png). draw makes map kinds[kind]'s picture of one slice.
bool exportOnGrid(const MapSet &set, const DataGeometry &geometry, const MapOutput &output, int slice,
                  const std::function<QImage(const MapGrid &, std::size_t kind)> &draw, std::string &error);
