// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <string>

// What the thread policy and the memory budget read from the system and the
// environment, and how they complain about it.

// The first line of a file such as /sys/fs/cgroup/cpu.max; empty when it
// cannot be read.
std::string firstLineOf(const char *path);

// True when an environment variable's unusable value should be named now:
// the first time, and whenever the value differs from the one named last for
// that variable, however often the value is read and from whichever thread.
bool firstTimeUnusable(const char *variable, const char *value);
