// SPDX-License-Identifier: MPL-2.0
#include "read/lineParser.h"

// For "1.5 2 x 7" it appends 1.5 and 2 and returns a cut at x; a blank line appends nothing and is
// not cut.
LineOutcome parseLine(const char *begin, const char *end, std::vector<double> &out)
{
    const char *p = begin;
    for (;;) {
        while (p != end && isFileSpace(*p))
            ++p;
        if (p == end)
            return {};
        const ScanResult r = scanToken(p, end);
        if (r.status != ScanStatus::Number)
            return {true, r.status, p};
        out.push_back(r.value);
        p = r.next;
    }
}
