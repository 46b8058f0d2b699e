// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <string>

// Reads line with parseLine and with the reference reader and aborts, printing
// both, when they differ in a number (bit for bit), in where the line is cut
// or in why.
void compareLine(const std::string &line);
