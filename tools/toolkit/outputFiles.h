// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>
#include <string>

// Writing what a tool makes. A file that is replaced whole is written to a
// new file of its own beside it (NAME.partial, made afresh: an earlier one,
// or a link of that name, is removed first and never written through) and
// renamed into place once complete. A symbolic link or a hard link at NAME is
// thereby replaced, never written through, and a failed write leaves the
// earlier file as it was. Directories inside an output directory are opened
// through its descriptor and never through a symbolic link.

// Opens (with create, making it and its parents first) the directory at
// path, a path the user gave. The descriptor, or -1 with error set.
int openOutputDirectory(const std::string &path, bool create, std::string &error);

// Opens the directory that holds the file at path (a path the user gave) and
// sets name to the file's name in it; -1 with errno set when it cannot.
int openParentDirectory(const std::string &path, std::string &name);

// Makes (when missing) and opens the directory name inside parent; a
// symbolic link of that name is refused. shownPath names it in error.
int openOutputSubdirectory(int parent, const std::string &name, const std::string &shownPath, std::string &error);

// A file of directory being written under NAME.partial and renamed to NAME
// by commit(); until then the destructor removes it.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    // Makes NAME.partial afresh in directory; false with error naming
    // shownPath (the file's path for messages).
    bool open(int directory, const std::string &name, const std::string &shownPath, std::string &error);
    int descriptor() const { return fd_; }
    // Writes all of data; false with error and errno's text on failure.
    bool write(const char *data, std::size_t size, std::string &error);
    // Closes the file and renames it to NAME.
    bool commit(std::string &error);

private:
    int directory_ = -1;
    int fd_ = -1;
    std::string name_, partial_, shownPath_;
};

// Replaces name in directory with data, as ReplacingFile does.
bool replaceFileWhole(int directory, const std::string &name, const std::string &shownPath, const char *data,
                      std::size_t size, std::string &error);
inline bool replaceFileWhole(int directory, const std::string &name, const std::string &shownPath,
                             const std::string &data, std::string &error)
{
    return replaceFileWhole(directory, name, shownPath, data.data(), data.size(), error);
}
