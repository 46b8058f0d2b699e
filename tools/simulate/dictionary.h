#pragma once

#include "simulate/acquisition.h"
#include "simulate/bssfp.h"
#include "simulate/parameterGrid.h"

#include <cstddef>
#include <functional>
#include <string>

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
