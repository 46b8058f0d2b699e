// SPDX-License-Identifier: MPL-2.0
// relaxogram-accuracy: compares the T1 and T2 maps of a phantom directory with
// the true maps that relaxogram-simulate wrote into its truth/ directory.

#include "accuracy/tubeAccuracy.h"
#include "accuracy/tubeBounds.h"
#include "base/vocabulary.h"
#include "base/workerPool.h"
#include "base/workerThreads.h"
#include "mapio/mapGrid.h"
#include "simulate/sequenceFile.h"
#include "toolkit/toolCommandLine.h"

#include <QCoreApplication>

#include <clocale>
#include <cmath>
#include <cstdio>

namespace {

// A phantom's tube labels, its true T1 and T2 maps and the recovered ones,
// all of one size.
struct PhantomMaps {
    // The t1 and t2 grids come from the data directory, the other three from the truth directory.
    // The declaration order matters: readPhantomMaps fills the struct by position, and since the
    // members share one type, a swap would still compile and compare the wrong maps.
    MapGrid labels, trueT1, trueT2, t1, t2;
};

// The option names here are the strings that run and floorsOf look up in the parser, so a rename
// has to be made in both places: QCommandLineParser reports an undeclared name as not set.
void usage(ToolCommandLine &commandLine)
{
    commandLine.addPositionalArgument("DIR", "Data directory of a phantom, after a relaxogram run.");
    commandLine.addOption(
        {"truth",
         "The directory of the true maps. Default: DIR/truth. For maps made elsewhere from the "
         "phantom's samples (relaxogram-refine's DIR/refined, with DIR/truth).",
         "directory"});
    commandLine.addOption({"sequence",
                           "With --snr: the sequence file of the phantom's samples, for the bounds. Without it, "
                           "the bounds are those of relaxogram-simulate's default phase-cycled bSSFP.",
                           "file"});
    // The factor 0.674 is the median of the absolute value of a standard normal variable: a bound
    // of 2% gives a floor of about 1.35%.
    commandLine.addOption({"snr",
                           "The phantom's SNR (relaxogram-simulate --snr): adds each tube's floor, 0.674 times the "
                           "Cramer-Rao bound of T1 and of T2 (the median absolute error of an unbiased estimate "
                           "at the bound), the median over its pixels.",
                           "snr"});
}

// The maps of dir and of truth; of maps holding several runs, the last.
PhantomMaps readPhantomMaps(const std::string &dir, const std::string &truth)
{
    // The labels are read first because their row count is needed to read the recovered maps and
    // to check all four.
    const MapReadResult labels = readMapFile(truth + "/" + kTubeLabelsFile, 0);
    require(labels.ok, labels.error);
    const int rows = labels.grid.rows;
    const std::string t1 = std::string("/") + kMaps[T1Map].fileName;
    const std::string t2 = std::string("/") + kMaps[T2Map].fileName;
    // The truth files are read with 0 for the row count. The recovered ones get the labels' rows,
    // the height of one run, because a map file may hold the rows of several.
    const MapReadResult maps[4] = {readMapFile(truth + t1, 0), readMapFile(truth + t2, 0),
                                   readMapFile(dir + t1, rows), readMapFile(dir + t2, rows)};
    for (const MapReadResult &m : maps) {
        require(m.ok, m.error);
        require(m.grid.rows == rows && m.grid.columns == labels.grid.columns,
                "the maps and the truth differ in size: run relaxogram on the phantom's directory first");
    }
    // Same order as the members of PhantomMaps.
    return {labels.grid, maps[0].grid, maps[1].grid, maps[2].grid, maps[3].grid};
}

// The table is what the tool is asked for: printed whatever the verbosity.
// With bounds, each tube's floors follow.
void printTable(const std::vector<TubeAccuracy> &table, const std::vector<std::array<double, 2>> &bounds)
{
    std::printf("Median absolute relative error of the recovered maps, per tube\n");
    std::printf("%-7s %7s %9s %9s %9s %9s %11s", "tube", "pixels", "T1 (ms)", "T2 (ms)", "T1 error", "T2 error",
                "T1/T2 error");
    // The short format has no conversions, so printf ignores the two column names passed with it.
    std::printf(bounds.empty() ? "\n" : " %9s %9s\n", "T1 floor", "T2 floor");
    // Row i takes its floors from bounds[i], so bounds must be empty or list the same tubes in the
    // same order as table. Both lists are computed from the same label grid.
    for (std::size_t i = 0; i < table.size(); ++i) {
        const TubeAccuracy &a = table[i];
        const std::string name = a.label == 0 ? "filler" : std::to_string(a.label);
        // Errors are fractions and become percentages here: 0.034 prints as 3.4%. The widths
        // follow the header, with the percent sign taking the last place of each column: 8 + 1 for
        // 9, 10 + 1 for 11.
        std::printf("%-7s %7d %9.4g %9.4g %8.1f%% %8.1f%% %10.1f%%", name.c_str(), a.pixels, a.trueT1, a.trueT2,
                    100.0 * a.t1Error, 100.0 * a.t2Error, 100.0 * a.ratioError);
        if (bounds.empty())
            std::printf("\n");
        else
            std::printf(" %8.1f%% %8.1f%%\n", 100.0 * bounds[i][0], 100.0 * bounds[i][1]);
    }
}

// Each tube's floors at the --snr asked for; none without it.
std::vector<std::array<double, 2>> floorsOf(const QCommandLineParser &parser, const std::string &truth,
                                            const MapGrid &labels)
{
    if (!parser.isSet("snr")) {
        // A sequence file alone would have no effect on the table, so it is refused instead of
        // being silently ignored.
        if (parser.isSet("sequence"))
            throw ToolFailure("--sequence is for the bounds: give the phantom's --snr too");
        // An empty list makes printTable leave out the floor columns.
        return {};
    }
    bool ok = false;
    const double snr = parser.value("snr").toDouble(&ok);
    if (!ok || !(snr > 0.0) || !std::isfinite(snr))
        throw ToolFailure("--snr: \"" + parser.value("snr").toStdString() + "\" is not a number above 0");
    // The default acquisition stands unless --sequence replaces it below.
    Acquisition acquisition = phaseCycledBssfp(Sequence{});
    std::string error;
    if (parser.isSet("sequence"))
        require(readSequenceFile(parser.value("sequence"), acquisition, error), error);
    PhantomTruth phantom;
    phantom.labels = labels;
    // The floors depend on the true maps alone: every map in kMapIds is read from the truth
    // directory, not just T1 and T2, and the recovered maps play no part.
    for (MapId p : kMapIds) {
        const MapReadResult m = readMapFile(truth + "/" + kMaps[p].fileName, 0);
        require(m.ok, m.error);
        require(m.grid.rows == labels.rows && m.grid.columns == labels.columns,
                truth + "/" + kMaps[p].fileName + " is not the size of the tube labels");
        phantom.maps[p] = m.grid;
    }
    WorkerPool pool(workerThreads());
    return tubeBounds(phantom, acquisition, snr, pool);
}

void run(ToolCommandLine &commandLine)
{
    const QStringList args = commandLine.parser().positionalArguments();
    if (args.size() != 1)
        throw ToolFailure("give exactly one data directory; see --help");
    const std::string dir = args.first().toStdString();
    const QCommandLineParser &parser = commandLine.parser();
    const std::string truth = parser.isSet("truth") ? parser.value("truth").toStdString()
                                                    : dir + "/" + kTruthFolder;
    const PhantomMaps maps = readPhantomMaps(dir, truth);
    const std::vector<std::array<double, 2>> floors = floorsOf(parser, truth, maps.labels);
    // Reading, checking and the floors all come before the first printed line, so a bad option or
    // a map of the wrong size leaves no partial table.
    printTable(tubeAccuracy(maps.labels, maps.trueT1, maps.trueT2, maps.t1, maps.t2), floors);
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The application object takes the C locale from the environment; the
    // table is printed with a decimal point whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    ToolCommandLine commandLine(
        "relaxogram-accuracy",
        "Prints, tube by tube, the median absolute relative error of the recovered T1 and T2 maps\n"
        "of DIR against DIR/truth (written by relaxogram-simulate --phantom), or --truth DIR. When the\n"
        "maps hold the rows of several runs, the last run is compared.");
    // The options have to be declared before commandLine.run, whose callback reads their parsed
    // values.
    usage(commandLine);
    return commandLine.run(app, [&] { run(commandLine); });
}
