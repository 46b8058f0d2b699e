// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/numberSequence.h"
#include "base/workerPool.h"
#include "export/mapSet.h"
#include "refine/parameterBounds.h"
#include "simulate/acquisition.h"

#include <optional>
#include <string>
#include <vector>

// Everything the refinement reads from a data directory after a run: the
// last run's five maps (the last Y rows of each file, Y from DicomData.txt
// as the export takes it), the pixels' samples, the dictionary's range of
// each parameter, each pixel's B1 and the acquisition to model. Every file
// is read through the directory, never through a symbolic link.
struct RefineInputs {
    MapSet maps;            // the five, in MapId order
    NumberSequence pixels;  // kRecordSize numbers per pixel, in map order
    std::size_t pixelCount = 0;
    ParameterBounds bounds;
    std::vector<double> b1;  // each pixel's B1; empty: the nominal flip angles
    Acquisition acquisition;
    std::string sequenceSource;  // where the acquisition came from, for messages
};

// The sequence the user gave (--sequence FILE); without one, the one the
// dictionary's description (DatabaseInfo.txt) names: the phase-cycled bSSFP
// it describes, or a sequence file of that name in the data directory.
// Throws ToolFailure with what is wrong and the way out.
RefineInputs readRefineInputs(int data, const std::string &directory,
                              const std::optional<std::string> &sequence, WorkerPool &pool);
