// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A second, deliberately plain reading of one line of a data file, written
// without looking at the engine's scanner: each token is delimited character
// by character with explicit states, then converted by the C library's strtod
// under the "C" locale. A token of more than 4096 characters is never a
// number, whatever its characters. The fuzzer compares the engine against it.
struct ReferenceLine {
    std::vector<double> numbers;
    bool cut = false;            // a token failed and ended the line
    bool cutByRange = false;     // the failed token was a number too large for a double
    bool cutByLength = false;    // the failed token was longer than 4096 characters
    std::size_t cutAt = 0;       // offset of the failed token in the line
};

ReferenceLine referenceReadLine(const std::string &line);
