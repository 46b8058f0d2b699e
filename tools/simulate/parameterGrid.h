// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/vocabulary.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// One parameter's values: FROM:TO:STEP adds STEP each time, FROM:TO:xFACTOR
// multiplies by FACTOR, and a single number is a grid of one value. TO is
// included when the steps land on it.
struct ParameterRange {
    double from = 0.0;
    double to = 0.0;
    double step = 0.0;       // added, or multiplied when geometric
    bool geometric = false;
};

// Parses a range; on failure returns false and says why in error.
bool parseRange(const std::string &text, ParameterRange &range, std::string &error);

// The values of a range in increasing order, each rounded to 12 significant
// digits so that a decimal step stays a short decimal number.
std::vector<double> rangeValues(const ParameterRange &range);

// A dictionary's grid: the values of each of the five parameters, by MapId.
struct DictionaryGrid {
    std::array<std::vector<double>, kMapCount> values;

    std::vector<double> &operator[](MapId parameter) { return values[parameter]; }
    const std::vector<double> &operator[](MapId parameter) const { return values[parameter]; }
};

// The T1/T2 pairs of the grid with T2 < T1, T1 outer, T2 inner.
std::vector<std::pair<double, double>> relaxationPairs(const DictionaryGrid &grid);

// Entries per T1/T2 pair, and in the whole dictionary.
std::size_t entriesPerPair(const DictionaryGrid &grid);
std::size_t entryCount(const DictionaryGrid &grid);
