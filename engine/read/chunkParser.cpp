// SPDX-License-Identifier: MPL-2.0
#include "read/chunkParser.h"

#include "read/numberScanner.h"
#include "read/tokenText.h"

#include <cstring>

namespace {


void reset(ChunkResult &out)
{
    out.count = 0;
    out.lines = 0;
    out.cutLines = 0;
    out.cutsKept = 0;
    out.outOfMemory = false;
    out.exit = LineState::Start;
    out.resume = nullptr;
}

void noteCut(ChunkResult &out, std::size_t line, ScanStatus why, const char *token, const char *lineEnd)
{
    ++out.cutLines;
    if (out.cutsKept < kCutLinesKept)
        out.cuts[out.cutsKept++] = {line, why, token, lineEnd};
}

}  // namespace

void parseChunk(const char *regionBegin, const char *regionEnd, const char *from, const char *to,
                LineState entry, ChunkResult &out)
{
    reset(out);
    const char *p = from;
    if (from != regionBegin && from[-1] != '\n') {
        const void *lf = std::memchr(from, '\n', std::size_t(regionEnd - from));
        p = lf ? static_cast<const char *>(lf) + 1 : regionEnd;
    }
    if (p >= to)
        return;  // no line begins here
    std::size_t line = 0;  // of the numbers read now, as ChunkResult counts
    if (from == regionBegin && entry == LineState::Skipping) {
        const void *lf = std::memchr(p, '\n', std::size_t(regionEnd - p));
        p = lf ? static_cast<const char *>(lf) : regionEnd;  // its line feed starts the next line
    } else if (!(from == regionBegin && entry == LineState::Inside)) {
        line = ++out.lines;
    }
    // About one number in eight bytes or fewer: mostly one mapping a chunk.
    if (!out.numbers.reserve(std::size_t(to - from) / 8 + 64)) {
        out.outOfMemory = true;
        return;
    }
    double *numbers = out.numbers.data();
    std::size_t capacity = out.numbers.capacity();
    std::size_t count = 0;
    // The lines run one after the other: a line feed is white space that
    // starts the next line, unless that one begins at or after `to`. A number
    // never takes a line feed, so no token reaches into the next line.
    for (;;) {
        while (p != regionEnd && isFileSpace(*p)) {
            if (*p == '\n') {
                if (p + 1 >= to) {
                    out.count = count;
                    return;
                }
                line = ++out.lines;
            }
            ++p;
        }
        if (p == regionEnd)
            break;
        const ScanResult r = scanToken(p, regionEnd);
        if (r.status != ScanStatus::Number) {
            const void *lf = std::memchr(p, '\n', std::size_t(regionEnd - p));
            const char *lineEnd = lf ? static_cast<const char *>(lf) : regionEnd;
            noteCut(out, line, r.status, p, lineEnd);
            p = lineEnd;
            continue;
        }
        if (count == capacity) {
            if (!out.numbers.reserve(count + count / 2 + 64)) {
                out.count = count;
                out.outOfMemory = true;
                return;
            }
            numbers = out.numbers.data();
            capacity = out.numbers.capacity();
        }
        numbers[count++] = r.value;
        p = r.next;
    }
    out.count = count;
}

void parseOpenLine(const char *begin, const char *end, LineState entry, ChunkResult &out)
{
    reset(out);
    out.resume = end;
    out.exit = LineState::Skipping;
    if (entry == LineState::Skipping)
        return;  // dropped without being kept: the line's end is still to come
    std::size_t line = 0;
    if (entry == LineState::Start) {
        out.lines = 1;
        line = 1;
    }
    const char *p = begin;
    for (;;) {
        while (p != end && isFileSpace(*p))
            ++p;
        const ScanResult r = p == end ? ScanResult{ScanStatus::Number, 0.0, end} : scanToken(p, end);
        // A token that reaches the end may go on in the next block, and a
        // failed one is shown with the characters after it: both wait for
        // it, unless it is too long already, whatever follows.
        const bool failed = r.status != ScanStatus::Number;
        const bool tooLong = r.status == ScanStatus::TooLong;
        if (p == end || (r.next == end && !tooLong)
            || (failed && !tooLong && std::size_t(end - p) <= kTokenShown)) {
            out.exit = LineState::Inside;
            out.resume = p;
            return;
        }
        if (failed) {
            noteCut(out, line, r.status, p, end);
            return;
        }
        if (out.count == out.numbers.capacity()
            && !out.numbers.reserve(out.count + out.count / 2 + 1024)) {
            out.outOfMemory = true;
            return;
        }
        out.numbers.data()[out.count++] = r.value;
        p = r.next;
    }
}
