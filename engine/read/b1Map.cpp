// SPDX-License-Identifier: MPL-2.0
#include "read/b1Map.h"

#include "read/dictionaryInfo.h"
#include "read/lineParser.h"
#include "read/tokenText.h"

#include <cmath>

namespace {

// Reads a B1 map line by line into one flat list of values and gives up at the first bad token or
// unusable value. The numbers gather in a local vector that replaces the caller's only after the
// whole text has passed.
constexpr std::size_t kBytesPerValue = 64;

}  // namespace

bool parseB1Map(const std::string &text, std::vector<double> &values, std::string &error)
{
    std::vector<double> read;
    std::size_t at = 0;
    for (std::size_t line = 1; at < text.size(); ++line) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const char *begin = text.data() + at;
        // A match means all three bytes are there, and none is a line feed, so begin cannot pass
        // the line's end.
        if (line == 1 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
            begin += 3;
        const std::size_t before = read.size();
        const LineOutcome outcome = parseLine(begin, text.data() + end, read);
        if (outcome.cut) {
            error = "line " + std::to_string(line) + ": \"" + shownToken(outcome.badToken, text.data() + end)
                    + "\" " + scanProblem(outcome.why);
            return false;
        }
        // The negated comparison also refuses NaN.
        for (std::size_t k = before; k < read.size(); ++k)
            if (!(read[k] > 0.0) || !std::isfinite(read[k])) {
                error = "line " + std::to_string(line) + ": B1 " + b1Text(read[k])
                        + " is not a finite number above 0";
                return false;
            }
        at = end + 1;
    }
    values = std::move(read);
    return true;
}

// For 1000 records: 1048576 + 64000 = 1112576 bytes.
std::size_t largestB1Map(std::size_t records) { return (std::size_t(1) << 20) + kBytesPerValue * records; }
