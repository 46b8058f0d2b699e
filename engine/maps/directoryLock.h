// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/fileDescriptor.h"
#include "base/messageSink.h"

#include <atomic>
#include <memory>
#include <string>
#include <sys/types.h>

// One writer per data directory: an exclusive lock (flock) on the file
// ".relaxogram-lock" beside the maps. The kernel lets it go when the holder
// ends in any way, a SIGKILL included, so a lock is never left behind. The
// lock keeps the directory open: the holder reaches the journal and the
// maps through it (directoryEntry.h).
class DirectoryLock {
public:
    // Takes the lock of directory. While another process holds it: with
    // wait, says once on the standard error of messages that this run waits,
    // and waits until it is free, a requested interruption (interruption.h)
    // or *cancel ends the wait; without wait, returns at once without the lock.
    DirectoryLock(const std::string &directory, bool wait, const std::atomic<bool> *cancel = nullptr,
                  MessageSink &messages = consoleMessages());
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock &) = delete;
    DirectoryLock &operator=(const DirectoryLock &) = delete;

    bool held() const { return fd_ >= 0; }
    // Why the lock is not held: the lock file cannot be made, or the wait was interrupted.
    const std::string &problem() const { return problem_; }
    bool interrupted() const { return interrupted_; }
    bool cancelled() const { return cancelled_; }
    bool busy() const { return busy_; }  // held elsewhere, and not waited for

    // The lock file's identity, so that two spellings of one directory share one lock.
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }
    // The directory's descriptor while the lock is held; it stays open as
    // long as one of its holders keeps it.
    const std::shared_ptr<const FileDescriptor> &directory() const { return directory_; }

    static std::string lockPath(const std::string &directory);

private:
    std::shared_ptr<const FileDescriptor> directory_;
    int fd_ = -1;
    std::string problem_;
    bool interrupted_ = false;
    bool cancelled_ = false;
    bool busy_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};
