// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A map as the matcher writes it: one line per image row, the row's values
// separated by blanks.
struct MapGrid {
    int rows = 0;
    int columns = 0;
    std::vector<double> values;  // row by row

    double at(int row, int column) const { return values[std::size_t(row) * columns + column]; }
};

struct MapReadResult {
    bool ok = false;
    std::string error;   // what is wrong, naming the file and the line
    int rowsInFile = 0;  // rows the file holds, all runs together
    MapGrid grid;
};

// Reads the map file at path. With lastRows > 0 only the last lastRows rows are
// kept (every run appends its rows to the same file); the kept rows must all
// hold the same number of values, and every value must be a number.
MapReadResult readMapFile(const std::string &path, int lastRows);
// The same for the file name in directory (a descriptor); with followLinks
// false a name that is a symbolic link is refused. path names it in errors.
MapReadResult readMapFile(int directory, const std::string &name, const std::string &path, bool followLinks,
                          int lastRows);

// The number of map rows the pixel file `name` in `directory` describes, by
// the matcher's rule (mapRows); 0 when it gives no usable count, or when it
// cannot be read as a regular file there (a link, a pipe: error says so).
int mapRowsOfPixelFile(int directory, const std::string &name, const std::string &shownPath, std::string &error);
