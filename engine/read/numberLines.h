// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>
#include <string>

// Where numbers stand in a data file, found by reading it again line by line
// with the reader's line rule. For messages only: it reads the whole file, so
// it runs only once a run has been refused.

// The line (counted from 1) that holds the number at index (counted from 0),
// or 0 when the file cannot be read or holds fewer numbers now.
std::size_t lineOfNumber(const std::string &path, std::size_t index);

// The first line that a bad token cut short inside a record of recordSize
// numbers, or 0. Trailing words after a whole record do not count.
std::size_t firstLineCutInsideRecord(const std::string &path, std::size_t recordSize);
