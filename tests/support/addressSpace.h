// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>
#include <fstream>
#include <unistd.h>

// The process's address space in use, in bytes, for the tests that hold
// a run within a limit on it.
inline std::size_t addressSpaceInUse()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * std::size_t(::sysconf(_SC_PAGESIZE));
}
