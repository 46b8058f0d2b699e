// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/messageSink.h"
#include "base/vocabulary.h"
#include "read/numberFileReader.h"
#include "read/numberSource.h"

#include <string>
#include <vector>

class RunPool;

// Reading one input file and reporting on it, all in one place: the
// "Reading file" line, the lines a bad token cut short, a file that cannot
// be opened or read to its end, a shortage of memory, and a file that does
// not hold whole records.

// What reading one input file gave: the reader's report, or the shortage of
// memory that stopped it.
struct InputReading {
    NumberFileReport report;
    bool outOfMemory = false;
    std::string shortage;  // ": STEP needed about N MB more", when the reader named the step
};

// Appends the numbers of the text file at path to target, printing nothing.
// After a shortage of memory the numbers read are given back, with their memory.
InputReading readInput(const std::string &path, NumberSequence &target,
                       ReaderOptions options = {});

// Says in messages what reading path gave, as every run reports it after its
// "Reading file" line: the lines cut short, then a shortage, a file that could
// not be opened or one that was not read to its end. True when it was read to
// its end. A reading of a file in parts (ranges, blocks, shards) says its
// merged report.
bool printReading(const std::string &path, const InputReading &reading,
                  MessageSink &messages = consoleMessages());

// Notes in sources that `added` numbers from path follow the first `before`
// of a sequence (dropping sources of numbers that are gone) and warns when
// they are not a whole number of input's records.
void noteInputNumbers(const std::string &path, const InputFile &input, std::size_t before, std::size_t added,
                      std::vector<NumberSource> &sources, MessageSink &messages = consoleMessages());

// Appends the numbers of the text file at path to target and reports on it
// in messages. True when the file was read to its end. Read on the run's
// threads when given, else on the reader's own.
bool readAndReport(const std::string &path, NumberSequence &target, RunPool *pool = nullptr,
                   MessageSink &messages = consoleMessages());

// readAndReport, then noteInputNumbers.
bool loadInput(const std::string &path, const InputFile &input, NumberSequence &target,
               std::vector<NumberSource> &sources, RunPool *pool = nullptr,
               MessageSink &messages = consoleMessages());
