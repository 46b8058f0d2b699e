// SPDX-License-Identifier: MPL-2.0
#include "read/inputLoading.h"

#include "base/runPool.h"
#include "read/tokenText.h"

#include <algorithm>
#include <new>

namespace {

// The report keeps details of only the first cut lines, while cutLines counts them all: with 3
// kept of 8, three warnings name their line and token and a last one says 5 more.
void reportCutLines(const std::string &path, const NumberFileReport &report, MessageSink &messages)
{
    for (const CutLine &cut : report.firstCuts)
        messages.errLine("Warning: " + path + ", line " + std::to_string(cut.line) + ": \"" + cut.token
                         + "\" " + scanProblem(cut.why) + "; the rest of the line is ignored.");
    // This test also keeps the unsigned subtraction below from wrapping round.
    if (report.cutLines > report.firstCuts.size())
        messages.errLine("Warning: " + path + ": " + std::to_string(report.cutLines - report.firstCuts.size())
                         + " more lines cut short by a bad token.");
}

std::string leftOver(std::size_t n)
{
    return n == 1 ? "1 number is left over" : std::to_string(n) + " numbers are left over";
}

}  // namespace

// The inner handler only words the shortage while the step and size are at hand; the outer one
// cleans up, also after a plain std::bad_alloc, which leaves shortage empty.
InputReading readInput(const std::string &path, NumberSequence &target, ReaderOptions options)
{
    InputReading reading;
    const std::size_t before = target.size();
    try {
        try {
            reading.report = readNumberFile(path, target, options);
        } catch (const ReaderOutOfMemory &e) {
            // Whole megabytes plus one, so that a small request never shows as 0 MB: 2,500,000
            // bytes give 3.
            reading.shortage = std::string(": ") + e.step() + " needed about "
                               + std::to_string(e.bytes() / 1000000 + 1) + " MB more";
            throw;
        }
    } catch (const std::bad_alloc &) {
        // A half-read file is of no use: give its numbers and their memory
        // back, so that the run can go on to report and end cleanly.
        if (before == 0) {
            // The temporary takes the storage and frees it at once; shrinking the size alone would
            // keep the capacity.
            NumberSequence().swap(target);
        } else {
            // Numbers that earlier files put in the target stay.
            target.resize(before);
            target.shrink_to_fit();  // a request only; it never throws
        }
        reading.outOfMemory = true;
        reading.report = NumberFileReport();
    }
    return reading;
}

bool printReading(const std::string &path, const InputReading &reading, MessageSink &messages)
{
    // Tested first, since after a shortage the report is blank and says nothing about the file.
    if (reading.outOfMemory) {
        messages.errLine("Error: not enough memory to read " + path + reading.shortage
                         + "; none of its numbers were kept.");
        return false;
    }
    const NumberFileReport &report = reading.report;
    if (!report.opened) {
        messages.errLine("FAILED");
        messages.errLine("Error: cannot open " + path + ": " + report.error);
        return false;
    }
    // Comes before the completeness test, so that a file read only in part still has its cut lines
    // reported.
    reportCutLines(path, report, messages);
    if (!report.complete) {
        messages.errLine("Error: reading " + path + " stopped after line " + std::to_string(report.lines)
                         + ": " + report.error);
        return false;
    }
    return true;
}

void noteInputNumbers(const std::string &path, const InputFile &input, std::size_t before, std::size_t added,
                      std::vector<NumberSource> &sources, MessageSink &messages)
{
    // Must not be zero, as it divides below. On the sources: with before at 100, one covering 80
    // to 109 is dropped, and one that ends exactly at 100 stays.
    const std::size_t recordSize = input.recordSize;
    // Sources beyond the numbers held went with numbers that were dropped.
    sources.erase(std::remove_if(sources.begin(), sources.end(),
                                 [&](const NumberSource &s) { return s.first + s.count > before; }),
                  sources.end());
    if (added > 0)
        sources.push_back({path, before, added});
    // For example, 10 numbers in records of 4 leave 2 over; an empty file divides evenly and gets
    // no warning.
    if (added % recordSize != 0)
        messages.errLine("Warning: " + path + " holds " + std::to_string(added)
                         + " numbers, not a whole number of " + input.recordName + " of "
                         + std::to_string(recordSize) + " numbers; " + leftOver(added % recordSize) + ".");
}

bool readAndReport(const std::string &path, NumberSequence &target, RunPool *pool, MessageSink &messages)
{
    messages.outLine("Reading file " + path);
    ReaderOptions options;
    options.pool = pool ? &pool->threads(messages) : nullptr;
    return printReading(path, readInput(path, target, options), messages);
}

bool loadInput(const std::string &path, const InputFile &input, NumberSequence &target,
               std::vector<NumberSource> &sources, RunPool *pool, MessageSink &messages)
{
    const std::size_t before = target.size();
    const bool read = readAndReport(path, target, pool, messages);
    // Runs even when the reading failed, because numbers read before an error stay in the target
    // and need their source; after a shortage the difference is 0.
    noteInputNumbers(path, input, before, target.size() - before, sources, messages);
    return read;
}
