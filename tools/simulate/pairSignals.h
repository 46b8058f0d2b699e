// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "simulate/acquisition.h"
#include "simulate/bssfp.h"
#include "simulate/bssfpTrain.h"
#include "simulate/sampleGroups.h"

#include <cstddef>
#include <vector>

// The eleven samples of an acquisition for every tissue of one T1/T2 pair.
// What depends on the pair alone (one EchoSeries per TR and flip angle of
// the bssfp samples, one TrainSeries per ir-bssfp train, one RF-spoiled
// steady state per TR, flip angle and increment of the spgr samples that
// give one) is computed once, so
// a dictionary walks rozptyl, off-resonance and M0 cheaply. Every kind sees
// rozptyl as the same Lorentzian spread of frequencies in the voxel.
class PairSignals {
public:
    PairSignals(const Acquisition &acquisition, double t1Ms, double t2Ms);

    // The samples of a tissue of this pair (its T1 and T2 are not looked at).
    Curve curve(const Tissue &tissue) const;

private:
    Acquisition acquisition_;
    double t1Ms_, t2Ms_;
    SampleGroups groups_;  // each group's index into echoSeries_, trains_ or spoiledMagnitudes_
    std::vector<Sequence> bssfpSequences_;
    std::vector<EchoSeries> echoSeries_;
    std::vector<TrainSeries> trains_;
    std::vector<double> spoiledMagnitudes_;  // rfSpoiledSteadyState of each RF-spoiled spgr setting
};

// The samples of one tissue.
Curve acquisitionCurve(const Acquisition &acquisition, const Tissue &tissue);
