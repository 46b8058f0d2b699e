// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "export/bidsNaming.h"
#include "export/mapOutput.h"
#include "export/mapPicture.h"
#include "export/mapSet.h"
#include "mapio/sliceView.h"
#include "mapio/volumeGeometry.h"

#include <QImage>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class WorkerPool;

// The maps of a scan imported with its geometry file, put back on the scan's
// grid: voxel (i, j, k) is the value in row k * ny + j, column i.

// The map as voxels in voxel order, times factor (M0 back in scanner units),
// NaN outside the mask.
std::vector<float> mapVoxels(const MapGrid &map, const DataGeometry &geometry, double factor);

// Slice k of the map as a picture's grid (ny rows of nx values), NaN outside the mask.
MapGrid mapSlice(const MapGrid &map, const DataGeometry &geometry, int k);

// The maps' size against the grid's: empty when they fit, else why not.
std::string gridMismatch(const MapSet &set, const DataGeometry &geometry);

// What the export of a scan's maps writes.
struct GridExport {
    const DataGeometry *geometry = nullptr;
    std::vector<ExportedMap> maps;     // the five, and the residual when there is one
    std::vector<PictureStyle> styles;  // per map: its unit, a window given with --range
    int slice = -1;                    // the one slice drawn, or -1 for an overview of each
    ViewConvention convention = ViewConvention::Radiological;
    const BidsNaming *bids = nullptr;  // BIDS names and units, or the default names
    std::string dataDirectory;         // absolute, for the sidecars' Sources
    std::string version;               // relaxogram's, for the sidecars' GeneratedBy
    // The acquisition cannot tell the sign of off-resonance (the dictionary's
    // description says so): the off-resonance map's sidecar says it holds |f|.
    bool offresonanceSignUnknown = false;
};

// What the off-resonance map's sidecar says when the acquisition cannot tell
// the sign.
constexpr const char *kUndeterminedSignText =
    "the sign of the off-resonance is undetermined by this acquisition; the map holds |f|";

// The map's JSON sidecar: quantity, unit, source, and what made it (the
// program and its version, the data directory's files, the dictionary and
// the sequence); with BIDS names in BIDS's units.
QJsonObject mapSidecar(const GridExport &plan, std::size_t map);

// Writes each map as a 3-D NIfTI image on the grid (NIfTI-2 when the scan
// was) with its JSON sidecar, and pictures: for slice `slice` (or the only
// one) a picture per map and an overview, else an overview per slice
// (overview_slice<k>.png). Every map is coloured in one window over all its
// slices (the 2nd to 98th percentile of its voxels inside the mask, unless
// --range gives one), so that slices compare by colour. The pictures are
// drawn on the pool's threads; say is told what was written, in order.
// The images go to `images`, the pictures to `pictures` (the same directory
// but for a BIDS dataset).
bool exportOnGrid(const GridExport &plan, const MapOutput &images, const MapOutput &pictures, WorkerPool &pool,
                  const std::function<void(const std::string &)> &say, std::string &error);
