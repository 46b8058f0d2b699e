#pragma once

#include <string>
#include <sys/types.h>

// One map file opened for appending. The text of a run goes out in one append
// at the end; a failed append truncates the file back to where it stood, so a
// map never keeps part of a run.
class MapFile {
public:
    explicit MapFile(std::string path);
    ~MapFile();
    MapFile(const MapFile &) = delete;
    MapFile &operator=(const MapFile &) = delete;

    bool isOpen() const { return fd_ >= 0; }
    const std::string &path() const { return path_; }
    const std::string &error() const { return error_; }

    // Writes text at the end of the file; false, with error() set, on failure.
    bool append(const std::string &text);
    // Closes the file; false when the close reports an error.
    bool close();

private:
    std::string path_;
    std::string error_;
    int fd_ = -1;
    off_t sizeAtOpen_ = 0;
    bool truncatable_ = false;  // a regular file whose size at opening is known
};
