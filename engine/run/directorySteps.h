#pragma once

#include "maps/dataDirectory.h"
#include "run/bloch.h"

class DictionarySearch;

// The steps of a run on a data directory (dataDirectory.h) with the engine:
// its inputs read into the engine, then its maps computed and appended.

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
