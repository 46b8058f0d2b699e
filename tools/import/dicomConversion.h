#pragma once

#include <QString>

#include <functional>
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
// running is told dcm2niix's process id once it runs, and 0 once it ended.
DicomConversion convertDicomDirectory(const QString &dicomDirectory, const QString &workDirectory,
                                      const std::function<void(qint64)> &running = {});
