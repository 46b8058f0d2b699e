// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/numberSequence.h"
#include "base/vocabulary.h"

#include <array>
#include <cstddef>

// The range of each parameter that a dictionary covers: its least and
// greatest T1, T2, rozptyl, off-resonance and M0 over all entries, by MapId.
// A refined value never leaves it: beyond the grid nothing checked the model
// (the simulator's T2 < T1, its TR and flip-angle ranges) and the matched
// start says nothing either.
struct ParameterBounds {
    std::array<double, kMapCount> lower{};
    std::array<double, kMapCount> upper{};

    // Whether the dictionary holds a single value of the parameter.
    bool single(MapId parameter) const { return lower[parameter] == upper[parameter]; }
    // value moved into the range.
    double clamp(MapId parameter, double value) const;
};

// The bounds of the entries of dictionary (whole entries of kEntrySize
// numbers; at least one). A value that is not finite is passed over.
ParameterBounds dictionaryBounds(const NumberSequence &dictionary);

// Widens bounds (start from noBounds()) by count whole entries at entries,
// for a dictionary taken part by part as it is read.
ParameterBounds noBounds();
void widenBounds(ParameterBounds &bounds, const double *entries, std::size_t count);
