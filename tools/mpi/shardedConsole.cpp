// SPDX-License-Identifier: MPL-2.0
#include "mpi/shardedConsole.h"

#include "mpi/shardedSearch.h"
#include "run/bloch.h"
#include "run/consoleFlow.h"

// Rank 0 runs the console flow while the others wait in serve() for its reads; finish() must come
// after the flow, or they would wait for another command.
int runShardedConsole(const MpiCommandLine &line, MPI_Comm comm)
{
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    ShardedSearch search(line.shard, line.options.mode, comm);
    if (rank != 0) {
        search.serve();
        return 0;
    }
    bloch engine;
    engine.mapsOptions = line.options;
    const int status = runConsoleFlow(line.directory, engine, search);
    search.finish();
    return status;
}
