// SPDX-License-Identifier: MPL-2.0
// relaxogram-mpi: the console run of relaxogram --directory with the
// dictionary, or the pixels, shared among the ranks of an MPI job.

#include "base/interruption.h"
#include "base/memoryBudget.h"
#include "base/vocabulary.h"
#include "mpi/mpiCommandLine.h"
#include "mpi/rankThreads.h"
#include "mpi/shardedConsole.h"
#include "toolkit/toolCommandLine.h"

#include <QCoreApplication>

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <mpi.h>
#include <new>
#include <unistd.h>

namespace {

constexpr const char *kDirectoryOption = "directory";
constexpr const char *kShardOption = "shard";
constexpr const char *kM0Option = "m0";
constexpr const char *kResidualOption = "residual";

void usage(ToolCommandLine &commandLine)
{
    commandLine.addOption({QStringList{"dir", kDirectoryOption},
                           "The data directory, as in relaxogram --directory.", "directory"});
    commandLine.addOption(
        {kShardOption,
         "What the ranks share: dictionary (each rank reads a byte range of Database.txt and "
         "matches every pixel against its entries; for dictionaries larger than one node's "
         "memory) or pixels (each rank reads the whole dictionary and matches its share of the "
         "pixels; for huge images). Default dictionary.",
         "dictionary|pixels", "dictionary"});
    commandLine.addOption({kM0Option,
                           "How M0 is matched, as in relaxogram: exact (each entry with the M0 it holds) or fit "
                           "(each entry scaled by the M0 that fits the pixel best). Default exact.",
                           "exact|fit", matchModeName(MatchMode::Exact)});
    commandLine.addOption(
        {kResidualOption, QStringLiteral("Also write %1, as relaxogram --residual does.").arg(kResidualMap.fileName)});
}

// The job that the parsed command line asks for.
MpiCommandLine readRequest(const ToolCommandLine &commandLine)
{
    const QCommandLineParser &parser = commandLine.parser();
    if (!parser.positionalArguments().isEmpty())
        throw ToolFailure("unexpected argument \"" + parser.positionalArguments().first().toStdString()
                          + "\"");
    if (!parser.isSet(kDirectoryOption))
        throw ToolFailure("give the data directory: relaxogram-mpi --directory <directory>");
    MpiCommandLine line;
    const QString shard = parser.value(kShardOption);
    if (shard == "dictionary")
        line.shard = ShardMode::Dictionary;
    else if (shard == "pixels")
        line.shard = ShardMode::Pixels;
    else
        throw ToolFailure("--shard: \"" + shard.toStdString() + "\" is neither dictionary nor pixels");
    if (!matchModeNamed(parser.value(kM0Option).toStdString(), line.options.mode))
        throw ToolFailure("--m0: \"" + parser.value(kM0Option).toStdString() + "\" is neither exact nor fit");
    line.options.residual = parser.isSet(kResidualOption);
    line.directory = parser.value(kDirectoryOption);
    line.verbosity = commandLine.verbosity();
    return line;
}

// Rank 0 speaks for the job; what the engine would say on another rank (a
// warning about RELAXOGRAM_THREADS, say) rank 0 says once for all.
void directOutput(int rank, const MpiCommandLine &line, const ToolCommandLine &commandLine)
{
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
    } else {
        int ranks = 1;
        MPI_Comm_size(MPI_COMM_WORLD, &ranks);
        commandLine.detail("relaxogram-mpi: " + std::to_string(ranks) + (ranks == 1 ? " rank" : " ranks")
                           + " sharing the " + (line.shard == ShardMode::Dictionary ? "dictionary" : "pixels")
                           + " of " + line.directory.toStdString());
    }
}

// The console run shared among the ranks: its exit status on rank 0, 0 on
// the others.
int runRanks(const MpiCommandLine &line, int rank)
{
    try {
        return runShardedConsole(line, MPI_COMM_WORLD);
    } catch (const std::bad_alloc &) {
        // The reading and the matching report their own shortage; this is
        // for whatever else runs out on the way, wherever the other ranks are.
        std::cout << std::endl;
        std::fprintf(stderr, "Error: rank %d: not enough memory to complete the run.\n", rank);
        MPI_Abort(MPI_COMM_WORLD, 2);
        return 2;
    }
}

int run(ToolCommandLine &commandLine, int &argc, char **&argv)
{
    const MpiCommandLine line = readRequest(commandLine);
    // Only the main thread calls MPI; the worker threads match.
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    shareCpusAmongRanks(MPI_COMM_WORLD);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    directOutput(rank, line, commandLine);
    const int status = runRanks(line, rank);
    MPI_Finalize();
    return status;
}

}  // namespace

int main(int argc, char *argv[])
{
    ignoreWriteFailureSignals();
    keepAllocatorWithinAddressLimit();  // before MPI and the reader start threads
    QCoreApplication application(argc, argv);
    ToolCommandLine commandLine(
        "relaxogram-mpi",
        "Makes the five maps of a data directory exactly as relaxogram --directory does, with the\n"
        "work shared among the ranks of an MPI job, started as\n"
        "  mpirun -np N relaxogram-mpi --directory D\n"
        "or under Slurm as\n"
        "  srun relaxogram-mpi --directory D\n"
        "Rank 0 prints what the console run prints and writes the maps once every rank's result\n"
        "is in; a rank that fails makes the job end with a non-zero status and leaves every map\n"
        "untouched.");
    usage(commandLine);
    // Every rank parses the same words, and only the launcher's rank 0 says
    // what comes of them, all before MPI starts: the help is printed once,
    // and a refused command line ends the job with rank 0's status, not with
    // another rank's that could make the launcher kill rank 0 before it has
    // said why.
    commandLine.setSpeaking(launcherRank() == 0);
    return commandLine.runWithStatus(application, [&] { return run(commandLine, argc, argv); });
}
