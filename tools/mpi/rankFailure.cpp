// SPDX-License-Identifier: MPL-2.0
#include "mpi/rankFailure.h"

#include "mpi/mpiBytes.h"

// Reduces a 0 or 1 from each rank to the maximum, so a step without failures costs one reduction
// and no gathering of texts.
RankFailures agreeOnFailures(const std::string &reason, int root, MPI_Comm comm)
{
    int failed = reason.empty() ? 0 : 1;
    int anyFailed = 0;
    MPI_Allreduce(&failed, &anyFailed, 1, MPI_INT, MPI_MAX, comm);
    RankFailures failures;
    failures.any = anyFailed != 0;
    if (!failures.any)
        return failures;
    // All ranks hold the same maximum, so either all of them join this gather or none does.
    const std::vector<std::string> each = gatherBytes(reason, root, comm);
    for (std::size_t r = 0; r < each.size(); ++r)
        if (!each[r].empty())
            failures.reasons.push_back("rank " + std::to_string(r) + ": " + each[r]);
    return failures;
}
