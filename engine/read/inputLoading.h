#pragma once

#include "numberSource.h"
#include "vocabulary.h"

#include <string>
#include <vector>

// Reading one input file and reporting on it, all in one place: the
// "Reading file" line, the lines a bad token cut short, a file that cannot
// be opened or read to its end, a shortage of memory, and a file that does
// not hold whole records.

// Appends the numbers of the text file at path to target and reports on the
// console. True when the file was read to its end.
bool readAndReport(const std::string &path, std::vector<double> &target);

// readAndReport, then notes in sources where the new numbers came from
// (dropping sources of numbers that are gone) and warns when they are not a
// whole number of input's records.
bool loadInput(const std::string &path, const InputFile &input, std::vector<double> &target,
               std::vector<NumberSource> &sources);
