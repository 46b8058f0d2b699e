// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/numberSequence.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

// The words of the program's files: the two inputs of a data directory, the
// five maps the matcher makes from them, and how many map rows the pixel
// data describe. Every part of the program (engine, window, tools, tests)
// names them from here. The file names are what users' directories hold and
// stay as they are.

// An input file of a data directory and the records it holds.
struct InputFile {
    const char *fileName;
    std::size_t recordSize;  // numbers per record
    const char *recordName;  // the records, plural, as messages name them
};

// A pixel record: eleven measured samples, the row coordinate, a second coordinate.
constexpr InputFile kPixelInput = {"DicomData.txt", 13, "pixel records"};
// A dictionary entry: eleven simulated samples, then T1, T2, rozptyl,
// off-resonance and M0.
constexpr InputFile kDictionaryInput = {"Database.txt", 16, "dictionary entries"};
// Optional: each pixel's relative flip-angle scale B1 (1 nominal), one number
// per pixel record of DicomData.txt in its order (docs/formats.md).
constexpr InputFile kB1Input = {"B1map.txt", 1, "B1 values"};

constexpr std::size_t kEntrySize = kDictionaryInput.recordSize;
constexpr std::size_t kRecordSize = kPixelInput.recordSize;
constexpr std::size_t kSamples = 11;
constexpr std::size_t kRowCoordinateIndex = kSamples;

// The five parameters of a dictionary entry and their maps, in the order of
// the parameters in an entry: the one table of them. MapId indexes kMaps and
// every per-parameter or per-map array of the program (the simulator's grid
// and tissue, the engine's match state, the export's titles and units).
enum MapId : std::size_t { T1Map, T2Map, RozptylMap, OffresonanceMap, M0Map };
constexpr std::size_t kMapCount = 5;

struct MapInfo {
    const char *fileName;    // in the data directory
    std::size_t entryIndex;  // of the map's parameter in a dictionary entry
    const char *title;       // the parameter's name, shown on pictures
    const char *unit;        // of the values; empty for M0, which is in the units of the samples
    const char *baseName;    // of the pictures and images exported from the map
    const char *option;      // relaxogram-simulate's option for the parameter's values (--t1, ...)
};

constexpr std::array<MapInfo, kMapCount> kMaps = {{
    {"T1map.txt", kSamples + 0, "T1", "ms", "T1map", "t1"},
    {"T2map.txt", kSamples + 1, "T2", "ms", "T2map", "t2"},
    {"rozptyl.txt", kSamples + 2, "rozptyl", "Hz", "rozptyl", "rozptyl"},
    {"OffresonanceMapa.txt", kSamples + 3, "off-resonance", "Hz", "OffresonanceMapa", "offresonance"},
    {"M0mapa.txt", kSamples + 4, "M0", "", "M0mapa", "m0"},
}};

// The residual map that a run may write beside the five: each pixel's best
// misfit over its energy, a ratio without unit. It is no parameter of a
// dictionary entry, so its entryIndex lies past the entry and no option sets it.
constexpr MapInfo kResidualMap = {"residual.txt", kEntrySize, "residual", "", "residual", ""};

constexpr std::size_t kT1Index = kMaps[T1Map].entryIndex;
constexpr std::size_t kT2Index = kMaps[T2Map].entryIndex;
constexpr std::size_t kRozptylIndex = kMaps[RozptylMap].entryIndex;
constexpr std::size_t kOffresonanceIndex = kMaps[OffresonanceMap].entryIndex;
constexpr std::size_t kM0Index = kMaps[M0Map].entryIndex;

using MapOrder = std::array<MapId, kMapCount>;
// The orders in which a run has always touched the maps; messages, the
// journal and file times show them, so they stay.
// Missing maps are created in this order.
constexpr MapOrder kCreationOrder = {T1Map, T2Map, RozptylMap, M0Map, OffresonanceMap};
// The matcher opens the maps, and lists them in the journal, in this order.
constexpr MapOrder kOpenOrder = {T1Map, RozptylMap, OffresonanceMap, T2Map, M0Map};
// The rows go out to the maps, and the files are closed, in this order.
constexpr MapOrder kWriteOrder = {T1Map, T2Map, RozptylMap, OffresonanceMap, M0Map};

// Every MapId in order, for loops over the parameters.
constexpr std::array<MapId, kMapCount> kMapIds = {T1Map, T2Map, RozptylMap, OffresonanceMap, M0Map};

// A phantom's directory (relaxogram-simulate --phantom) holds its true maps
// in the folder kTruthFolder: the five maps under their own names, and each
// pixel's tube label (0 for the filler) in kTubeLabelsFile; relaxogram-accuracy
// compares a run's maps with them.
constexpr const char *kTruthFolder = "truth";
constexpr const char *kTubeLabelsFile = "tubes.txt";

// The paths of the five maps of one run, by MapId.
struct MapPaths {
    std::array<std::string, kMapCount> paths;
    const std::string &operator[](MapId map) const { return paths[map]; }
};

// The maps of directory: the directory string, "/" and the file name, as they stand.
MapPaths mapPathsIn(const std::string &directory);

// The map rows that pixel data describe: from the row coordinate of the
// first record to the one at the last position but one of the data,
// counted inclusive and truncated to a whole number.
struct MapRows {
    enum Verdict {
        NoRecord,  // fewer numbers than one whole pixel record
        NotFinite,
        BelowOne,
        AboveLimit,  // more than a 32-bit count
        Usable,
    };
    Verdict verdict = NoRecord;
    double first = 0.0;  // the coordinates the count comes from
    double last = 0.0;
    double count = 0.0;  // truncated; meaningful from BelowOne on
};
MapRows mapRows(const NumberSequence &pixels);

// The five file names in the order of kMaps, joined by separator.
std::string mapFileNames(const char *separator);
