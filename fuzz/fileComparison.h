// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <string>

// Reads text as a whole file with the engine's block-parallel reader, with
// block and chunk sizes and a thread count that the text itself picks, and
// line by line with the reference reader; aborts, printing both, when they
// differ in a number (bit for bit), in the count of lines or of cut lines, or
// in where a cut is reported.
void compareFile(const std::string &text);
