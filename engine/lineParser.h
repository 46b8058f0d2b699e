#pragma once

#include "numberScanner.h"

#include <vector>

// What became of one line: read to its end, or cut short by a bad token.
struct LineOutcome {
    bool cut = false;                        // a token failed; the rest of the line was dropped
    ScanStatus why = ScanStatus::Number;     // NotANumber or OutOfRange when cut
    const char *badToken = nullptr;          // where the failed token starts when cut
};

// Reads the numbers of one line [begin, end) left to right, handing each to
// append, and stops at the first token that is not a number. The one place
// where the line rule lives: every reader goes through it.
template <class Append>
LineOutcome parseLineWith(const char *begin, const char *end, Append &&append)
{
    const char *p = begin;
    for (;;) {
        while (p != end && isFileSpace(*p))
            ++p;
        if (p == end)
            return {};
        const ScanResult r = scanNumber(p, end);
        if (r.status != ScanStatus::Number)
            return {true, r.status, p};
        append(r.value);
        p = r.next;
    }
}

// Appends the numbers of one line [begin, end) to out, left to right, and
// stops at the first token that is not a number.
LineOutcome parseLine(const char *begin, const char *end, std::vector<double> &out);
