#pragma once

#include "base/vocabulary.h"
#include "run/bloch.h"

#include <string>

class DictionarySearch;

// The seven files of a data directory. Every path is the directory string
// followed by "/" and the file name, used as it stands: nothing is trimmed,
// added or made absolute.
struct DataDirectory {
    explicit DataDirectory(const std::string &directory);

    std::string directory;
    std::string dicomData;
    std::string database;
    MapPaths maps;
};

// Takes the directory's lock, waiting while another run writes its maps (one
// writer per directory, held until computeMaps has written them), rolls back
// the maps of a run that was cut off while writing them, then creates each
// missing map file empty and leaves existing ones untouched.
void createMapFiles(const std::string &directory);

// Reads DicomData.txt into siemensData, warning when the file does not hold a
// whole number of pixel records. True when the file was read.
bool loadPixelRecords(bloch &engine, const DataDirectory &files);

// Reads Database.txt into databaseData, warning when the file does not hold a
// whole number of dictionary entries. True when the file was read.
bool loadDictionary(bloch &engine, const DataDirectory &files);
// The same through a search of the caller's (dictionarySearch.h), which may
// keep the dictionary out of memory and find the winners itself: the console
// output is that of loadDictionary.
bool loadDictionary(bloch &engine, const DataDirectory &files, DictionarySearch &search);

// Runs the matcher on what the engine holds and appends to the five maps;
// the lock of the directory goes once they are written.
MapsResult computeMaps(bloch &engine, const DataDirectory &files);
// The same with the winners the search found, when it found them.
MapsResult computeMaps(bloch &engine, const DataDirectory &files, const DictionarySearch &search);
