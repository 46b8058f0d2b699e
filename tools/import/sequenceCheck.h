// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "mapio/volumeGeometry.h"

#include <string>
#include <vector>

// RepetitionTime, EchoTime, FlipAngle, SpoilingRFPhaseIncrement and kind of
// each of the eleven samples
// of a sequence file ({"samples": [{"kind": "spgr", "FlipAngle": 5,
// "RepetitionTime": 0.005, ...}, ...]}, BIDS units: seconds and degrees).
// Other keys are not looked at.
bool readSequenceFile(const std::string &path, std::vector<SampleParameters> &samples, std::string &error);

// One warning per sample and parameter where the scan's sidecars, one per
// sample, and the sequence disagree (by more than 0.5 %), and one listing
// what the sidecars do not say and could not be checked.
std::vector<std::string> sequenceMismatches(const std::vector<SampleParameters> &scan,
                                            const std::vector<SampleParameters> &sequence,
                                            const std::string &sequencePath);
