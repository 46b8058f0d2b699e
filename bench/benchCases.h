// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The data sets the benchmark times the program on, in the layout of the
// input files: 16 numbers per dictionary entry, 13 per pixel record.
struct BenchCase {
    std::string name;
    std::string description;
    std::vector<double> dictionary;
    std::vector<double> pixels;  // side x side records, row by row
    std::size_t side = 0;
    bool fromFiles = false;      // a Bloch-simulated case, whose reading is timed too
};

// The names makeBenchCase knows, for messages.
const std::vector<std::string> &benchCaseNames();
bool isBenchCase(const std::string &name);

// side 0 takes the case's own image size.
BenchCase makeBenchCase(const std::string &name, std::size_t side, double snr);
