// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/numberSequence.h"

#include <string>
#include <vector>

class WorkerPool;

// The curves of a dictionary as the automatic scale needs them, kept while
// the dictionary is checked. M0 only scales a curve, and a simulated
// dictionary holds every curve at each M0 of its grid, one after another
// (its innermost loop): such runs of entries are folded into one curve at M0
// 1 and the list of the M0 levels, a fifth of the memory for the demo's five
// levels, and the best match among all the entries of a run is found from
// the folded curve (the best sum at M0 m is m^2 times that of the pixel over
// m against the curve at M0 1). A dictionary that does not fold so is kept
// as it is, its levels {1}.
struct DictionaryCurves {
    NumberSequence curves;       // entries of 16 numbers (those of a folded dictionary at M0 1)
    std::vector<double> levels;  // the M0 of each run, in its order; {1} when not folded
    std::size_t entries = 0;     // of the whole dictionary
    bool folded = true;          // in runs of M0 levels; one level: a dictionary for relaxogram --m0 fit

    bool oneM0() const { return folded && levels.size() == 1; }
};

// Reads the dictionary at path and checks that it is one relaxogram can
// match against: whole entries of 16 numbers (eleven samples, T1, T2,
// rozptyl, off-resonance, M0), at least one; without curves in little
// memory. It is read on pool (null: threads of its own). False with error
// naming the file and what is wrong. entries (when not null) gets the number
// of its entries.
bool checkDictionary(const std::string &path, DictionaryCurves *curves, WorkerPool *pool, std::string &error,
                     std::size_t *entries = nullptr);
