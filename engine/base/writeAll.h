// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>

// Writes all of [data, data + size) to fd, going on after a partial write
// and after EINTR. True when all was written; otherwise false, with error
// the failed write's errno, or 0 when a write took no byte.
bool writeAll(int fd, const char *data, std::size_t size, int &error);
