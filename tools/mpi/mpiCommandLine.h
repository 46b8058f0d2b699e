// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "match/matchMode.h"
#include "toolkit/toolCommandLine.h"

#include <QString>

// What the ranks share: the dictionary (each rank a byte range of
// Database.txt, every pixel) or the pixels (each rank the whole dictionary,
// a share of the pixels).
enum class ShardMode { Dictionary, Pixels };

// What the command line asks the job for.
struct MpiCommandLine {
    QString directory;
    ShardMode shard = ShardMode::Dictionary;
    // --m0 and --residual, as in relaxogram.
    MapsOptions options;
    // --quiet: rank 0 prints nothing on standard output either; --verbose:
    // it says how the job is laid out first.
    Verbosity verbosity = Verbosity::Normal;
};

// This process's rank as the launcher (mpirun, srun) tells it before MPI
// starts; 0 when run on its own. Every rank parses the same words, and only
// this rank 0 prints what comes of them (the help, say, once for the job).
int launcherRank();
