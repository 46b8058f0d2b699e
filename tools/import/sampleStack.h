#pragma once

#include "mapio/volumeGeometry.h"

#include <QJsonObject>

#include <string>
#include <vector>

constexpr int kSampleCount = 11;

// The eleven samples of every voxel of one grid, with what the sidecars say
// about each sample's acquisition.
struct SampleStack {
    VolumeGeometry grid;
    std::vector<double> values;  // sample after sample, each in voxel order, scanner units
    std::vector<SampleParameters> parameters;  // one per sample

    double at(int sample, std::size_t voxel) const { return values[std::size_t(sample) * grid.voxels() + voxel]; }
};

// The sidecar of a NIfTI file: the same name with .json for .nii or .nii.gz.
std::string sidecarPath(const std::string &niftiPath);

// The object of a sidecar: empty when the file is missing; false with error
// when it is there but breaks the JSON rule (jsonInput.h) or is not an object.
bool readSidecarObject(const std::string &jsonPath, QJsonObject &object, std::string &error);

// RepetitionTime, EchoTime and FlipAngle of a BIDS sidecar; a missing file or
// key leaves the value empty. False with error when the file is there but
// breaks the JSON rule (jsonInput.h) or is not an object.
bool readSidecar(const std::string &jsonPath, SampleParameters &parameters, std::string &error);

// Stacks the volumes of the files in order: one 4-D file of eleven volumes,
// eleven 3-D files, or any mix that adds up to eleven volumes on one grid.
// False with error naming the file at fault.
bool stackSamples(const std::vector<std::string> &files, SampleStack &stack, std::string &error);
