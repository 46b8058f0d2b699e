// SPDX-License-Identifier: MPL-2.0
#include "import/messageText.h"

#include <cstdio>

// Formats numbers, counts and sample ranges for messages, each from its arguments alone.
std::string numberText(double value)
{
    // Ample: the longest results, such as -1.23457e-300, have 13 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Zero takes the plural: "0 voxels".
std::string countText(std::size_t count, const char *singular, const char *plural)
{
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

std::string sampleRange(std::size_t first, std::size_t last)
{
    return first == last ? "sample " + std::to_string(first) : "samples " + std::to_string(first) + "-" +
                                                                   std::to_string(last);
}
