// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/numberSequence.h"
#include "import/dictionaryCheck.h"
#include "import/sampleStack.h"
#include "import/volumeMask.h"

#include <string>
#include <vector>

class WorkerPool;

// The factor that brings the samples onto the dictionary's scale. A first
// guess maps the 95th percentile of the pixels' signal norms (square root of
// the sum of the squared samples) inside the mask onto the 95th percentile of
// the norms of the dictionary's curves; then factors from a quarter to four
// times the guess are tried on up to a thousand pixels spread over the mask,
// and the one whose matches fit best (least mean share of a pixel's energy
// left in its best sum) is taken. dictionary holds whole entries of 16
// numbers, as checkDictionary folds them. The first search, by eighths of an
// octave, is made on a quarter of those pixels, the last one on all. The
// matching runs on pool. A dictionary of one M0 (for relaxogram --m0 fit,
// whose T1 and T2 do not depend on the scale) takes the first guess as it
// is: M0 then comes out near 1 for the brightest tissue. False with error
// when either side has no signal.
bool automaticScale(const SampleStack &stack, const VoxelMask &mask, const DictionaryCurves &dictionary,
                    WorkerPool &pool, double &factor, std::string &how, std::string &error);
