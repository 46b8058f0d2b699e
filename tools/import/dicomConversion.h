// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "import/scanOrder.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

// NIfTI images made from a DICOM directory by dcm2niix.
struct DicomConversion {
    bool ok = false;
    std::string error;
    std::vector<ScanPart> images;  // .nii files with their .json sidecars, by name; their volumes not yet read
    std::string log;               // what dcm2niix printed
};

// Runs dcm2niix (found on PATH) on dicomDirectory, writing into workDirectory,
// and lists its images by name, each named for messages by its series in
// dicomDirectory (dicomOrder puts them in acquisition order).
// running is told -1 before dcm2niix is started, its process id once it
// runs, and 0 once it ended or could not start.
DicomConversion convertDicomDirectory(const QString &dicomDirectory, const QString &workDirectory,
                                      const std::function<void(qint64)> &running = {});
