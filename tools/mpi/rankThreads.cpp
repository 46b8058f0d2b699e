/*
 * Splits a node's CPUs by counting the ranks whose affinity mask equals this one's and dividing
 * the available CPUs by that count.
 */
#include "rankThreads.h"

#include "workerThreads.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

void shareCpusAmongRanks(MPI_Comm comm)
{
    const bool chosen = std::getenv("RELAXOGRAM_THREADS") != nullptr;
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
    // A rank may leave no earlier than here: the collective calls above need every rank.
    if (chosen)
        return;
    const auto sharing = std::count_if(all.begin(), all.end(), [&](const cpu_set_t &other) {
        return CPU_EQUAL(&other, &mine);
    });
    // With 16 CPUs and 4 equal masks the share is 4; with 2 CPUs the quotient 0 becomes 1.
    const unsigned share = std::max(1u, availableCpus() / unsigned(std::max<long>(1, sharing)));
    ::setenv("RELAXOGRAM_THREADS", std::to_string(share).c_str(), 1);
}
