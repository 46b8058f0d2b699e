/*
 * Turns blocks of text into numbers and notes the lines that were cut short. parseChunk handles
 * pieces of a region whose borders may fall inside a line, while parseOpenLine handles text whose
 * line has not ended yet. The entry state says how the preceding text left its line, and
 * parseOpenLine returns exit and resume for the block that follows.
 */
#include "chunkParser.h"

#include "lineParser.h"

#include <cstring>

namespace {

constexpr std::size_t kTokenShown = 24;

// The numbers buffer keeps its storage for reuse; count alone says how many of its values are
// valid.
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

void noteCut(ChunkResult &out, std::size_t line, const LineOutcome &outcome, const char *lineEnd)
{
    ++out.cutLines;
    // Later cuts are still counted, but their details are dropped. Kept ones point into the text,
    // which must outlive them.
    if (out.cutsKept < kCutLinesKept)
        out.cuts[out.cutsKept++] = {line, outcome.why, outcome.badToken, lineEnd};
}

}  // namespace

std::string shownToken(const char *begin, const char *end)
{
    const char *stop = begin;
    while (stop != end && !isFileSpace(*stop) && std::size_t(stop - begin) < kTokenShown)
        ++stop;
    std::string token;
    for (const char *p = begin; p != stop; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        token += (c >= 0x20 && c < 0x7f) ? char(c) : '?';
    }
    if (stop != end && !isFileSpace(*stop))
        token += "...";
    return token;
}

void parseChunk(const char *regionBegin, const char *regionEnd, const char *from, const char *to,
                LineState entry, ChunkResult &out)
{
    reset(out);
    const char *line = from;
    // A line belongs to the piece it begins in. With "12 3\n45\n" split at offset 2, the first
    // piece reads all of "12 3" and the second starts at "45".
    if (from != regionBegin && from[-1] != '\n') {
        const void *lf = std::memchr(from, '\n', std::size_t(regionEnd - from));
        line = lf ? static_cast<const char *>(lf) + 1 : regionEnd;
    }
    bool continued = from == regionBegin && entry != LineState::Start;
    while (line < to) {
        const void *lf = std::memchr(line, '\n', std::size_t(regionEnd - line));
        const char *lineEnd = lf ? static_cast<const char *>(lf) : regionEnd;
        if (!(continued && entry == LineState::Skipping)) {
            if (!continued)
                ++out.lines;
            // Every number takes two characters but perhaps the last: room
            // for the whole line, so that the loop below does not check.
            if (!out.numbers.reserve(out.count + std::size_t(lineEnd - line) / 2 + 1)) {
                out.outOfMemory = true;
                return;
            }
            double *const numbers = out.numbers.data();
            std::size_t count = out.count;
            // "1 2 3" has 5 characters, giving room for 5 / 2 + 1 = 3 numbers.
            const LineOutcome outcome =
                parseLineWith(line, lineEnd, [numbers, &count](double v) { numbers[count++] = v; });
            out.count = count;
            if (outcome.cut)
                noteCut(out, continued ? 0 : out.lines, outcome, lineEnd);
        }
        continued = false;
        line = lf ? lineEnd + 1 : regionEnd;
    }
}

void parseOpenLine(const char *begin, const char *end, LineState entry, ChunkResult &out)
{
    reset(out);
    out.resume = end;
    // Preset for the early returns: after a cut, the rest of the line is skipped.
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
        const ScanResult r = p == end ? ScanResult{ScanStatus::Number, 0.0, end} : scanNumber(p, end);
        // A token that reaches the end may go on in the next block, and a
        // failed one is shown with the characters after it: both wait for it.
        const bool failed = r.status != ScanStatus::Number;
        // If a block ends in "3.1" and the next begins with "4", resume points at the "3", so that
        // 3.14 is read whole.
        if (p == end || r.next == end || (failed && std::size_t(end - p) <= kTokenShown)) {
            out.exit = LineState::Inside;
            out.resume = p;
            return;
        }
        if (failed) {
            noteCut(out, line, {true, r.status, p}, end);
            return;
        }
        // Grows by half plus 1024, from 0 to 1024 to 2560, as the line's full length is unknown.
        if (out.count == out.numbers.capacity()
            && !out.numbers.reserve(out.count + out.count / 2 + 1024)) {
            out.outOfMemory = true;
            return;
        }
        out.numbers.data()[out.count++] = r.value;
        p = r.next;
    }
}
