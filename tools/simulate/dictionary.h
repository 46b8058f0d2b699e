// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "read/dictionaryInfo.h"
#include "simulate/acquisition.h"
#include "simulate/bssfp.h"
#include "simulate/parameterGrid.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The dictionary lines of one T1/T2 pair: every rozptyl, off-resonance and M0
// of the grid, in that nesting (M0 innermost).
std::string dictionaryLinesForPair(const Acquisition &acquisition, const DictionaryGrid &grid, double t1Ms,
                                   double t2Ms);
// The same for the eleven phase cycles of seq.
std::string dictionaryLinesForPair(const Sequence &seq, const DictionaryGrid &grid, double t1Ms, double t2Ms);

// Writes the whole dictionary to path, T1 outermost. progress(done, total) is
// called on the calling thread after each pair. Returns false with error set
// when the file cannot be written.
bool writeDictionary(const std::string &path, const Acquisition &acquisition, const DictionaryGrid &grid,
                     unsigned threads, const std::function<void(std::size_t, std::size_t)> &progress,
                     std::string &error);
bool writeDictionary(const std::string &path, const Sequence &seq, const DictionaryGrid &grid, unsigned threads,
                     const std::function<void(std::size_t, std::size_t)> &progress, std::string &error);

// A dictionary with what DatabaseInfo.txt says of it: the grid at each
// relative flip-angle scale B1 in turn (B1 the outermost loop), and the
// acquisition's name and whether it tells the sign of off-resonance.
struct DictionaryPlan {
    Acquisition acquisition;
    DictionaryGrid grid;
    std::vector<double> b1;  // increasing; empty: the nominal flip angles alone, and no b1 lines
    std::string sequence;
    bool offresonanceSignKnown = true;
};

// Whether DatabaseInfo.txt has anything to say of the plan's dictionary
// beyond Database.txt: a B1 dimension, or a sign of off-resonance that the
// samples do not tell.
bool describedDictionary(const DictionaryPlan &plan);

// Entries of the whole plan.
std::size_t entryCount(const DictionaryPlan &plan);

// What DatabaseInfo.txt says of the plan's dictionary.
DictionaryInfo dictionaryInfo(const DictionaryPlan &plan);

// Writes directory/Database.txt and, for a described dictionary,
// directory/DatabaseInfo.txt, each replaced whole (outputFiles.h), the
// description renamed into place first; an earlier DatabaseInfo.txt that
// would describe another dictionary is removed once the new one is in place.
// progress(done, total) as for writeDictionary, over every B1 value's pairs.
bool writeDictionaryFiles(const std::string &directory, const DictionaryPlan &plan, unsigned threads,
                          const std::function<void(std::size_t, std::size_t)> &progress, std::string &error);
