// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "simulate/parameterGrid.h"

#include <cstddef>
#include <vector>

// A phase-cycled balanced SSFP dictionary and a noisy phantom to match against
// it, in the layout of the input files: 16 numbers per entry (eleven samples,
// T1, T2, rozptyl, off-resonance, M0), 13 per pixel record (eleven samples,
// row, column). The curves come from the Bloch simulation of the dictionary
// tool; the phantom is its numerical phantom of tubes.

// A grid of the benchmark's acquisition with the given number of values of
// each parameter: T1 from 200 to 4000 ms and T2 from 10 to 2000 ms spaced
// logarithmically, rozptyl 0 to 30 Hz, off-resonance over one period of the
// response, M0 0.7 to 1.3, spaced evenly.
DictionaryGrid benchGrid(std::size_t t1Steps, std::size_t t2Steps, std::size_t rozptylSteps,
                         std::size_t offresonanceSteps, std::size_t m0Steps);

// 342,400 entries: 1070 (T1, T2 < T1) pairs, 4 rozptyl, 20 off-resonance, 4 M0.
inline DictionaryGrid realisticGrid() { return benchGrid(36, 36, 4, 20, 4); }
// 4,793,600 entries: 1070 pairs, 8 rozptyl, 40 off-resonance, 14 M0.
inline DictionaryGrid largeGrid() { return benchGrid(36, 36, 8, 40, 14); }
// A few thousand entries, for a run of seconds.
inline DictionaryGrid smallGrid() { return benchGrid(12, 12, 2, 10, 3); }

std::vector<double> makeDictionary(const DictionaryGrid &grid);

// The pixel records of the simulator's phantom of side x side pixels, row by
// row, with Rician noise at the given SNR; the same seed gives the same phantom.
std::vector<double> phantomRecords(std::size_t side, double snr, unsigned seed);
