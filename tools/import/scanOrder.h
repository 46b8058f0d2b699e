// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "import/scanSidecar.h"

#include <cstddef>
#include <string>
#include <vector>

// One image of a scan: a NIfTI file the user gave, or one that dcm2niix made
// of a DICOM series.
struct ScanPart {
    std::string path;      // where it is read from
    std::string shown;     // how messages name it: the user's file, or "series 5 of DIR (dcm2niix image 5_x.nii)"
    std::string fileName;  // its own name (dcm2niix's), for the notes
    int volumes = 0;
    SidecarFacts sidecar;
};

// The parts in the order of their acquisition, as far as they tell it.
struct ScanOrder {
    std::vector<std::size_t> parts;  // indices of the parts, first acquired first
    std::string unsettled;           // empty when the order is known; else why it is not
    std::vector<std::string> notes;  // how the parts of a split series were put in order
    std::string how;                 // what the order is: "the images as given", ...
};

// Images the user gave: in the order given.
ScanOrder givenOrder(std::size_t parts);

// The images dcm2niix made of a DICOM directory (named directory in the
// notes), ordered by series number, then by echo number, then by the
// acquisition time of their first volume. dcm2niix splits a series whose
// volumes differ in echo time into images named _e1, _e1a, ... in no
// particular order; their order is settled when their echo numbers differ,
// or when their acquisition times put one after another without their
// volumes interleaving (the first volume of each after the last of the one
// before, by the time between volumes that dcm2niix gives as RepetitionTime).
ScanOrder dicomOrder(const std::vector<ScanPart> &parts, const std::string &directory);

// A time of day in seconds as "12:00:03.5".
std::string timeOfDay(double seconds);
