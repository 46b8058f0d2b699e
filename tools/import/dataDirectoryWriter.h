// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "import/sampleStack.h"
#include "import/volumeMask.h"

#include <QString>

#include <string>

// The files of a data directory, written into the import's staging directory
// (a descriptor) by name; shownPath names each in messages, which give the
// system's reason for a failed write ("No space left on device").

// The first sample inside the mask that is not a finite number once scaled,
// named with its voxel, or empty when every one is: the pixel file holds
// finite numbers only.
std::string unwritableSample(const SampleStack &stack, const VoxelMask &mask, double scale);

// DicomData.txt: one record per voxel in voxel order, the eleven samples times
// scale (zeros outside the mask), the row coordinate k * ny + j, the column i.
bool writePixelFile(int directory, const std::string &name, const std::string &shownPath, const SampleStack &stack,
                    const VoxelMask &mask, double scale, std::string &error);

bool writeTextFile(int directory, const std::string &name, const std::string &shownPath, const std::string &text,
                   std::string &error);

// Database.txt as a hard link to the dictionary (the file a symbolic link
// names, not the link), or a copy where a link cannot be made (another file
// system).
bool placeDictionary(const QString &dictionary, int directory, const std::string &name, const std::string &shownPath,
                     std::string &how, std::string &error);
