// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/numberSequence.h"
#include "read/numberScanner.h"

#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <vector>

class WorkerPool;

// A line that a bad token cut short.
struct CutLine {
    std::size_t line;   // 1-based line number
    ScanStatus why;     // NotANumber or OutOfRange
    std::string token;  // the text of the failed token, shortened for messages
};

// What reading one number file did. The reader never throws for bad content.
struct NumberFileReport {
    bool opened = false;         // the file could be opened as a regular file
    bool complete = false;       // read to its end without an input error
    std::string error;           // what went wrong when not complete
    std::size_t numbers = 0;     // numbers appended to the target
    std::size_t lines = 0;       // lines read
    std::size_t cutLines = 0;    // lines cut short by a bad token
    std::vector<CutLine> firstCuts;  // the first few of them, in file order
};

constexpr std::size_t kCutLinesKept = 5;

// How the file is read: in blocks of blockSize bytes (more only while a single
// number is longer), each block's lines shared among `threads` worker threads
// in chunks of about chunkSize bytes; the workers also read the file and place
// their numbers into the target themselves. Zero means the default: every
// worker thread, blocks of 2 to 8 MB (a 64th of a file between), chunks
// sized to share a block among the threads.
//
// begin and end choose a byte range of a regular file: exactly the lines
// that start in [begin, end) are read, the last of them to its end even
// past `end`. A line starts at offset 0 or right after a line feed, so a
// begin inside a line skips to the next line's start; the byte order mark
// is skipped only at offset 0. Line numbers in the report then count from
// the range's first line; mergeRangeReport joins the reports of consecutive
// ranges into the whole file's. Every line start lies in exactly one of the
// ranges [0, c1), [c1, c2), ... [ck, kWholeFile), whatever the cut points.
constexpr std::size_t kWholeFile = std::size_t(-1);

// Takes the numbers of a file as it is read once from start to end (see
// ReaderOptions::handOver). `numbers` is the reader's target: the numbers
// read since the last hand-over follow what the consumer left in it then.
// The consumer takes them out (swaps in a vector of its own, say) and
// leaves in it what the next numbers are to follow: nothing, or part of a
// record. `soFar` reports on the lines whose numbers have been handed over,
// these included (numbers, lines, cut lines); a run of numbers ends at a
// line's end, or inside a line longer than the reader's blocks. False stops
// the reading: it ends incomplete, with error "stopped", its report that of
// the lines handed over.
using NumberHandOver = std::function<bool(NumberSequence &numbers, const NumberFileReport &soFar)>;

struct ReaderOptions {
    unsigned threads = 0;
    std::size_t blockSize = 0;
    std::size_t chunkSize = 0;
    std::size_t begin = 0;
    std::size_t end = kWholeFile;
    // Work on this pool, of which the reader then uses every thread, instead
    // of one of its own: a run that matches while it reads stays within its
    // thread count. Its workers then allocate what the pool's other jobs do.
    WorkerPool *pool = nullptr;
    // Hands the numbers over on the calling thread whenever the target
    // would hold more than handOverAt of them since the last hand-over
    // (more only when one of the reader's blocks holds more), while the
    // workers go on reading and parsing. The target then takes no more
    // memory than a hand-over's worth; what is left in it when the reading
    // ends is not handed over. The report counts every number and line.
    std::size_t handOverAt = 0;
    NumberHandOver handOver = nullptr;
    // Asked once per block on the calling thread: true stops the reading,
    // incomplete, with error "cancelled" (a window's Cancel). Null: never.
    std::function<bool()> stopRequested = nullptr;
};

// Thrown when reading runs out of memory: names the step that ran short and
// how many bytes it asked for. A std::bad_alloc for every other purpose.
class ReaderOutOfMemory : public std::bad_alloc {
public:
    ReaderOutOfMemory(const char *step, std::size_t bytes) : step_(step), bytes_(bytes) {}
    const char *what() const noexcept override { return step_; }
    const char *step() const { return step_; }  // e.g. "holding its numbers"
    std::size_t bytes() const { return bytes_; }

private:
    const char *step_;
    std::size_t bytes_;
};

// Appends the numbers of the text file at path to target, line by line. A bad
// token drops the rest of its line; a UTF-8 byte order mark at the start of the
// file is skipped. The result does not depend on the options. Memory beyond
// the numbers stays bounded: a line cut short is skipped, not kept, so endless
// input without line ends takes constant memory. Stops early, incomplete,
// when the run is asked to stop (interruptionSignal). Throws
// ReaderOutOfMemory when memory runs short; the target may then hold part of
// the file.
NumberFileReport readNumberFile(const std::string &path, NumberSequence &target,
                                ReaderOptions options = {});

// Adds the report of the next range of a file (read with ReaderOptions
// begin/end) to `whole`, the report of the ranges before it, starting with
// the first range's own report: line numbers move on by the lines before,
// counts add up, the first kCutLinesKept cuts are kept, and an error ends
// the whole (a range after an incomplete one is not taken in, as a reading
// of the whole file would have stopped there).
void mergeRangeReport(NumberFileReport &whole, const NumberFileReport &next);
