// SPDX-License-Identifier: MPL-2.0
#pragma once

// The acquisitions the refinement's tests model: the demo's hybrid and
// inversion-recovery sequences, and the hybrid one with its spgr samples
// RF-spoiled, so that every kind of sample is there.

#include "simulate/acquisition.h"
#include "simulate/sequenceFile.h"

#include <QString>
#include <QTest>

#include <string>

inline Acquisition sequenceOf(const char *name)
{
    Acquisition acquisition;
    std::string error;
    if (!readSequenceFile(QString(SEQUENCE_DIR) + "/" + name, acquisition, error))
        qFatal("%s", error.c_str());
    return acquisition;
}

inline Acquisition spoiledHybrid()
{
    Acquisition acquisition = sequenceOf("hybrid.json");
    for (AcquisitionSample &s : acquisition.samples)
        if (s.kind == SampleKind::Spgr)
            s.spoilingIncrementDeg = 117.0;
    return acquisition;
}

// The acquisition of a test row by its name.
inline Acquisition acquisitionNamed(const QString &name)
{
    if (name == "spoiled")
        return spoiledHybrid();
    return sequenceOf(name == "ir" ? "ir-bssfp.json" : "hybrid.json");
}
