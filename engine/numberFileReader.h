#pragma once

#include "numberScanner.h"

#include <cstddef>
#include <string>
#include <vector>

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

// How the file is read: in blocks of blockSize bytes (more when a line is
// longer), each block's whole lines cut into chunks of about chunkSize bytes at
// line ends and parsed by up to `threads` threads, the chunks' numbers joined in
// file order. Zero means the default: every worker thread, 8 MB blocks, chunks
// sized to share a block among the threads.
struct ReaderOptions {
    unsigned threads = 0;
    std::size_t blockSize = 0;
    std::size_t chunkSize = 0;
};

// Appends the numbers of the text file at path to target, line by line. A bad
// token drops the rest of its line; a UTF-8 byte order mark at the start of the
// file is skipped. The result does not depend on the options.
NumberFileReport readNumberFile(const std::string &path, std::vector<double> &target,
                                ReaderOptions options = {});
