// SPDX-License-Identifier: MPL-2.0
#include "base/writeAll.h"

#include <cerrno>
#include <unistd.h>

// Offers write what remains until nothing does; a size of zero succeeds without a call, and error
// is set only on failure.
bool writeAll(int fd, const char *data, std::size_t size, int &error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}
