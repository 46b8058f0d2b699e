// SPDX-License-Identifier: MPL-2.0
#include "export/mapSet.h"

#include "base/directoryEntry.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

// Reads the maps of a data directory into one MapSet and pairs them with their descriptions for
// export. readMapSet gives up at the first of the main maps that cannot be read or differs in size
// from the one before all others, while a bad residual costs only a note. The index in
// MapSet::maps ties the two steps together: maps are appended in mapKinds() order, and
// exportedMaps finds each map's kind by that index. ok is set only at the very end, so after a
// failure maps may hold just the first few.
const char *shownUnit(const MapKind &kind)
{
    // The residual is a ratio; only M0 is in the units of the samples.
    return *kind.unit || std::string(kind.baseName) == kResidualMap.baseName ? kind.unit : "a.u.";
}

MapSet readMapSet(const std::string &directory, int rows)
{
    MapSet set;
    const FileDescriptor dir = openDirectory(directory);
    if (dir.get() < 0) {
        set.error = "cannot read the directory " + directory + ": " + std::strerror(errno);
        return set;
    }
    for (const MapKind &kind : mapKinds()) {
        const std::string path = directory + "/" + kind.fileName;
        MapReadResult read = readMapFile(dir.get(), kind.fileName, path, false, rows);
        if (!read.ok) {
            set.error = read.error;
            return set;
        }
        // For example, 128 rows in the file with rows = 64 gives this note; with rows = 0 the
        // whole file is wanted and nothing is noted.
        if (rows > 0 && read.rowsInFile > rows)
            set.notes.push_back(std::string(kind.fileName) + " holds " + std::to_string(read.rowsInFile) +
                                " rows from more than one run: taking its last " + std::to_string(rows));
        if (!set.maps.empty()) {
            const MapGrid &first = set.maps.front();
            if (read.grid.rows != first.rows || read.grid.columns != first.columns) {
                set.error = path + " is " + std::to_string(read.grid.rows) + " x " +
                            std::to_string(read.grid.columns) + " but " + mapKinds().front().fileName + " is " +
                            std::to_string(first.rows) + " x " + std::to_string(first.columns);
                return set;
            }
        }
        set.maps.push_back(std::move(read.grid));
    }
    struct stat info {};
    // Without following links, a symbolic link counts as present, even one that leads nowhere, so
    // it reaches readMapFile and ends in a note instead of being passed over in silence.
    if (::fstatat(dir.get(), kResidualMap.fileName, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        const std::string path = directory + "/" + kResidualMap.fileName;
        MapReadResult read = readMapFile(dir.get(), kResidualMap.fileName, path, false, rows);
        const MapGrid &first = set.maps.front();
        if (!read.ok)
            set.notes.push_back(read.error + "; the residual is left out");
        else if (read.grid.rows != first.rows || read.grid.columns != first.columns)
            set.notes.push_back(path + " is not the size of the other maps; the residual is left out");
        else
            set.residual = std::move(read.grid);
    }
    set.ok = true;
    return set;
}

std::vector<ExportedMap> exportedMaps(const MapSet &set)
{
    std::vector<ExportedMap> maps;
    for (std::size_t i = 0; i < set.maps.size(); ++i)
        maps.push_back({mapKinds()[i], set.maps[i]});
    if (set.residual)
        maps.push_back({kResidualMap, *set.residual});
    return maps;
}
