// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <string>

// How a pixel's samples are compared with an entry's. Exact: the entry as it
// stands, least sum of squared differences (the entry's M0 is the pixel's).
// FittedM0: the entry scaled by the M0 factor that fits the pixel best, in
// closed form (fittedMatch.h); the M0 written is that factor times the
// entry's M0, so a dictionary of one M0 serves pixels of any brightness.
enum class MatchMode { Exact, FittedM0 };

// The words of the command lines and settings: "exact" and "fit".
const char *matchModeName(MatchMode mode);
// False, leaving mode as it is, for a word that names no mode.
bool matchModeNamed(const std::string &name, MatchMode &mode);

// What a run makes beside the maps' values: the mode, and whether it writes
// the residual map (kResidualMap) when the directory holds none yet.
struct MapsOptions {
    MatchMode mode = MatchMode::Exact;
    bool residual = false;
};
