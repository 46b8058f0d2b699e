// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "maps/dataDirectory.h"
#include "run/bloch.h"

class DictionarySearch;

// The steps of a run on a data directory (dataDirectory.h) with the engine:
// its inputs read into the engine, then its maps computed and appended.

// Reads DicomData.txt into siemensData, warning when the file does not hold a
// whole number of pixel records. True when the file was read.
bool loadPixelRecords(bloch &engine, const DataDirectory &files);

// Reads the directory's B1 map, when it holds one, with its dictionary's
// description, into pixelRanges (b1Matching.h): each pixel is then matched
// only against the entries of its nearest B1 value. Call once the pixel
// records are read. Empty when the run can go on; else why no maps can be
// made, said in the engine's messages.
std::string loadB1Map(bloch &engine, const DataDirectory &files);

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
