// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "mpi/mpiCommandLine.h"

#include <mpi.h>

// The console run of relaxogram --directory with the dictionary search
// shared among the ranks of comm. Rank 0 prints everything the console run
// prints and writes the maps, once every rank's result is in; it returns the
// console run's exit status. A rank that fails makes rank 0 name it on
// standard error and return 2 without touching a map. The other ranks
// return 0. Collective.
int runShardedConsole(const MpiCommandLine &line, MPI_Comm comm);
