// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "simulate/bssfp.h"

#include <initializer_list>
#include <string>
#include <vector>

// Appends value in the shortest form that reads back to the same double.
void appendRoundTrip(std::string &text, double value);

// One dictionary line: the eleven samples, then T1, T2, rozptyl,
// off-resonance and M0, separated by blanks.
void appendDictionaryLine(std::string &text, const Curve &curve, const Tissue &tissue);

// The same line with the parameters' text made beforehand, as
// appendParameters makes it: a dictionary writes each value once.
void appendDictionaryLine(std::string &text, const Curve &curve, const std::string &parameters);

// Each value preceded by a blank.
void appendParameters(std::string &text, std::initializer_list<double> values);

// B1map.txt's text: one value a line, each read back to the same double.
std::string b1MapText(const std::vector<double> &values);

// One pixel line: the eleven samples, the row and the column.
void appendPixelLine(std::string &text, const Curve &curve, int row, int column);
