#pragma once

#include "bssfp.h"

#include <string>

// Appends value in the shortest form that reads back to the same double.
void appendRoundTrip(std::string &text, double value);

// One dictionary line: the eleven samples, then T1, T2, rozptyl,
// off-resonance and M0, separated by blanks.
void appendDictionaryLine(std::string &text, const Curve &curve, const Tissue &tissue);

// One pixel line: the eleven samples, the row and the column.
void appendPixelLine(std::string &text, const Curve &curve, int row, int column);
