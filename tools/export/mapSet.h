// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/vocabulary.h"
#include "mapio/mapGrid.h"

#include <optional>
#include <string>
#include <vector>

// The five maps of a data directory, in the engine's order (MapId).
using MapKind = MapInfo;
inline const std::array<MapInfo, kMapCount> &mapKinds() { return kMaps; }

// The unit a picture shows for the map: its own, "a.u." (arbitrary units)
// for M0, whose scale is that of the samples, none for the residual (a ratio).
const char *shownUnit(const MapKind &kind);

struct MapSet {
    bool ok = false;
    std::string error;
    std::vector<std::string> notes;  // for the user: which rows were taken
    std::vector<MapGrid> maps;       // in the order of mapKinds()
    std::optional<MapGrid> residual; // residual.txt, where a run wrote one the size of the others
};

// Reads the five maps of directory. rows > 0 keeps the last rows rows of each
// file (the image of the latest run); 0 takes every row. All five must have
// the same size. Each map must be a regular file inside directory: a
// symbolic link is refused, never followed. The residual map is read the same
// way where it is there; one that cannot be read, or is not the size of the
// five, is left out with a note.
MapSet readMapSet(const std::string &directory, int rows);

// A map that the export writes: what it is and its values.
struct ExportedMap {
    MapInfo kind;
    MapGrid grid;
};

// The set's maps in the order they are exported: the five, then the residual.
std::vector<ExportedMap> exportedMaps(const MapSet &set);
