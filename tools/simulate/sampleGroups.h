// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "simulate/acquisition.h"

#include <array>
#include <cstddef>
#include <vector>

// The samples of an acquisition that share what depends on the tissue's T1
// and T2 alone: the bssfp samples of one TR and flip angle (one echo
// series), the RF-spoiled spgr samples of one TR, flip angle and increment
// (one steady state), and the echoes of one ir-bssfp train. Groups are
// numbered per kind in the order their first sample comes.
struct SampleGroups {
    struct Source {
        std::size_t group = 0;  // among the groups of the sample's kind
        std::size_t echo = 0;   // ir-bssfp: the sample's place among its train's echoes
    };
    std::array<Source, kPhaseCycles> sources{};
    std::vector<std::size_t> bssfpLeaders;      // each bssfp group's first sample
    std::vector<std::size_t> spoiledLeaders;    // each RF-spoiled spgr group's first sample
    std::vector<std::size_t> trainLeaders;      // each train's first sample
    std::vector<std::vector<int>> trainEchoes;  // each train's echoes, in the order of the samples
    std::vector<std::size_t> trainOffsets;      // each train's first echo among all trains' echoes
};

SampleGroups groupSamples(const Acquisition &acquisition);
