// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <mpi.h>

#include <string>
#include <vector>

// A step that every rank does, ended together: each rank says why it failed
// (empty when it did not), and all learn whether any did. Collective.
struct RankFailures {
    bool any = false;
    // On the root: "rank R: reason" for every rank that failed, in rank order.
    std::vector<std::string> reasons;
};

RankFailures agreeOnFailures(const std::string &reason, int root, MPI_Comm comm);
