#pragma once

#include "sampleStack.h"
#include "volumeMask.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>

// A data directory built beside its final place and moved there whole at the
// end, so that an error leaves nothing half-written where the user looks.
class StagedDirectory {
public:
    explicit StagedDirectory(QString target);

    // The target must not exist or be empty; makes the staging directory.
    bool prepare(std::string &error);
    QString filePath(const QString &name) const;
    // Moves the staged files to the target. Until then the destructor
    // removes them.
    bool commit(std::string &error);

private:
    QString target_;
    std::unique_ptr<QTemporaryDir> staging_;
};

// DicomData.txt: one record per voxel in voxel order, the eleven samples times
// scale (zeros outside the mask), the row coordinate k * ny + j, the column i.
bool writePixelFile(const QString &path, const SampleStack &stack, const VoxelMask &mask, double scale,
                    std::string &error);

bool writeTextFile(const QString &path, const std::string &text, std::string &error);

// Database.txt as a hard link to the dictionary, or a copy where a link
// cannot be made (another file system).
bool placeDictionary(const QString &dictionary, const QString &path, std::string &how, std::string &error);
