// SPDX-License-Identifier: MPL-2.0
#include "mpi/mpiCommandLine.h"

#include <cstdlib>

// Takes the first of these variables that is set, so their order decides; atoi turns text without
// a leading number into 0.
int launcherRank()
{
    for (const char *name : {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK", "SLURM_PROCID"})
        if (const char *value = std::getenv(name))
            return std::atoi(value);
    return 0;
}
