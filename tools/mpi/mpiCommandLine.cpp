#include "mpi/mpiCommandLine.h"

#include "base/vocabulary.h"
#include "toolkit/toolCommandLine.h"

#include <QCoreApplication>

#include <cstdlib>
#include <iostream>

namespace {

const QString kDescription =
    "Makes the five maps of a data directory exactly as relaxogram --directory does, with the\n"
    "work shared among the ranks of an MPI job, started as\n"
    "  mpirun -np N relaxogram-mpi --directory D\n"
    "or under Slurm as\n"
    "  srun relaxogram-mpi --directory D\n"
    "Rank 0 prints what the console run prints and writes the maps once every rank's result\n"
    "is in; a rank that fails makes the job end with a non-zero status and leaves every map\n"
    "untouched.";

}  // namespace

int launcherRank()
{
    for (const char *name : {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK", "SLURM_PROCID"})
        if (const char *value = std::getenv(name))
            return std::atoi(value);
    return 0;
}

MpiCommandLine parseMpiCommandLine()
{
    ToolCommandLine tool("relaxogram-mpi", kDescription);
    QCommandLineParser &parser = tool.parser();
    const QCommandLineOption directoryOption(QStringList{"dir", "directory"},
                                             "The data directory, as in relaxogram --directory.",
                                             "directory");
    const QCommandLineOption shardOption(
        "shard",
        "What the ranks share: dictionary (each rank reads a byte range of Database.txt and "
        "matches every pixel against its entries; for dictionaries larger than one node's "
        "memory) or pixels (each rank reads the whole dictionary and matches its share of the "
        "pixels; for huge images). Default dictionary.",
        "dictionary|pixels", "dictionary");
    const QCommandLineOption m0Option("m0",
                                      "How M0 is matched, as in relaxogram: exact (each entry with the M0 it holds) "
                                      "or fit (each entry scaled by the M0 that fits the pixel best). Default exact.",
                                      "exact|fit", matchModeName(MatchMode::Exact));
    const QCommandLineOption residualOption(
        "residual", QStringLiteral("Also write %1, as relaxogram --residual does.").arg(kResidualMap.fileName));
    tool.addOption(directoryOption);
    tool.addOption(shardOption);
    tool.addOption(m0Option);
    tool.addOption(residualOption);

    const bool speaks = launcherRank() == 0;
    MpiCommandLine line;
    const auto reject = [&](const std::string &reason) {
        if (speaks)
            tool.fail(reason);
        line.outcome = MpiCommandLine::Outcome::Rejected;
        // The other ranks leave the status to rank 0: one of them ending
        // first with a failure would make the launcher kill rank 0 before
        // it has said why.
        line.status = speaks ? 1 : 0;
        return line;
    };
    std::string error;
    const ToolCommandLine::Parsed parsed = tool.parse(QCoreApplication::arguments(), error);
    if (parsed == ToolCommandLine::Parsed::Rejected)
        return reject(error);
    if (parsed != ToolCommandLine::Parsed::Run) {
        if (speaks)
            std::cout << (parsed == ToolCommandLine::Parsed::Help ? tool.helpText() : tool.versionText())
                             .toStdString()
                      << std::flush;
        line.outcome = MpiCommandLine::Outcome::Done;
        line.status = 0;
        return line;
    }
    line.verbosity = tool.verbosity();
    if (!parser.positionalArguments().isEmpty())
        return reject("unexpected argument \"" + parser.positionalArguments().first().toStdString()
                      + "\"");
    if (!parser.isSet(directoryOption))
        return reject("give the data directory: relaxogram-mpi --directory <directory>");
    const QString shard = parser.value(shardOption);
    if (shard == "dictionary")
        line.shard = ShardMode::Dictionary;
    else if (shard == "pixels")
        line.shard = ShardMode::Pixels;
    else
        return reject("--shard: \"" + shard.toStdString() + "\" is neither dictionary nor pixels");
    if (!matchModeNamed(parser.value(m0Option).toStdString(), line.options.mode))
        return reject("--m0: \"" + parser.value(m0Option).toStdString() + "\" is neither exact nor fit");
    line.options.residual = parser.isSet(residualOption);
    line.directory = parser.value(directoryOption);
    line.outcome = MpiCommandLine::Outcome::Run;
    line.status = 0;
    return line;
}
