// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/messageSink.h"
#include "base/vocabulary.h"

#include <string>

// The seven files of a data directory, and the two it may hold beside them
// (the pixels' B1 map and the dictionary's description). Every path is the
// directory string followed by "/" and the file name, used as it stands:
// nothing is trimmed, added or made absolute.
struct DataDirectory {
    explicit DataDirectory(const std::string &directory);

    std::string directory;
    std::string dicomData;
    std::string database;
    MapPaths maps;
    std::string b1Map;
    std::string dictionaryInfo;
};

// Takes the directory's lock, waiting while another run writes its maps (one
// writer per directory, held until computeMaps has written them), rolls back
// the maps of a run that was cut off while writing them, then creates each
// missing map file empty and leaves existing ones untouched. A rollback is
// said in messages.
void createMapFiles(const std::string &directory, MessageSink &messages = consoleMessages());
