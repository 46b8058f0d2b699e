// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "refine/pixelFit.h"

#include <string>
#include <vector>

// What relaxogram-refine writes into DIR/refined: the five maps in the maps'
// row format (one line per image row, each value followed by a blank, as
// the matcher writes them), so that every reader of maps takes them as a
// run's; fit-status.txt in the same layout (0 converged, 1 kept the match, 2
// at a bound, FitStatus); and residual.txt, each pixel's final misfit over
// its energy as relaxogram --residual defines it.
constexpr const char *kRefinedFolder = "refined";
constexpr const char *kFitStatusFile = "fit-status.txt";

// The text of one map of columns values a row.
std::string mapText(const std::vector<double> &values, int columns);

// Writes the files into DIR/refined (made when missing; refused when it is a
// symbolic link), each replaced whole; throws ToolFailure.
void writeRefinedMaps(int data, const std::string &directory, const std::vector<PixelFit> &fits,
                      const double *pixels, int columns);
