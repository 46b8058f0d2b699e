// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "import/scanOrder.h"
#include "import/scanSidecar.h"
#include "mapio/volumeGeometry.h"

#include <QJsonObject>

#include <string>
#include <vector>

constexpr int kSampleCount = 11;

// The eleven samples of every voxel of one grid, with what the sidecars say
// about each sample's acquisition.
struct SampleStack {
    VolumeGeometry grid;
    int niftiVersion = 1;  // of the images: the export writes its maps the same way
    std::vector<double> values;  // sample after sample, each in voxel order, scanner units
    std::vector<SampleParameters> parameters;  // one per sample

    double at(int sample, std::size_t voxel) const { return values[std::size_t(sample) * grid.voxels() + voxel]; }
};

// The parts of a scan: each image's header (its volumes and grid checked
// against the first image's) and sidecar. False with error naming the part
// at fault; `what` names the whole input in the count's message ("the input",
// "the DICOM directory D").
bool readScanParts(std::vector<ScanPart> &parts, const std::string &what, std::string &error);

// Stacks the volumes of the parts in order: one 4-D image of eleven volumes,
// eleven 3-D images, or any mix that adds up to eleven volumes on one grid.
// False with error naming the part at fault.
bool stackSamples(const std::vector<ScanPart> &parts, const std::vector<std::size_t> &order, SampleStack &stack,
                  std::string &error);
