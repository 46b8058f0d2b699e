#pragma once

#include "sampleStack.h"
#include "volumeMask.h"

#include <string>
#include <vector>

// The factor that brings the samples onto the dictionary's scale: the 95th
// percentile of the pixels' signal norms (square root of the sum of the
// squared samples) inside the mask is mapped onto the 95th percentile of the
// norms of the dictionary's curves. dictionary holds whole entries of 16
// numbers. False with error when either side has no signal.
bool automaticScale(const SampleStack &stack, const VoxelMask &mask, const std::vector<double> &dictionary,
                    double &factor, std::string &how, std::string &error);
