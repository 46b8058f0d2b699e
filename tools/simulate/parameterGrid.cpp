// SPDX-License-Identifier: MPL-2.0
#include "simulate/parameterGrid.h"

#include <charconv>
#include <cmath>

namespace {

// Guards against a range that would not end or would fill the memory.
constexpr std::size_t kMostValues = 100000;

// The whole text must be consumed, so "12ms" and " 5" fail, as do inf and nan. On failure value
// may already hold the part that was read, so callers must not use it.
bool parseNumber(const std::string &text, double &value)
{
    if (text.empty())
        return false;
    const char *begin = text.data();
    const char *end = begin + text.size();
    // std::from_chars takes a minus sign but no plus sign.
    if (*begin == '+')
        ++begin;
    const auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// Prints 12 significant digits and reads them back: 3 * 0.1, held as 0.30000000000000004, becomes
// 0.3.
double rounded(double value)
{
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 12);
    double back = value;
    std::from_chars(buf, r.ptr, back);
    return back;
}

// Empty parts are kept, so "1::2" gives "1", "" and "2", and a text without a colon comes back as
// one part.
std::vector<std::string> splitColons(const std::string &text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        // Without a further colon the length is larger than what remains, and substr cuts it to
        // the rest of the text.
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos)
            return parts;
        start = colon + 1;
    }
}

}  // namespace

// Works on a local range and copies it out only on success, so range keeps its old content when
// false is returned.
bool parseRange(const std::string &text, ParameterRange &range, std::string &error)
{
    const std::vector<std::string> parts = splitColons(text);
    ParameterRange r;
    if (parts.size() == 1) {
        if (!parseNumber(parts[0], r.from)) {
            error = "\"" + text + "\" is not a number";
            return false;
        }
        // step stays 0, which rangeValues takes as a single value.
        r.to = r.from;
        range = r;
        return true;
    }
    if (parts.size() != 3) {
        error = "\"" + text + "\" is neither a number nor FROM:TO:STEP";
        return false;
    }
    std::string step = parts[2];
    if (!step.empty() && (step[0] == 'x' || step[0] == 'X')) {
        r.geometric = true;
        step.erase(0, 1);
    }
    if (!parseNumber(parts[0], r.from) || !parseNumber(parts[1], r.to) || !parseNumber(step, r.step)) {
        error = "\"" + text + "\" holds a part that is not a number";
        return false;
    }
    if (r.to < r.from) {
        error = "\"" + text + "\" ends below its start";
        return false;
    }
    if (r.geometric) {
        if (r.from <= 0.0 || r.step <= 1.0) {
            error = "\"" + text + "\": a factor needs a positive start and a factor above 1";
            return false;
        }
        // The logarithms give the number of steps: 1:1000:x10 takes about 3, hence 4 values. The
        // checks above keep both logarithms defined and the divisor above zero.
        if (std::log(r.to / r.from) / std::log(r.step) >= double(kMostValues)) {
            error = "\"" + text + "\" has too many values";
            return false;
        }
    } else {
        if (r.step <= 0.0) {
            error = "\"" + text + "\": the step must be positive";
            return false;
        }
        if ((r.to - r.from) / r.step >= double(kMostValues)) {
            error = "\"" + text + "\" has too many values";
            return false;
        }
    }
    range = r;
    return true;
}

// Each value is computed from its index, not from the value before it, so rounding does not pile
// up: 1:8:x2 gives 1, 2, 4, 8.
std::vector<double> rangeValues(const ParameterRange &range)
{
    std::vector<double> values;
    // A relative slack lets TO count although the steps reach it only up to rounding.
    const double last = range.to + 1e-9 * std::fabs(range.to);
    for (std::size_t i = 0; i < kMostValues; ++i) {
        const double v = range.geometric ? range.from * std::pow(range.step, double(i))
                                         : range.from + double(i) * range.step;
        // A zero step would repeat the start, so the loop ends after the first value.
        if (v > last || (i > 0 && range.step == 0.0))
            break;
        values.push_back(rounded(v));
    }
    return values;
}

// T1 values 100 and 50 with T2 values 40 and 60 give (100, 40), (100, 60) and (50, 40).
std::vector<std::pair<double, double>> relaxationPairs(const DictionaryGrid &grid)
{
    std::vector<std::pair<double, double>> pairs;
    for (double t1 : grid[T1Map])
        for (double t2 : grid[T2Map])
            if (t2 < t1)
                pairs.emplace_back(t1, t2);
    return pairs;
}

std::size_t entriesPerPair(const DictionaryGrid &grid)
{
    return grid[RozptylMap].size() * grid[OffresonanceMap].size() * grid[M0Map].size();
}

// Counts only pairs that pass T2 < T1: 3 such pairs with 2 spreads, 5 frequencies and 1 M0 make 30
// entries.
std::size_t entryCount(const DictionaryGrid &grid)
{
    return relaxationPairs(grid).size() * entriesPerPair(grid);
}
