// SPDX-License-Identifier: MPL-2.0
#include "toolkit/outputFiles.h"

#include "base/directoryEntry.h"
#include "base/writeAll.h"
#include "toolkit/inputFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads errno at the moment of the call, so it must come before any other call that could change
// it.
std::string because() { return std::strerror(errno); }

}  // namespace

int openOutputDirectory(const std::string &path, bool create, std::string &error)
{
    if (create && !QDir().mkpath(QFile::decodeName(path.c_str()))) {
        // mkpath returns only false, so stat looks for the one cause that can be named: something
        // other than a directory at the path.
        struct stat info {};
        error = "cannot create the directory " + path +
                (::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)
                     ? std::string(": it is ") + fileTypeText(info.st_mode)
                     : std::string());
        return -1;
    }
    // release hands the descriptor to the caller, who must close it.
    const int fd = openDirectory(path).release();
    if (fd < 0)
        error = "cannot open the directory " + path + ": " + because();
    return fd;
}

int openParentDirectory(const std::string &path, std::string &name)
{
    // name is set even when the directory cannot be opened.
    name = entryNameOf(path);
    return openDirectory(directoryOf(path)).release();
}

int openOutputSubdirectory(int parent, const std::string &name, const std::string &shownPath, std::string &error)
{
    // An existing entry is accepted here whatever its type; the open below then settles whether it
    // is a directory.
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
        error = "cannot create the directory " + shownPath + ": " + because();
        return -1;
    }
    const int fd = openEntry(parent, name, O_RDONLY | O_DIRECTORY);
    if (fd >= 0)
        return fd;
    // The entry is examined without following links, so a link is reported as a link and not as
    // its target.
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
        error = shownPath + " is " + fileTypeText(info.st_mode) + ", not a directory" +
                (S_ISLNK(info.st_mode) ? " (a link is not followed: remove it and the directory is made anew)" : "");
    else
        error = "cannot open the directory " + shownPath + ": " + because();
    return -1;
}

ReplacingFile::~ReplacingFile()
{
    // An open descriptor here means commit was never reached, so the unfinished partial file is
    // removed and the file under the final name stays untouched.
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlinkat(directory_, partial_.c_str(), 0);
    }
}

bool ReplacingFile::open(int directory, const std::string &name, const std::string &shownPath, std::string &error)
{
    // The directory descriptor is borrowed: it must stay open until commit or the destructor is
    // done, as both use it to find the partial file.
    directory_ = directory;
    name_ = name;
    // The partial file lies in the same directory as the final one, so the rename in commit stays
    // within one directory.
    partial_ = name + ".partial";
    shownPath_ = shownPath;
    // A partial file of an earlier run, or a link planted under its name, goes
    // first; O_EXCL then makes sure that the file written is the new one.
    if (::unlinkat(directory, partial_.c_str(), 0) != 0 && errno != ENOENT) {
        error = "cannot remove " + shownPath + ".partial: " + because();
        return false;
    }
    fd_ = openEntry(directory, partial_, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd_ < 0) {
        error = "cannot create " + shownPath + ".partial: " + because();
        return false;
    }
    return true;
}

bool ReplacingFile::write(const char *data, std::size_t size, std::string &error)
{
    int failed = 0;
    // May be called repeatedly, each call continuing where the last ended. After a failure the
    // partial file remains until the destructor removes it.
    if (writeAll(fd_, data, size, failed))
        return true;
    error = "cannot write " + shownPath_ + ": " + (failed != 0 ? std::strerror(failed) : "nothing was written");
    return false;
}

bool ReplacingFile::commit(std::string &error)
{
    const int fd = fd_;
    // Cleared before close so that the destructor cannot close the same number again, which might
    // by then belong to another file.
    fd_ = -1;
    // Some file systems report a failed write only at close, so the result is checked before the
    // rename; otherwise an incomplete file could replace a good one.
    if (::close(fd) != 0) {
        error = "cannot write " + shownPath_ + ": " + because();
        ::unlinkat(directory_, partial_.c_str(), 0);
        return false;
    }
    // The rename swaps the file in one step: whoever opens the name gets the old content or the
    // new, never a mixture.
    if (::renameat(directory_, partial_.c_str(), directory_, name_.c_str()) != 0) {
        error = "cannot rename " + shownPath_ + ".partial to " + shownPath_ + ": " + because();
        ::unlinkat(directory_, partial_.c_str(), 0);
        return false;
    }
    return true;
}

bool replaceFileWhole(int directory, const std::string &name, const std::string &shownPath, const char *data,
                      std::size_t size, std::string &error)
{
    ReplacingFile file;
    // The chain stops at the first failure, whose reason stays in error, and the destructor of
    // file then clears up whatever was left open.
    return file.open(directory, name, shownPath, error) && file.write(data, size, error) && file.commit(error);
}
