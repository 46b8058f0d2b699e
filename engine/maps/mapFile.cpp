/*
 * Appends a run's text to one map file and undoes a partial write where the file allows it. The
 * constructor opens the file, noteSize records the length to go back to, append writes, and sync
 * and close report late errors. noteSize has to come before append: until then regular_ is false
 * and a failed append cuts nothing back.
 */
#include "mapFile.h"

#include "mapJournal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

MapFile::MapFile(std::string path) : path_(std::move(path))
{
    // With O_NONBLOCK, opening a named pipe that has no reader fails at once with ENXIO instead of
    // blocking. O_APPEND puts each write at the current end of the file.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd_ < 0) {
        error_ = errno == ENXIO ? "it is a named pipe that nobody reads" : std::strerror(errno);
        return;
    }
    // Once open, writes wait as usual: a pipe with a reader gets every row.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

MapFile::~MapFile() { close(); }

bool MapFile::noteSize()
{
    struct stat info {};
    // The tests run in this order because info holds valid data only after fstat succeeds.
    regular_ = fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
    if (regular_) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
        birth_ = birthTime(fd_);
        sizeBefore_ = info.st_size;
    }
    return regular_;
}

bool MapFile::append(const std::string &text)
{
    if (fd_ < 0)
        return false;
    const char *p = text.data();
    std::size_t left = text.size();
    // write may accept only part of the text, so the loop advances by what was taken. An
    // interrupted call is repeated with the same remainder.
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = n < 0 ? std::strerror(errno) : "nothing could be written";
            // Take back whatever part of the text did reach the file. Only a
            // regular file can be cut back; a device or a pipe keeps what it
            // was given.
            struct stat info {};
            // The file is cut only if it grew past the noted size. leftPartial_ is set when the
            // cut itself fails, which tells the caller that the file may hold part of the text.
            if (regular_ && ::fstat(fd_, &info) == 0 && info.st_size > sizeBefore_
                && ::ftruncate(fd_, sizeBefore_) != 0) {
                leftPartial_ = true;
                error_ += std::string("; it could not be cut back to its size before the run (")
                          + std::strerror(errno) + "), so it may end in a partial row";
            }
            return false;
        }
        p += n;
        left -= std::size_t(n);
    }
    return true;
}

bool MapFile::sync()
{
    // A file that is closed or not regular counts as success, since there is nothing here to
    // flush.
    if (fd_ < 0 || !regular_ || ::fsync(fd_) == 0)
        return true;
    error_ = std::string("it could not be flushed to disk (") + std::strerror(errno) + ")";
    return false;
}

bool MapFile::close()
{
    // A repeated close does no harm: it returns true unless an error was recorded, so a file that
    // failed to open reports false.
    if (fd_ < 0)
        return error_.empty();
    const int fd = fd_;
    // Cleared before the close, so that the destructor cannot close the same descriptor number
    // again after it has been reused. EINTR counts as closed, because on Linux the descriptor is
    // already released and a retry could hit another file.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        error_ = std::strerror(errno);
        return false;
    }
    return true;
}
