#include "interruption.h"
#include "mpiCommandLine.h"
#include "rankThreads.h"
#include "shardedConsole.h"

#include <QCoreApplication>

#include <mpi.h>

int main(int argc, char *argv[])
{
    ignoreWriteFailureSignals();
    QCoreApplication application(argc, argv);
    // Every rank parses the same words; help, version and a rejected command
    // line end the process before MPI starts.
    const MpiCommandLine line = parseMpiCommandLine();
    if (line.outcome != MpiCommandLine::Outcome::Run)
        return line.status;

    // Only the main thread calls MPI; the worker threads match.
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    shareCpusAmongRanks(MPI_COMM_WORLD);
    const int status = runShardedConsole(line, MPI_COMM_WORLD);
    MPI_Finalize();
    return status;
}
