// SPDX-License-Identifier: MPL-2.0
#include "base/entryText.h"

#include "base/directoryEntry.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The shift rounds down to whole megabytes: 1572864 gives "1 MB", 1000 gives "1000 bytes".
std::string sizeText(std::size_t bytes)
{
    return bytes >= (std::size_t(1) << 20) ? std::to_string(bytes >> 20) + " MB"
                                           : std::to_string(bytes) + " bytes";
}

}  // namespace

EntryText readEntryText(int directory, const std::string &name, std::size_t limit)
{
    EntryText entry;
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only ENOENT means absent; after another failure, such as EACCES, the name counts as
        // present but unread.
        entry.present = errno != ENOENT;
        entry.problem = std::strerror(errno);
        return entry;
    }
    entry.present = true;
    // Without blocking: a pipe planted under the name is refused, not waited on.
    const FileDescriptor file(openEntry(directory, name, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        entry.problem = entryProblem(errno);
        return entry;
    }
    // The name may have been replaced since fstatat, so type and size are taken again from the
    // open descriptor.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        entry.problem = "it is not a regular file";
        return entry;
    }
    const auto tooLarge = [&] {
        entry.text.clear();
        entry.problem = "it is larger than " + sizeText(limit) + ", more than any file of its kind holds";
        return entry;
    };
    // Refuses by the reported size before reading anything; the check after the read covers a file
    // whose size changed.
    if (std::size_t(info.st_size) > limit)
        return tooLarge();
    if (!readAtMost(file.get(), limit, entry.text)) {
        entry.text.clear();
        entry.problem = std::strerror(errno);
        return entry;
    }
    if (entry.text.size() > limit)
        return tooLarge();  // it grew while it was read
    entry.read = true;
    return entry;
}

bool readAtMost(int fd, std::size_t limit, std::string &text)
{
    char buffer[1 << 16];
    // At exactly limit bytes it reads once more, to tell a file that ends there from a longer one.
    // A read adds up to 65536 bytes, so text can pass limit by that much.
    while (text.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buffer, std::size_t(n));
    }
    return true;
}
