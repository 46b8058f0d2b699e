// SPDX-License-Identifier: MPL-2.0
#include "ui/shownMaps.h"

#include "base/directoryEntry.h"
#include "base/memoryBudget.h"
#include "base/vocabulary.h"
#include "export/gridExport.h"
#include "export/mapSet.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Gathers the maps of one directory into a ShownMaps. readMapSet supplies the required maps, and
// its failure ends the read with an error; the geometry and the residual map are optional, and a
// problem with either only adds a note. shownMap takes over each grid by moving it and joins it to
// its texts and colours.
ShownMap shownMap(const MapInfo &kind, MapGrid grid, const char *unit, ColourMap colours)
{
    return {QString::fromUtf8(kind.title), QString::fromUtf8(unit), QString::fromUtf8(kind.baseName), colours,
            std::move(grid)};
}

}  // namespace

ShownMaps readShownMaps(const std::string &directory, int rows)
{
    ShownMaps shown;
    MapSet set = readMapSet(directory, rows);
    if (!set.ok) {
        shown.error = set.error;
        return shown;
    }
    shown.notes = set.notes;

    // The geometry and the residual are read through the directory, never
    // through a link, as the maps are.
    const FileDescriptor data = openDirectory(directory);
    // False for a missing file and also when the directory could not be opened, so an absent
    // optional file leaves no note. A symbolic link counts as present, because the call describes
    // the link itself, and goes on to the reader.
    const auto present = [&data](const char *name) {
        struct stat info {};
        return data.get() >= 0 && ::fstatat(data.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0;
    };
    const std::string geometryPath = directory + "/" + kGeometryFileName;
    // onGrid is set only once the geometry was read and fits the maps. Otherwise slices() stays at
    // 1, whatever geometry holds by then.
    if (present(kGeometryFileName)) {
        std::string error;
        // Each voxel of a slice on show costs about what it costs the export.
        if (!readGeometryFile(data.get(), kGeometryFileName, geometryPath, memoryBudget() / 64, shown.geometry,
                              error))
            shown.notes.push_back(error + ": the maps are shown as their files hold them");
        else if (!gridMismatch(set, shown.geometry).empty())
            shown.notes.push_back(gridMismatch(set, shown.geometry) + " The maps are shown as their files hold them.");
        else
            shown.onGrid = true;
    }

    // Off-resonance is signed: its colours centre on zero.
    for (std::size_t i = 0; i < set.maps.size(); ++i)
        shown.maps.push_back(shownMap(kMaps[i], std::move(set.maps[i]), shownUnit(kMaps[i]),
                                      i == OffresonanceMap ? ColourMap::Diverging : ColourMap::Viridis));
    // Refers into shown.maps, so adding the residual map may leave it dangling; compare sizes
    // before that push_back, never after.
    const MapGrid &first = shown.maps.front().grid;

    const std::string residualPath = directory + "/" + kResidualMap.fileName;
    if (present(kResidualMap.fileName)) {
        MapReadResult residual = readMapFile(data.get(), kResidualMap.fileName, residualPath, false, rows);
        if (!residual.ok)
            shown.notes.push_back(residual.error);
        else if (residual.grid.rows != first.rows || residual.grid.columns != first.columns)
            shown.notes.push_back(residualPath + " is not the size of the other maps");
        else
            shown.maps.push_back(
                shownMap(kResidualMap, std::move(residual.grid), kResidualMap.unit, ColourMap::Viridis));
    }

    shown.ok = true;
    return shown;
}
