#pragma once

#include "match/matchMode.h"
#include "toolkit/toolCommandLine.h"

#include <QString>

// What the ranks share: the dictionary (each rank a byte range of
// Database.txt, every pixel) or the pixels (each rank the whole dictionary,
// a share of the pixels).
enum class ShardMode { Dictionary, Pixels };

struct MpiCommandLine {
    enum class Outcome { Run, Done, Rejected };
    Outcome outcome = Outcome::Rejected;
    int status = 1;       // the exit status when not Run
    QString directory;
    ShardMode shard = ShardMode::Dictionary;
    // --m0 and --residual, as in relaxogram.
    MapsOptions options;
    // --quiet: rank 0 prints nothing on standard output either; --verbose:
    // it says how the job is laid out first.
    Verbosity verbosity = Verbosity::Normal;
};

// Parses the command line before MPI starts. --help and --version print
// their text, and a command line that is rejected its reason, on the
// launcher's rank 0 alone (every rank parses the same words), so that
// `mpirun -np 4 relaxogram-mpi --help` prints the help once. A
// QCoreApplication must exist.
MpiCommandLine parseMpiCommandLine();

// This process's rank as the launcher (mpirun, srun) tells it before MPI
// starts; 0 when run on its own.
int launcherRank();
