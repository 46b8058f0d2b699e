#pragma once

#include "base/vocabulary.h"
#include "mapio/mapGrid.h"

#include <string>
#include <vector>

// The five maps of a data directory, in the engine's order (MapId).
using MapKind = MapInfo;
inline const std::array<MapInfo, kMapCount> &mapKinds() { return kMaps; }

// The unit a picture shows for the map: its own, or "a.u." (arbitrary units)
// for M0, whose scale is that of the samples.
const char *shownUnit(const MapKind &kind);

struct MapSet {
    bool ok = false;
    std::string error;
    std::vector<std::string> notes;  // for the user: which rows were taken
    std::vector<MapGrid> maps;       // in the order of mapKinds()
};

// Reads the five maps of directory. rows > 0 keeps the last rows rows of each
// file (the image of the latest run); 0 takes every row. All five must have
// the same size. Each map must be a regular file inside directory: a
// symbolic link is refused, never followed.
MapSet readMapSet(const std::string &directory, int rows);
