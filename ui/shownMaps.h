// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "export/colourMaps.h"
#include "mapio/mapGrid.h"
#include "mapio/volumeGeometry.h"

#include <QString>

#include <string>
#include <vector>

// The maps of a data directory as the maps window shows them: the five of
// the last run, the residual map when the directory holds one, and the
// scan's grid when it was imported with its geometry file.
struct ShownMap {
    QString title;
    QString unit;        // empty for none
    QString baseName;    // of a saved picture
    ColourMap colours;   // the map's own colour map
    MapGrid grid;        // every row of the run, as the map file holds it
};

struct ShownMaps {
    bool ok = false;
    std::string error;
    std::vector<std::string> notes;  // what was left out, and why
    std::vector<ShownMap> maps;      // the five in the engine's order, then the residual map
    bool onGrid = false;             // geometry holds the scan's grid, which the maps fit
    DataGeometry geometry;
    int slices() const { return onGrid ? geometry.grid.dims[2] : 1; }
};

// Reads the maps of directory, the last rows rows of each (0: every row).
ShownMaps readShownMaps(const std::string &directory, int rows);
