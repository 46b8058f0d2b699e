// SPDX-License-Identifier: MPL-2.0
#include "maps/directoryLock.h"

#include "base/directoryEntry.h"
#include "base/interruption.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Opens the data directory, makes or opens the lock file in it, and tries an exclusive flock
// without blocking until it succeeds or there is a reason to give up. The constructor does all of
// this, and each early return leaves fd_ at -1 with a reason in problem_, so held() has to be
// asked before the maps are touched. On success the directory's descriptor goes into a shared
// pointer, which may outlive the lock itself.
std::string DirectoryLock::lockPath(const std::string &directory)
{
    return directory + "/.relaxogram-lock";
}

DirectoryLock::DirectoryLock(const std::string &directory, bool wait, const std::atomic<bool> *cancel,
                             MessageSink &messages)
{
    const std::string path = lockPath(directory);
    FileDescriptor folder = openDirectory(directory);
    // Without waiting: a named pipe or a device in its place is no lock file.
    const int fd = folder.get() < 0 ? -1
                                    : openEntry(folder.get(), ".relaxogram-lock",
                                                O_RDWR | O_CREAT | O_NONBLOCK, 0666);
    // A directory that could not be opened ends here too: fd is then -1 and errno still holds that
    // failure.
    if (fd < 0) {
        problem_ = errno == ELOOP ? "the lock file " + path + " is a symbolic link, which is never followed"
                                  : "the lock file " + path + " cannot be made (" + std::strerror(errno)
                                        + "); the data directory must be writable";
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem_ = "the lock file " + path + " is not a regular file";
        ::close(fd);
        return;
    }
    // Taken before the lock is tried, so the identity is known even when the lock turns out to be
    // busy.
    device_ = info.st_dev;
    inode_ = info.st_ino;
    // Polled rather than blocking, so that Ctrl-C during the wait is seen.
    bool said = false;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means the lock is held elsewhere and EINTR that a signal came in; both go on
        // to the checks below and another try.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            problem_ = "the lock file " + path + " cannot be locked (" + std::strerror(errno) + ")";
            ::close(fd);
            return;
        }
        if (!wait) {
            busy_ = true;
            problem_ = "another run is writing the maps in " + directory;
            ::close(fd);
            return;
        }
        if (cancel && *cancel) {
            problem_ = "the run was cancelled while it waited for another run on " + directory;
            cancelled_ = true;
            ::close(fd);
            return;
        }
        if (interruptionSignal() != 0) {
            problem_ = std::string("the run was interrupted by ")
                       + interruptionSignalName(interruptionSignal())
                       + " while it waited for another run on " + directory;
            interrupted_ = true;
            ::close(fd);
            return;
        }
        if (!said) {
            messages.errLine("Waiting: another run is writing the maps in " + directory
                             + "; this run goes on when it has finished.");
            said = true;
        }
        // Also bounds how late a cancellation or a signal is noticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fd_ = fd;
    directory_ = std::make_shared<const FileDescriptor>(std::move(folder));
}

DirectoryLock::~DirectoryLock()
{
    if (fd_ >= 0)
        ::close(fd_);  // closing the only descriptor releases the lock
}
