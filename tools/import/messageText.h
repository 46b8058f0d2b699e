// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>
#include <string>

// The pieces the import's messages are made of, so that every message counts
// and names things the same way.

// A number in at most six significant digits: "0.0025", "15", "1.5e+06".
std::string numberText(double value);

// A count with its noun, singular for one: "1 volume", "20 volumes".
std::string countText(std::size_t count, const char *singular, const char *plural);

// Samples first to last, counted from 1: "sample 3", "samples 4-11".
std::string sampleRange(std::size_t first, std::size_t last);
