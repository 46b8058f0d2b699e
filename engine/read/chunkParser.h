// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "read/mappedArray.h"
#include "read/numberFileReader.h"

#include <cstddef>
#include <string>

// What the text at the start of a block continues: a new line, a line whose
// numbers go on, or a line that a bad token cut short, skipped to its end.
enum class LineState { Start, Inside, Skipping };

// What one chunk of a block gave. Line numbers count the lines that begin in
// the chunk from 1; 0 stands for a line begun in an earlier block.
struct ChunkResult {
    struct Cut {
        std::size_t line;
        ScanStatus why;
        const char *token;    // the failed token, in the block's text
        const char *lineEnd;  // the end of its line, or of the text held
    };

    MappedDoubles numbers;
    std::size_t count = 0;     // numbers held in `numbers`
    std::size_t lines = 0;     // lines that begin in the chunk
    std::size_t cutLines = 0;  // lines cut short by a bad token
    Cut cuts[kCutLinesKept];   // the first of them
    std::size_t cutsKept = 0;
    bool outOfMemory = false;  // `numbers` could not grow; the chunk is incomplete

    // For an open line only: how its text ends, and where the next block must
    // start (at a token or after white space). `resume` at the start of the
    // text means that a single token is longer than the block.
    LineState exit = LineState::Start;
    const char *resume = nullptr;
};

// Parses the lines that begin in [from, to) of [regionBegin, regionEnd), a
// run of whole lines (each ends at a line feed, the last possibly at
// regionEnd). The region's first line continues a line of the block before
// when `entry` is not Start. A line that begins before `from` belongs to the
// chunk before; the last line may run past `to`.
void parseChunk(const char *regionBegin, const char *regionEnd, const char *from, const char *to,
                LineState entry, ChunkResult &out);

// Parses [begin, end), text without a line end that the file goes on after:
// part of one long line. Stops before a token that may go on in the next block.
void parseOpenLine(const char *begin, const char *end, LineState entry, ChunkResult &out);

