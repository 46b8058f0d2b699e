// SPDX-License-Identifier: MPL-2.0
#include "lineComparison.h"

#include "read/lineParser.h"
#include "referenceNumberReader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void printLine(const std::string &line)
{
    std::fprintf(stderr, "line (%zu bytes): \"", line.size());
    // Taken as unsigned char, so that byte 0xEF prints as \xef and not sign-extended as
    // \xffffffef.
    for (unsigned char c : line) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            std::fputc(c, stderr);
        else
            std::fprintf(stderr, "\\x%02x", c);
    }
    std::fprintf(stderr, "\"\n");
}

void printNumbers(const char *who, const std::vector<double> &numbers)
{
    std::fprintf(stderr, "%s: %zu numbers:", who, numbers.size());
    // Seventeen significant digits tell any two different finite doubles apart.
    for (double v : numbers)
        std::fprintf(stderr, " %.17g", v);
    std::fputc('\n', stderr);
}

// Compares bytes instead of using ==, so 0.0 and -0.0 differ. Empty vectors skip memcmp, since
// their data() may be null.
bool sameBits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size()
           && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace

void compareLine(const std::string &line)
{
    std::vector<double> engine;
    const LineOutcome outcome = parseLine(line.data(), line.data() + line.size(), engine);
    const ReferenceLine reference = referenceReadLine(line);

    bool same = sameBits(engine, reference.numbers) && outcome.cut == reference.cut;
    // Place and reason are compared only when both readings are cut. For "1 2x" the reference
    // reads 1 and 2, then cuts at offset 3 with both flags false; parseLine must then give a
    // reason that is neither OutOfRange nor TooLong.
    if (same && outcome.cut) {
        same = std::size_t(outcome.badToken - line.data()) == reference.cutAt
               && (outcome.why == ScanStatus::OutOfRange) == reference.cutByRange
               && (outcome.why == ScanStatus::TooLong) == reference.cutByLength;
    }
    if (same)
        return;

    printLine(line);
    printNumbers("parseLine", engine);
    printNumbers("reference", reference.numbers);
    // A reason is printed even without a cut, so it means something only when the cut flag is 1;
    // the offset is -1 otherwise.
    std::fprintf(stderr, "parseLine cut: %d (%s) at %td\n", outcome.cut,
                 outcome.why == ScanStatus::OutOfRange ? "out of range"
                 : outcome.why == ScanStatus::TooLong  ? "too long"
                                                       : "not a number",
                 outcome.cut ? outcome.badToken - line.data() : std::ptrdiff_t(-1));
    std::fprintf(stderr, "reference cut: %d (%s) at %zu\n", reference.cut,
                 reference.cutByRange ? "out of range" : reference.cutByLength ? "too long" : "not a number",
                 reference.cutAt);
    std::abort();
}

