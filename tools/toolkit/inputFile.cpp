// SPDX-License-Identifier: MPL-2.0
#include "toolkit/inputFile.h"

#include "base/directoryEntry.h"
#include "base/fileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Every input is judged by the descriptor that was opened, not by its name, so what was checked is
// also what gets read. openInputFile opens first and then asks fstat about that same descriptor.
// readInputNumbers passes the checked descriptor on to the number reader as a path, while
// readInputText reads from a descriptor its caller opened and still has to close. Failure shows in
// the return value or report, with the reason left in error.
const char *fileTypeText(unsigned mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a named pipe";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    default: return "not a regular file";
    }
}

bool isSymbolicLink(int directory, const std::string &name)
{
    struct stat info {};
    return ::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

int openInputFile(int directory, const std::string &name, const std::string &shownPath, bool followLinks,
                  std::string &error)
{
    // O_NOCTTY keeps a terminal opened by mistake from becoming the controlling terminal before
    // the type check turns it down.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    const int fd = followLinks ? openAt(directory, name, flags) : openEntry(directory, name, flags);
    if (fd < 0) {
        // ELOOP can also come from a chain of links elsewhere, so the name itself is looked at
        // before a link is blamed.
        if (!followLinks && errno == ELOOP && isSymbolicLink(directory, name))
            error = shownPath + " is a symbolic link, which is not followed: the files of a data directory "
                                "must be regular files inside it";
        else
            error = "cannot read " + shownPath + ": " + std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // The message is built before close, which may overwrite errno.
        error = "cannot read " + shownPath + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        error = shownPath + " is " + fileTypeText(info.st_mode) + ", not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

NumberFileReport readInputNumbers(int directory, const std::string &name, const std::string &shownPath,
                                  NumberSequence &target, std::string &error, ReaderOptions options)
{
    // file must stay open until readNumberFile returns, because the path below names this
    // descriptor by its number.
    const FileDescriptor file(openInputFile(directory, name, shownPath, false, error));
    if (file.get() < 0)
        return NumberFileReport{};
    NumberFileReport report = readNumberFile("/proc/self/fd/" + std::to_string(file.get()), target, options);
    if (!report.opened)
        error = "cannot read " + shownPath + (report.error.empty() ? "" : ": " + report.error);
    return report;
}

bool readInputText(int fd, std::size_t limit, const std::string &shownPath, QByteArray &text, std::string &error)
{
    const auto tooLarge = [&] {
        error = shownPath + " is larger than " + std::to_string(limit >> 20) + " MB: no input of its kind is that large";
        return false;
    };
    struct stat info {};
    if (::fstat(fd, &info) == 0 && std::size_t(info.st_size) > limit)
        return tooLarge();
    QByteArray read;
    std::size_t used = 0;
    // One byte beyond the limit tells a file that grew while it was read.
    read.resize(int(std::min<std::size_t>(limit + 1, std::size_t(info.st_size) + 1)));
    for (;;) {
        // The buffer starts one byte larger than the reported size: for 100 bytes it holds 101, so
        // the next read returns 0 and nothing grows. A file reporting size 0 starts at 1 byte and
        // doubles. The buffer is never full at this point with used at 0, so read is never asked
        // for zero bytes, which would look like the end.
        if (used == std::size_t(read.size())) {
            if (used > limit)
                return tooLarge();
            read.resize(int(std::min<std::size_t>(limit + 1, 2 * used)));
        }
        const ssize_t got = ::read(fd, read.data() + used, std::size_t(read.size()) - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "cannot read " + shownPath + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0)
            break;
        used += std::size_t(got);
    }
    if (used > limit)
        return tooLarge();
    // text is assigned only here, so a failed read leaves the caller's value as it was.
    read.resize(int(used));
    text = read;
    return true;
}
