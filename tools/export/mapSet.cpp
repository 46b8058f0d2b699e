#include "export/mapSet.h"

#include "base/directoryEntry.h"

#include <cerrno>
#include <cstring>

const char *shownUnit(const MapKind &kind) { return *kind.unit ? kind.unit : "a.u."; }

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
    set.ok = true;
    return set;
}
