// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// B1map.txt of a data directory (kB1Input): each pixel record's relative
// flip-angle scale B1 (1 nominal), one number per record of DicomData.txt in
// its order, separated by blanks, tabs or line ends (docs/formats.md).
// Numbers as in the other inputs, by the reader's own line rule (a byte order
// mark at the start and a CR before the LF are passed over); but where a bad
// token in the other inputs drops the rest of its line, here it refuses the
// file: a B1 map with a value missing would give every later pixel its
// neighbour's.

// Reads the values of text; false with error naming the line ("line 7: \"abc\"
// is not a number", "line 9: B1 0 is not above 0") when a token is not a
// number or a value is not a finite number above 0.
bool parseB1Map(const std::string &text, std::vector<double> &values, std::string &error);

// The most bytes a B1 map of `records` pixel records may take: a generous
// line per value (the writers' are some 20 bytes), and a megabyte more.
std::size_t largestB1Map(std::size_t records);
