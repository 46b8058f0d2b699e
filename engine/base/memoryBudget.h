// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/messageSink.h"

#include <cstddef>
#include <optional>
#include <string>

// How much memory a run may give the dictionary. When Database.txt would not
// fit, the run streams it in blocks that do (run/searchChoice.h).

// A size as RELAXOGRAM_MEMORY takes it: a whole number of bytes, or one with
// the suffix K, M, G or T (powers of 1024, either case, an optional B after
// it): "512M", "2G", "1073741824". Nothing for any other text or for 0.
std::optional<std::size_t> parseMemorySize(const std::string &text);

// The memory this process can still get: the least of the system's
// MemAvailable, the cgroup's limit minus its usage (v2 memory.max and
// memory.current, or v1 limit_in_bytes and usage_in_bytes), and the address
// space and data segment limits (RLIMIT_AS, RLIMIT_DATA) minus what the
// process already uses of them, where they are set.
std::size_t availableMemory();

// RELAXOGRAM_MEMORY when it is a size, else half of availableMemory(). Any
// other value of the variable is named in one warning on the standard error
// of messages, with the default used instead. Read at each call.
std::size_t memoryBudget(MessageSink &messages = consoleMessages());

// "512 MB" and the like, for messages.
std::string memoryText(std::size_t bytes);

// Under a limit of the address space (ulimit -v), keeps every thread on the
// allocator's main arena: glibc reserves 64 MB of address space for each
// further arena, so a few threads allocating at once could use up a limit
// that the data itself fits. Called once at start, before any thread.
void keepAllocatorWithinAddressLimit();
