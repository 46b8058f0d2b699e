// SPDX-License-Identifier: MPL-2.0
#include "maps/dataDirectory.h"

#include "base/directoryEntry.h"
#include "base/vocabulary.h"
#include "maps/mapWriting.h"
#include "read/dictionaryInfo.h"

#include <fcntl.h>

DataDirectory::DataDirectory(const std::string &directory)
    : directory(directory),
      dicomData(directory + "/" + kPixelInput.fileName),
      database(directory + "/" + kDictionaryInput.fileName),
      maps(mapPathsIn(directory)),
      b1Map(directory + "/" + kB1Input.fileName),
      dictionaryInfo(directory + "/" + kDictionaryInfoFile)
{
}

void createMapFiles(const std::string &directory, MessageSink &messages)
{
    // A lock that is free is taken here and held until the maps are written.
    // One that another run holds is waited for by the matcher, where a
    // cancel can end the wait; meanwhile creating a missing map changes no
    // content. A lock that cannot be taken, or a rollback that fails, is
    // reported by the matcher, which then leaves the maps alone.
    const WritingStart writing = beginMapWriting(directory, false, nullptr, messages);
    const FileDescriptor own = writing.directory ? FileDescriptor() : openDirectory(directory);
    const int folder = writing.directory ? writing.directory->get() : own.get();
    if (folder < 0)
        return;
    // Only a missing map is made: an existing entry of the name, a symbolic
    // link included, is left alone and never opened here.
    for (MapId map : kCreationOrder) {
        const FileDescriptor made(openEntry(folder, kMaps[map].fileName, O_WRONLY | O_CREAT | O_EXCL, 0666));
    }
}
