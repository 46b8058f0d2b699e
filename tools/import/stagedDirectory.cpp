// SPDX-License-Identifier: MPL-2.0
#include "import/stagedDirectory.h"

#include "import/stagingCleanup.h"
#include "toolkit/inputFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds a directory under a temporary name beside its target and renames it into place once it is
// complete. prepare() must succeed before files are staged and commit() is called; without a
// successful commit() the destructor removes what was staged. Meanwhile the path is also armed
// with stagingCleanup, whose process-wide state holds one staging directory at a time.
std::string because() { return std::strerror(errno); }

bool isEmptyDirectory(const QString &path)
{
    // Hidden and system entries count too, so a directory with nothing but dot files or broken
    // links is not taken for empty.
    return QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

}  // namespace

// "out/" names the directory out, not a place inside it.
StagedDirectory::StagedDirectory(QString target) : target_(QDir::cleanPath(target)) {}

StagedDirectory::~StagedDirectory()
{
    // path_ is set only once the directory exists, so a prepare() that failed earlier removes
    // nothing. The cleanup is disarmed after the removal, so that a signal in between still
    // finishes it.
    if (!path_.empty() && !committed_) {
        removeDirectoryTree(AT_FDCWD, path_.c_str(), kStagingDepth);
        disarmStagingCleanup();
    }
    if (marker_ >= 0)
        ::close(marker_);
    if (fd_ >= 0)
        ::close(fd_);
}

bool StagedDirectory::prepare(std::string &error, const std::function<void(const std::string &)> &removed)
{
    const QByteArray target = QFile::encodeName(target_);
    struct stat info {};
    if (::lstat(target.constData(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            error = target_.toStdString() + " is a symbolic link, which is not followed: give a new directory "
                                            "or an empty one";
            return false;
        }
        if (!S_ISDIR(info.st_mode) || !isEmptyDirectory(target_)) {
            error = target_.toStdString() + " already exists and is not an empty directory; give a new one";
            return false;
        }
    }
    const QFileInfo where(target_);
    // rename() cannot move a directory across file systems, so the staging directory is made in
    // the target's own parent.
    const QString parent = where.absolutePath();
    if (!QDir().mkpath(parent)) {
        error = "cannot create the directory " + parent.toStdString();
        return false;
    }
    removeStaleStagingDirectories(QFile::encodeName(parent).toStdString(), removed);

    // /data/brain is staged as /data/.brain.importing- plus six characters that mkdtemp() fills
    // in, the form that removeStaleStagingDirectories looks for.
    QByteArray name = QFile::encodeName(parent + "/." + where.fileName() + ".importing-XXXXXX");
    // No signal between the directory's making and the cleanup's arming.
    sigset_t block, saved;
    sigemptyset(&block);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&block, s);
    ::pthread_sigmask(SIG_BLOCK, &block, &saved);
    const bool made = ::mkdtemp(name.data()) != nullptr;
    // Kept at once, because restoring the signal mask and building the message may change errno.
    const int madeErrno = errno;
    if (made) {
        path_ = name.toStdString();
        armStagingCleanup(path_);
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (!made) {
        error = "cannot write in " + parent.toStdString() + ": " + std::strerror(madeErrno);
        return false;
    }
    fd_ = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The marker is locked before it takes its name, so that no other import
    // ever sees it unlocked while this one lives.
    const std::string partialMarker = std::string(kStagingMarker) + ".new";
    if (fd_ >= 0)
        marker_ = ::openat(fd_, partialMarker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const std::size_t length = std::strlen(kStagingMarkerText);
    // The steps run left to right: lock, write, rename, so the marker's final name appears only
    // with its whole text in place. A failed open of the directory leaves marker_ at -1 and ends
    // here too.
    if (marker_ < 0 || ::flock(marker_, LOCK_EX) != 0 || ::write(marker_, kStagingMarkerText, length) != ssize_t(length) ||
        ::renameat(fd_, partialMarker.c_str(), fd_, kStagingMarker) != 0) {
        error = "cannot write in " + path_ + ": " + because();
        return false;
    }
    return true;
}

bool StagedDirectory::commit(std::string &error)
{
    ::unlinkat(fd_, kStagingMarker, 0);
    const QByteArray target = QFile::encodeName(target_);
    stagingCommitting();
    // rmdir() removes only an empty directory, so files put there since prepare() make the commit
    // fail instead of being lost.
    if (QFileInfo(target_).isDir() && ::rmdir(target.constData()) != 0) {
        error = "cannot replace the empty directory " + target_.toStdString() + ": " + because();
        return false;
    }
    // A staging directory is private; the data directory gets the usual
    // permissions of a new directory.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0777 & ~mask);
    if (std::rename(path_.c_str(), target.constData()) != 0) {
        error = "cannot move the data directory into place at " + target_.toStdString() + ": " + because();
        return false;
    }
    // Set only after the rename, so that after an earlier failure the destructor still removes the
    // staging directory.
    committed_ = true;
    disarmStagingCleanup();
    return true;
}
