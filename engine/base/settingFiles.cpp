// SPDX-License-Identifier: MPL-2.0
#include "base/settingFiles.h"

#include <fstream>
#include <map>
#include <mutex>

// Reads a file's first line, and remembers under a lock which unusable value was last reported for
// each variable.
std::string firstLineOf(const char *path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool firstTimeUnusable(const char *variable, const char *value)
{
    static std::mutex mutex;
    static std::map<std::string, std::string> named;  // by variable, the value named last
    const std::lock_guard<std::mutex> guard(mutex);
    const auto [it, added] = named.try_emplace(variable, value);
    // Only the last value is kept: A, A, B, A gives true, false, true, true.
    if (!added && it->second == value)
        return false;
    it->second = value;
    return true;
}
