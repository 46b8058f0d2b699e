// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The grid of a scan as a NIfTI-1 header states it: what a map needs to lie
// on the scan in a viewer. The numbers are kept as the header's floats, so a
// map written with them has the input's header geometry bit for bit.
struct VolumeGeometry {
    int dims[3] = {0, 0, 0};              // nx, ny, nz
    float voxelSize[3] = {1.f, 1.f, 1.f}; // pixdim[1..3]
    int xyzUnits = 0;                     // NIfTI unit code of the voxel sizes
    int qformCode = 0;
    float quatern[3] = {0.f, 0.f, 0.f};   // b, c, d
    float qoffset[3] = {0.f, 0.f, 0.f};
    float qfac = 1.f;
    int sformCode = 0;
    float srow[3][4] = {};

    std::size_t voxels() const { return std::size_t(dims[0]) * std::size_t(dims[1]) * std::size_t(dims[2]); }
};

// What the acquisition's sidecar says about one sample; missing keys stay empty.
struct SampleParameters {
    std::string source;                   // the image (and volume) it came from
    std::optional<double> repetitionTime; // s
    std::optional<double> echoTime;       // s
    std::optional<double> flipAngle;      // degrees
    std::string kind{};                   // spgr, bssfp, ir-bssfp; empty when not known
    std::optional<double> spoilingIncrement{};  // SpoilingRFPhaseIncrement, degrees
};

// The geometry file that the import writes beside DicomData.txt. Record n of
// DicomData.txt is voxel (i, j, k) with n = i + nx * (j + ny * k), its row
// coordinate is k * ny + j and its second coordinate i, so the maps have
// nx columns and ny * nz rows.
struct DataGeometry {
    VolumeGeometry grid;
    int niftiVersion = 1;           // of the scan's images (2: NIfTI-2), which the export's images follow
    double intensityScale = 1.0;    // samples = scanner values x intensityScale
    std::string scaleSource;        // how the factor was found
    std::string maskSource;         // "none", "auto" or the mask file
    std::vector<unsigned char> inside;  // per voxel, in record order; empty: every voxel inside
    std::vector<SampleParameters> samples;
    std::string dictionarySource;   // the dictionary the import was given (absolute), or empty
    std::string sequenceSource;     // the sequence file it was given (absolute), or empty
    std::string b1Source;           // the B1 map it was given (absolute) and how it was taken, or empty

    bool isInside(std::size_t voxel) const { return inside.empty() || inside[voxel] != 0; }
};

constexpr const char *kGeometryFileName = "geometry.json";

// The geometry file's text (JSON, UTF-8).
std::string geometryFileText(const DataGeometry &geometry);

// Reads the geometry file name in directory (a descriptor; a symbolic link
// is refused, as are a file that is not a regular one or is beyond 16 MB, a
// repeated key, and a mask that says nothing usable). A grid of more than
// largestGrid voxels, or of more rows than a map holds, is refused before
// anything of its size is allocated. False with error naming path and the
// problem.
bool readGeometryFile(int directory, const std::string &name, const std::string &path, std::size_t largestGrid,
                      DataGeometry &geometry, std::string &error);
