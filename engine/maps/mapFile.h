#pragma once

#include <string>
#include <sys/types.h>

// One map file opened for appending. The text of a run goes out in one append
// at the end; a failed append truncates the file back to its size just before
// it, so a map never keeps part of a run.
class MapFile {
public:
    // Opens without waiting: a named pipe that nobody reads is a map that
    // cannot be opened, not a run that hangs.
    explicit MapFile(std::string path);
    ~MapFile();
    MapFile(const MapFile &) = delete;
    MapFile &operator=(const MapFile &) = delete;

    bool isOpen() const { return fd_ >= 0; }
    const std::string &path() const { return path_; }
    const std::string &error() const { return error_; }

    // Takes the size that a failed append goes back to. True for a regular
    // file, which alone can be cut back and rolled back.
    bool noteSize();
    bool isRegular() const { return regular_; }
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }
    long long birth() const { return birth_; }
    off_t sizeBefore() const { return sizeBefore_; }
    // A failed append that could not be cut back: the file may end in a partial row.
    bool leftPartial() const { return leftPartial_; }

    // Writes text at the end of the file; false, with error() set, on failure.
    bool append(const std::string &text);
    // Flushes a regular file to disk; false, with error() set, on failure.
    bool sync();
    // Closes the file; false when the close reports an error.
    bool close();

private:
    std::string path_;
    std::string error_;
    int fd_ = -1;
    bool regular_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    long long birth_ = 0;
    off_t sizeBefore_ = 0;
    bool leftPartial_ = false;
};
