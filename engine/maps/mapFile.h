// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <string>
#include <sys/types.h>

// One map file opened for appending. The text of a run goes out in one append
// at the end; a run that cannot write every map cuts each one back to its
// size just before it, so a map never keeps part of a run.
//
// A map is an entry of its directory, reached through the directory's
// descriptor and never through a symbolic link (directoryEntry.h). It must be
// a regular file or a named pipe: a link, a device or a socket in its place
// is refused, not opened.
class MapFile {
public:
    // Opens the entry `name` of the open directory `directory`, creating a
    // missing file; path is how messages name it. Opens without waiting: a
    // named pipe that nobody reads is a map that cannot be opened, not a run
    // that hangs.
    MapFile(int directory, const std::string &name, std::string path);
    // The same for the map at path, in the directory that path names.
    explicit MapFile(std::string path);
    ~MapFile();
    MapFile(const MapFile &) = delete;
    MapFile &operator=(const MapFile &) = delete;

    bool isOpen() const { return fd_ >= 0; }
    const std::string &path() const { return path_; }
    const std::string &error() const { return error_; }

    // Takes the size that cutBack goes back to. True for a regular file,
    // which alone can be cut back and rolled back.
    bool noteSize();
    bool isRegular() const { return regular_; }
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }
    long long birth() const { return birth_; }
    off_t sizeBefore() const { return sizeBefore_; }

    // Writes text at the end of the file; false, with error() set, on failure.
    bool append(const std::string &text);
    // Flushes a regular file to disk; false, with error() set, on failure.
    bool sync();
    // Takes back whatever this run appended to a regular file, flushed to
    // disk; a pipe keeps what it was given. False, with error() set, when the
    // file could not be cut back.
    bool cutBack();
    // Closes the file; false when the close reports an error.
    bool close();

private:
    void open(int directory, const std::string &name);

    std::string path_;
    std::string error_;
    int fd_ = -1;
    bool regular_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    long long birth_ = 0;
    off_t sizeBefore_ = 0;
};
