// SPDX-License-Identifier: MPL-2.0
#include "toolkit/mapsDirectory.h"

#include "maps/mapJournal.h"
#include "toolkit/toolCommandLine.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

FileDescriptor openMapsDirectory(const std::string &directory, const std::string &action)
{
    FileDescriptor data(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (data.get() < 0)
        throw ToolFailure("cannot read the directory " + directory + ": " + std::strerror(errno));
    // A journal is on disk only while a run writes the maps, or after one was
    // cut off in the middle: the maps may then hold part of its rows.
    const std::string journal = journalPath(directory);
    struct stat journalInfo {};
    if (::lstat(journal.c_str(), &journalInfo) == 0)
        throw ToolFailure(
            journal + " is there: a run on " + directory
            + " was cut off while it wrote the maps (or is "
              "writing them now), so they may hold part of its rows; run relaxogram once to roll the maps "
              "back, then "
            + action + " again");
    return data;
}
