// SPDX-License-Identifier: MPL-2.0
#include "mpi/rankThreads.h"

#include "base/workerThreads.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Where a rank stands: the threads the user asked for, the CPUs it may run
// on, and how many ranks of its node (itself included) run on the same ones.
struct RankCpus {
    int rank = 0;
    int asked = 0;
    int cpus = 1;
    int sharing = 1;
};

// The share of its CPUs that a rank may use: at least one.
int cpuShare(const RankCpus &r) { return std::max(1, r.cpus / std::max(1, r.sharing)); }

std::string counted(int n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What rank 0 says when `first` is the first rank to run more threads than
// its share and `others` more ranks do too; asked is the value as written.
std::string ranksBeyondCpus(const std::string &asked, const RankCpus &first, int others)
{
    const std::string rank = "rank " + std::to_string(first.rank);
    const std::string more = others > 0 ? " (and " + counted(others, "more rank", "more ranks") + " too)" : "";
    if (first.sharing == 1)
        return "Warning: RELAXOGRAM_THREADS=" + asked + " asks for more threads than the " +
               counted(first.cpus, "CPU", "CPUs") + " that " + rank + more +
               " may run on (its binding or CPU quota); the threads take turns. Start the job with mpirun "
               "--bind-to none (Open MPI binds each rank to a core or a socket by default), or ask for at most " +
               std::to_string(first.cpus) + ".";
    const int share = cpuShare(first);
    return "Warning: RELAXOGRAM_THREADS=" + asked + " asks for more threads than " + rank + more + " may use: " +
           counted(first.sharing, "rank runs", "ranks run") + " on the same " + counted(first.cpus, "CPU", "CPUs") +
           ", " + std::to_string(share) + " for each; the threads take turns. Ask for at most " +
           std::to_string(share) + ", or leave RELAXOGRAM_THREADS unset: the ranks then share their CPUs evenly.";
}

// Every rank's figures to rank 0, which names the first rank short of CPUs.
void sayWhereThreadsExceedCpus(MPI_Comm comm, const RankCpus &mine, const char *asked)
{
    int rank = 0, size = 1;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    const int figures[4] = {mine.rank, mine.asked, mine.cpus, mine.sharing};
    std::vector<int> all(rank == 0 ? 4 * std::size_t(size) : 0);
    MPI_Gather(figures, 4, MPI_INT, all.data(), 4, MPI_INT, 0, comm);
    if (rank != 0)
        return;
    std::optional<RankCpus> first;
    int others = 0;
    for (int r = 0; r < size; ++r) {
        const RankCpus cpus{all[4 * r], all[4 * r + 1], all[4 * r + 2], all[4 * r + 3]};
        if (cpus.asked <= cpuShare(cpus))
            continue;
        if (first)
            ++others;
        else
            first = cpus;
    }
    if (first)
        std::cerr << ranksBeyondCpus(asked, *first, others) << std::endl;
}

}  // namespace

void shareCpusAmongRanks(MPI_Comm comm)
{
    // Set but empty counts as not set, as it does for the thread policy.
    const char *text = std::getenv("RELAXOGRAM_THREADS");
    const bool chosen = text && *text != '\0';
    const std::string asked = chosen ? text : "";
    MPI_Comm node;
    MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
    int ranks = 1;
    MPI_Comm_size(node, &ranks);
    cpu_set_t mine;
    CPU_ZERO(&mine);
    sched_getaffinity(0, sizeof mine, &mine);
    std::vector<cpu_set_t> all(static_cast<std::size_t>(ranks));
    MPI_Allgather(&mine, int(sizeof mine), MPI_BYTE, all.data(), int(sizeof mine), MPI_BYTE, node);
    MPI_Comm_free(&node);
    const auto sharing = std::count_if(all.begin(), all.end(), [&](const cpu_set_t &other) {
        return CPU_EQUAL(&other, &mine);
    });
    RankCpus cpus;
    MPI_Comm_rank(comm, &cpus.rank);
    cpus.cpus = int(availableCpus());
    cpus.sharing = int(std::max<long>(1, sharing));
    if (!chosen)
        ::setenv("RELAXOGRAM_THREADS", std::to_string(cpuShare(cpus)).c_str(), 1);
    // An unusable value gets the engine's own warning, and no count to check.
    cpus.asked = chosen ? int(threadsFromEnvironment().value_or(0)) : 0;
    sayWhereThreadsExceedCpus(comm, cpus, asked.c_str());
    leaveThreadsBeyondCpusUnsaid();
}
