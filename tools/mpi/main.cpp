#include "base/interruption.h"
#include "base/memoryBudget.h"
#include "mpi/mpiCommandLine.h"
#include "mpi/rankThreads.h"
#include "mpi/shardedConsole.h"

#include <QCoreApplication>

#include <mpi.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <iostream>
#include <new>

int main(int argc, char *argv[])
{
    ignoreWriteFailureSignals();
    keepAllocatorWithinAddressLimit();  // before MPI and the reader start threads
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
    // Rank 0 speaks for the job; what the engine would say on another rank
    // (a warning about RELAXOGRAM_THREADS, say) rank 0 says once for all.
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank != 0) {
        std::cout.rdbuf(nullptr);
        std::cerr.rdbuf(nullptr);
    } else if (line.verbosity == Verbosity::Quiet) {
        // The console run writes through std::cout and through C's stdout alike.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            std::fflush(stdout);
            ::dup2(null, 1);
            ::close(null);
        }
    } else if (line.verbosity == Verbosity::Verbose) {
        int ranks = 1;
        MPI_Comm_size(MPI_COMM_WORLD, &ranks);
        std::cout << "relaxogram-mpi: " << ranks << (ranks == 1 ? " rank" : " ranks") << " sharing the "
                  << (line.shard == ShardMode::Dictionary ? "dictionary" : "pixels") << " of "
                  << line.directory.toStdString() << std::endl;
    }
    int status = 2;
    try {
        status = runShardedConsole(line, MPI_COMM_WORLD);
    } catch (const std::bad_alloc &) {
        // The reading and the matching report their own shortage; this is
        // for whatever else runs out on the way, wherever the other ranks are.
        std::cout << std::endl;
        std::fprintf(stderr, "Error: rank %d: not enough memory to complete the run.\n", rank);
        MPI_Abort(MPI_COMM_WORLD, 2);
    }
    MPI_Finalize();
    return status;
}
