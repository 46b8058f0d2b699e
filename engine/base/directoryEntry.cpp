// SPDX-License-Identifier: MPL-2.0
#include "base/directoryEntry.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

// Opens directories and their files by descriptor, and splits path strings without touching the
// file system. openEntry is the strict way in: it checks the name, adds O_NOFOLLOW and hands over
// to openAt.
FileDescriptor openDirectory(const std::string &path)
{
    return FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

int openEntry(int directory, const std::string &name, int flags, mode_t mode)
{
    // O_NOFOLLOW guards only the last component, so a link before a slash would still be followed.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    return openAt(directory, name, flags | O_NOFOLLOW, mode);
}

int openAt(int directory, const std::string &name, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::openat(directory, name.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

std::string entryProblem(int error)
{
    return error == ELOOP ? "it is a symbolic link, which is never followed" : std::strerror(error);
}

std::string directoryOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // For "/a" substr(0, 0) would give "", hence the "/".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string entryNameOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
