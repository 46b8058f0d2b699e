#pragma once

#include <mpi.h>

#include <string>

// Ranks that run on one node with the same CPUs (a launcher that does not
// bind them, or binds them to the same socket) share those CPUs rather than
// each starting a thread per CPU. Sets RELAXOGRAM_THREADS to this rank's
// share, unless the user set it. When the user's count is more than some
// rank's share, rank 0 says so once for the job, with the way out (a
// launcher's binding of one core to a rank is the usual cause), and the
// engine's own warning about it is left unsaid. Collective over comm.
void shareCpusAmongRanks(MPI_Comm comm);

// Where a rank stands: the threads the user asked for, the CPUs it may run
// on, and how many ranks of its node (itself included) run on the same ones.
struct RankCpus {
    int rank = 0;
    int asked = 0;
    int cpus = 1;
    int sharing = 1;
};

// The share of its CPUs that a rank may use: at least one.
int cpuShare(const RankCpus &r);

// What rank 0 says when the first rank in `first` runs more threads than its
// share and `others` more ranks do too; asked is the value as written.
std::string ranksBeyondCpus(const std::string &asked, const RankCpus &first, int others);
