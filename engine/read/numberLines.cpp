// SPDX-License-Identifier: MPL-2.0
#include "read/numberLines.h"

#include "read/lineParser.h"

#include <fstream>
#include <functional>
#include <vector>

namespace {

// Calls visit(line, numbers read up to the end of it, cut) for every line
// until it returns false.
void scanLines(const std::string &path,
               const std::function<bool(std::size_t, std::size_t, bool)> &visit)
{
    std::ifstream in(path, std::ios::binary);
    std::string text;
    std::vector<double> numbers;
    std::size_t total = 0;
    // A file that failed to open ends the loop at once, unvisited.
    for (std::size_t line = 1; std::getline(in, text); ++line) {
        std::size_t start = 0;
        if (line == 1 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
            start = 3;  // the reader skips a UTF-8 byte order mark
        numbers.clear();
        const LineOutcome outcome = parseLine(text.data() + start, text.data() + text.size(), numbers);
        total += numbers.size();
        if (!visit(line, total, outcome.cut))
            return;
    }
}

}  // namespace

std::size_t lineOfNumber(const std::string &path, std::size_t index)
{
    std::size_t found = 0;
    scanLines(path, [&](std::size_t line, std::size_t total, bool) {
        if (total <= index)
            return true;
        found = line;
        return false;
    });
    return found;
}

std::size_t firstLineCutInsideRecord(const std::string &path, std::size_t recordSize)
{
    std::size_t found = 0;
    scanLines(path, [&](std::size_t line, std::size_t total, bool cut) {
        // recordSize must not be zero; with 3, a cut at total 6 passes, one at 7 matches.
        if (!cut || total % recordSize == 0)
            return true;
        found = line;
        return false;
    });
    return found;
}
