// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "read/numberScanner.h"

#include <vector>

// What became of one line: read to its end, or cut short by a bad token.
struct LineOutcome {
    bool cut = false;                        // a token failed; the rest of the line was dropped
    ScanStatus why = ScanStatus::Number;     // NotANumber, OutOfRange or TooLong when cut
    const char *badToken = nullptr;          // where the failed token starts when cut
};

// Appends the numbers of one line [begin, end) to out, left to right, and
// stops at the first token that is not a number.
LineOutcome parseLine(const char *begin, const char *end, std::vector<double> &out);
