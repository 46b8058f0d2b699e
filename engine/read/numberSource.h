// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The numbers that one file added to one of the engine's sequences, so that a
// refusal can name the file and the line where the data go wrong.
struct NumberSource {
    std::string path;
    std::size_t first = 0;  // index of its first number in the sequence
    std::size_t count = 0;  // how many it added
};

// The source that holds the number at index of the sequence, or null.
inline const NumberSource *sourceOf(const std::vector<NumberSource> &sources, std::size_t index)
{
    for (const NumberSource &s : sources)
        if (index >= s.first && index - s.first < s.count)
            return &s;
    return nullptr;
}
