// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <mpi.h>

// Ranks that run on one node with the same CPUs (a launcher that does not
// bind them, or binds them to the same socket) share those CPUs rather than
// each starting a thread per CPU. Sets RELAXOGRAM_THREADS to this rank's
// share, unless the user set it. When the user's count is more than some
// rank's share, rank 0 says so once for the job, with the way out (a
// launcher's binding of one core to a rank is the usual cause), and the
// engine's own warning about it is left unsaid. Collective over comm.
void shareCpusAmongRanks(MPI_Comm comm);
