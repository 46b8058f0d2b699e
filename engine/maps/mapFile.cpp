// SPDX-License-Identifier: MPL-2.0
#include "maps/mapFile.h"

#include "base/directoryEntry.h"
#include "base/writeAll.h"
#include "maps/mapJournal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why an entry of this kind is no map, or null for a regular file, a named
// pipe and a directory (whose open fails with its own reason).
const char *notAMap(mode_t mode)
{
    if (S_ISLNK(mode))
        return "it is a symbolic link, which is never followed";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a regular file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a regular file";
    return nullptr;
}

}  // namespace

MapFile::MapFile(int directory, const std::string &name, std::string path) : path_(std::move(path))
{
    open(directory, name);
}

// The directory's descriptor is needed only while the entry is opened; later calls work on fd_
// alone.
MapFile::MapFile(std::string path) : path_(std::move(path))
{
    const FileDescriptor directory = openDirectory(directoryOf(path_));
    if (directory.get() < 0) {
        error_ = std::strerror(errno);
        return;
    }
    open(directory.get(), entryNameOf(path_));
}

void MapFile::open(int directory, const std::string &name)
{
    // Looked at first, so that a device of this name is never opened.
    struct stat info {};
    // A failed look is no error yet: a missing file is created by the open below, and other
    // failures show up there with their reason.
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const char *why = notAMap(info.st_mode)) {
            error_ = why;
            return;
        }
    }
    // With O_APPEND each write lands at the current end of the file, so a write after cutBack
    // starts at the restored size.
    fd_ = openEntry(directory, name, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, 0666);
    if (fd_ < 0) {
        error_ = errno == ENXIO ? "it is a named pipe that nobody reads" : entryProblem(errno);
        return;
    }
    // Made meanwhile, it is still refused.
    const char *why = ::fstat(fd_, &info) == 0 ? notAMap(info.st_mode) : std::strerror(errno);
    if (why) {
        error_ = why;
        ::close(fd_);
        // Leaves isOpen() false and keeps the destructor from closing the descriptor a second
        // time.
        fd_ = -1;
        return;
    }
    // Once open, writes wait as usual: a pipe with a reader gets every row.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

MapFile::~MapFile() { close(); }

// Must run after the open and before the first append: until it has set regular_, sync and cutBack
// do nothing and report success.
bool MapFile::noteSize()
{
    struct stat info {};
    regular_ = fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
    if (regular_) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
        birth_ = birthTime(fd_);
        sizeBefore_ = info.st_size;
    }
    return regular_;
}

// A failure may come after part of the text was written; cutBack removes that part.
bool MapFile::append(const std::string &text)
{
    if (fd_ < 0)
        return false;
    int error = 0;
    if (writeAll(fd_, text.data(), text.size(), error))
        return true;
    error_ = error != 0 ? std::strerror(error) : "nothing could be written";
    return false;
}

bool MapFile::sync()
{
    // Pipes pass as flushed, since fsync does not work on them.
    if (fd_ < 0 || !regular_ || ::fsync(fd_) == 0)
        return true;
    error_ = std::string("it could not be flushed to disk (") + std::strerror(errno) + ")";
    return false;
}

bool MapFile::cutBack()
{
    if (fd_ < 0 || !regular_)
        return true;
    struct stat info {};
    // An untouched map needs neither truncation nor a flush.
    if (::fstat(fd_, &info) == 0 && info.st_size == sizeBefore_)
        return true;
    if (::ftruncate(fd_, sizeBefore_) == 0 && ::fsync(fd_) == 0)
        return true;
    const std::string why = std::strerror(errno);
    // Added to an earlier error rather than replacing it, so the reason the append failed stays
    // readable.
    error_ += (error_.empty() ? "" : "; ")
              + std::string("it could not be cut back to its size before the run (") + why
              + "), so it may end in a partial row";
    return false;
}

bool MapFile::close()
{
    // A map that never opened, or was closed before, reports success only if no error was
    // recorded.
    if (fd_ < 0)
        return error_.empty();
    const int fd = fd_;
    // Cleared before the close, so the destructor cannot close a number that may by then belong to
    // another file.
    fd_ = -1;
    // On Linux the descriptor is gone even after EINTR, so the close is not tried again.
    if (::close(fd) != 0 && errno != EINTR) {
        error_ = std::strerror(errno);
        return false;
    }
    return true;
}
