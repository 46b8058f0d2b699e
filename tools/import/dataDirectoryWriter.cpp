// SPDX-License-Identifier: MPL-2.0
#include "import/dataDirectoryWriter.h"

#include "base/fileDescriptor.h"
#include "simulate/bssfp.h"
#include "simulate/recordText.h"
#include "toolkit/outputFiles.h"

#include <QFile>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Checks scaled samples and writes the text, pixel and dictionary files of a data directory.
// unwritableSample looks at the same voxels with the same scale as writePixelFile, which makes no
// such check itself, so it belongs before the writing; an empty string means that every sample
// inside the mask stays finite. Text and pixel files go through the replacing writers of
// outputFiles.h. The dictionary is hard-linked where possible and copied through the same kind of
// writer otherwise.
std::string unwritableSample(const SampleStack &stack, const VoxelMask &mask, double scale)
{
    const int nx = stack.grid.dims[0], ny = stack.grid.dims[1];
    for (std::size_t voxel = 0; voxel < stack.grid.voxels(); ++voxel) {
        if (!mask[voxel])
            continue;
        for (int s = 0; s < kSampleCount; ++s) {
            const double value = stack.at(s, voxel);
            if (std::isfinite(value * scale))
                continue;
            const std::size_t i = voxel % std::size_t(nx), j = voxel / std::size_t(nx) % std::size_t(ny),
                              k = voxel / (std::size_t(nx) * std::size_t(ny));
            char text[64];
            std::snprintf(text, sizeof text, "%g", value);
            return "sample " + std::to_string(s + 1) + " of voxel (" + std::to_string(i) + ", " + std::to_string(j) +
                   ", " + std::to_string(k) + "), " + text + ", times the scale " + QString::number(scale).toStdString() +
                   " is beyond the largest number a data file holds; give a smaller --scale or leave the voxel out "
                   "with --mask";
        }
    }
    return {};
}

bool writeTextFile(int directory, const std::string &name, const std::string &shownPath, const std::string &text,
                   std::string &error)
{
    return replaceFileWhole(directory, name, shownPath, text, error);
}

bool writePixelFile(int directory, const std::string &name, const std::string &shownPath, const SampleStack &stack,
                    const VoxelMask &mask, double scale, std::string &error)
{
    ReplacingFile file;
    if (!file.open(directory, name, shownPath, error))
        return false;
    const int nx = stack.grid.dims[0], ny = stack.grid.dims[1], nz = stack.grid.dims[2];
    std::string text;
    std::size_t voxel = 0;
    Curve curve;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i, ++voxel) {
                for (int s = 0; s < kSampleCount; ++s)
                    curve[s] = mask[voxel] ? stack.at(s, voxel) * scale : 0.0;
                // Slices are stacked along the rows: with ny = 64, row 5 of slice 2 is written as
                // row 133.
                appendPixelLine(text, curve, k * ny + j, i);
            }
            // Text is gathered to about 1 MiB to save small writes, and the last row of the last
            // slice flushes what remains. The size is looked at once per row, so the buffer can
            // exceed the limit by up to a row.
            if (text.size() > (1u << 20) || (k == nz - 1 && j == ny - 1)) {
                if (!file.write(text.data(), text.size(), error))
                    return false;
                text.clear();
            }
        }
    // Reached only when every write succeeded; the error returns above leave without a commit.
    return file.commit(error);
}

namespace {

bool copyFile(const QString &from, int directory, const std::string &name, const std::string &shownPath,
              std::string &error)
{
    // The source is opened before the target, so an unreadable dictionary ends here with no
    // replacement begun.
    const FileDescriptor in(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    ReplacingFile out;
    if (in.get() < 0) {
        error = "--dictionary: cannot read " + from.toStdString() + ": " + std::strerror(errno);
        return false;
    }
    if (!out.open(directory, name, shownPath, error))
        return false;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        // A signal interrupted the read before any data came; nothing is lost, so it is tried
        // again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "--dictionary: cannot read " + from.toStdString() + ": " + std::strerror(errno);
            return false;
        }
        // End of file is the only way to the commit, so a copy cut short by an error is not
        // committed.
        if (got == 0)
            return out.commit(error);
        if (!out.write(buffer, std::size_t(got), error))
            return false;
    }
}

}  // namespace

bool placeDictionary(const QString &dictionary, int directory, const std::string &name, const std::string &shownPath,
                     std::string &how, std::string &error)
{
    // AT_SYMLINK_FOLLOW links the file that a symbolic link leads to, not the link itself. The new
    // name then shares its contents with the original, so a later change in place shows in both.
    if (::linkat(AT_FDCWD, QFile::encodeName(dictionary).constData(), directory, name.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
        how = "linked";
        return true;
    }
    // Linking fails, for instance, across file systems or when the name already exists; the copy
    // covers both. how is set only on success.
    if (!copyFile(dictionary, directory, name, shownPath, error))
        return false;
    how = "copied";
    return true;
}
