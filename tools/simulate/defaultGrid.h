// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "simulate/parameterGrid.h"

#include <array>

// The grid relaxogram-simulate uses when no grid option is given: about
// 200,000 entries, which the matcher works through for a 64 x 64 image in a
// few seconds. Each parameter's range, by MapId.
constexpr std::array<const char *, kMapCount> kDefaultRanges = {
    "20:2500:x1.15",   // T1
    "5:1500:x1.15",    // T2
    "0:8:4",           // rozptyl
    "-28:28:4",        // off-resonance
    "0.85:1.05:0.05",  // M0
};

// The default off-resonance for an acquisition that cannot tell the sign of
// off-resonance: its values from 0 up.
constexpr const char *kDefaultNonNegativeOffresonance = "0:28:4";

DictionaryGrid defaultDictionaryGrid();
