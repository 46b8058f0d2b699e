/*
 * Builds a data directory under a temporary name and gives it its final name in one step. The
 * order is prepare, then filePath for each file that the free functions write, then commit. If
 * commit is not reached or fails, the staging directory goes with the StagedDirectory object.
 */
#include "dataDirectoryWriter.h"

#include "bssfp.h"
#include "recordText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// "out/" names the directory out, not a place inside it.
StagedDirectory::StagedDirectory(QString target) : target_(QDir::cleanPath(target)) {}

bool StagedDirectory::prepare(std::string &error)
{
    const QFileInfo info(target_);
    // Hidden entries count too, so a directory that only looks empty is refused, as is a plain
    // file of that name.
    if (info.exists() && !(info.isDir() && QDir(target_).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))) {
        error = target_.toStdString() + " already exists and is not an empty directory; give a new one";
        return false;
    }
    const QString parent = info.absolutePath();
    if (!QDir().mkpath(parent)) {
        error = "cannot create the directory " + parent.toStdString();
        return false;
    }
    // For the target /data/run1 this gives a name like /data/.run1.importing-XXXXXX with the X's
    // replaced. It shares the target's parent because rename cannot move a directory to another
    // file system.
    staging_ = std::make_unique<QTemporaryDir>(parent + "/." + info.fileName() + ".importing-XXXXXX");
    if (!staging_->isValid()) {
        error = "cannot write in " + parent.toStdString() + ": " + staging_->errorString().toStdString();
        return false;
    }
    return true;
}

// Needs a successful prepare first, since staging_ is null until then; the same holds for commit.
QString StagedDirectory::filePath(const QString &name) const { return staging_->filePath(name); }

bool StagedDirectory::commit(std::string &error)
{
    // rmdir deletes only an empty directory, so files that appeared there since prepare stop the
    // commit instead of being lost.
    if (QFileInfo(target_).isDir() && !QDir().rmdir(target_)) {
        error = "cannot replace the empty directory " + target_.toStdString();
        return false;
    }
    // A temporary directory is private; the data directory gets the usual
    // permissions of a new directory.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(QFile::encodeName(staging_->path()).constData(), 0777 & ~mask);
    if (std::rename(QFile::encodeName(staging_->path()).constData(), QFile::encodeName(target_).constData()) != 0) {
        error = "cannot move the data directory into place at " + target_.toStdString() + ": " + std::strerror(errno);
        return false;
    }
    // The staging path is gone after the rename, so the destructor has nothing left to remove.
    staging_->setAutoRemove(false);
    return true;
}

bool writeTextFile(const QString &path, const std::string &text, std::string &error)
{
    QFile file(path);
    // QFile buffers its output, so a full disk may show only at the flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !file.flush()) {
        error = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}

bool writePixelFile(const QString &path, const SampleStack &stack, const VoxelMask &mask, double scale,
                    std::string &error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    const int nx = stack.grid.dims[0], ny = stack.grid.dims[1], nz = stack.grid.dims[2];
    std::string text;
    // Counts along with i, j and k: on a grid 4 wide and 3 high, i = 1, j = 2, k = 1 is voxel 21,
    // written with row 1 * 3 + 2 = 5 and column 1.
    std::size_t voxel = 0;
    Curve curve;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i, ++voxel) {
                for (int s = 0; s < kSampleCount; ++s)
                    curve[s] = mask[voxel] ? stack.at(s, voxel) * scale : 0.0;
                appendPixelLine(text, curve, k * ny + j, i);
            }
            // Text is gathered to just over 1 MiB before a write, tested after each image row; the
            // last row of the last slice forces out the rest.
            if (text.size() > (1u << 20) || (k == nz - 1 && j == ny - 1)) {
                if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
                    error = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
                    return false;
                }
                text.clear();
            }
        }
    if (!file.flush()) {
        error = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}

bool placeDictionary(const QString &dictionary, const QString &path, std::string &how, std::string &error)
{
    // A link shares the file's contents, so editing either name in place changes both. If path
    // already exists, the link fails and so does the copy, which does not overwrite.
    if (::link(QFile::encodeName(dictionary).constData(), QFile::encodeName(path).constData()) == 0) {
        how = "linked";
        return true;
    }
    if (!QFile::copy(dictionary, path)) {
        error = "--dictionary: cannot link or copy " + dictionary.toStdString() + " to " + path.toStdString();
        return false;
    }
    how = "copied";
    return true;
}
