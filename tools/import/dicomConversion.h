#pragma once

#include <QString>

#include <string>
#include <vector>

// NIfTI images made from a DICOM directory by dcm2niix, in acquisition order.
struct DicomConversion {
    bool ok = false;
    std::string error;
    std::vector<std::string> images;  // .nii files with their .json sidecars, by series number
};

// Runs dcm2niix (found on PATH) on dicomDirectory, writing into workDirectory,
// and lists its images ordered by the sidecars' SeriesNumber, then by name.
DicomConversion convertDicomDirectory(const QString &dicomDirectory, const QString &workDirectory);
