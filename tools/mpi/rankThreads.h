#pragma once

#include <mpi.h>

// Ranks that run on one node with the same CPUs (a launcher that does not
// bind them, or binds them to the same socket) share those CPUs rather than
// each starting a thread per CPU. Sets RELAXOGRAM_THREADS to this rank's
// share, unless the user set it. Collective over comm.
void shareCpusAmongRanks(MPI_Comm comm);
