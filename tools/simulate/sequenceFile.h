// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "simulate/acquisition.h"

#include <QByteArray>
#include <QString>

#include <string>

// The sequence file: JSON with one object per sample in acquisition order,
// under "samples", exactly eleven, e.g.
//   {"kind": "spgr", "FlipAngle": 5, "RepetitionTime": 0.005, "EchoTime": 0.002}
//   {"kind": "spgr", ..., "SpoilingRFPhaseIncrement": 117}  (RF spoiling; without it ideal)
//   {"kind": "bssfp", "FlipAngle": 15, "RepetitionTime": 0.005, "PhaseIncrement": 90}
//   {"kind": "ir-bssfp", "FlipAngle": 70, "RepetitionTime": 0.005, "Preparation": "inversion", "TrainEcho": 6}
// RepetitionTime, EchoTime and FlipAngle are named and scaled as in the BIDS
// sidecars of dcm2niix (seconds, degrees). An optional top-level
// "description" string is ignored.

// Parses the text of a sequence file. On failure returns false with error
// naming the sample (counted from 1) and the key.
bool parseSequence(const QByteArray &json, Acquisition &acquisition, std::string &error);

// Reads and parses the file at path; errors name the file.
bool readSequenceFile(const QString &path, Acquisition &acquisition, std::string &error);
