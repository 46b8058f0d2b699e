// relaxogram-accuracy: compares the T1 and T2 maps of a phantom directory with
// the true maps that relaxogram-simulate wrote into its truth/ directory.

#include "accuracy/tubeAccuracy.h"
#include "base/vocabulary.h"
#include "mapio/mapGrid.h"
#include "toolkit/toolCommandLine.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdio>

namespace {

// A phantom's tube labels, its true T1 and T2 maps and the recovered ones,
// all of one size.
struct PhantomMaps {
    MapGrid labels, trueT1, trueT2, t1, t2;
};

void usage(ToolCommandLine &commandLine)
{
    commandLine.addPositionalArgument("DIR", "Data directory of a phantom, after a relaxogram run.");
    commandLine.addOption(
        {"truth",
         "The directory of the true maps. Default: DIR/truth. For maps made elsewhere from the "
         "phantom's samples (relaxogram-refine's DIR/refined, with DIR/truth).",
         "directory"});
}

// The maps of dir and of truth; of maps holding several runs, the last.
PhantomMaps readPhantomMaps(const std::string &dir, const std::string &truth)
{
    const MapReadResult labels = readMapFile(truth + "/" + kTubeLabelsFile, 0);
    require(labels.ok, labels.error);
    const int rows = labels.grid.rows;
    const std::string t1 = std::string("/") + kMaps[T1Map].fileName;
    const std::string t2 = std::string("/") + kMaps[T2Map].fileName;
    const MapReadResult maps[4] = {readMapFile(truth + t1, 0), readMapFile(truth + t2, 0),
                                   readMapFile(dir + t1, rows), readMapFile(dir + t2, rows)};
    for (const MapReadResult &m : maps) {
        require(m.ok, m.error);
        require(m.grid.rows == rows && m.grid.columns == labels.grid.columns,
                "the maps and the truth differ in size: run relaxogram on the phantom's directory first");
    }
    return {labels.grid, maps[0].grid, maps[1].grid, maps[2].grid, maps[3].grid};
}

// The table is what the tool is asked for: printed whatever the verbosity.
void printTable(const std::vector<TubeAccuracy> &table)
{
    std::printf("Median absolute relative error of the recovered maps, per tube\n");
    std::printf("%-7s %7s %9s %9s %9s %9s %11s\n", "tube", "pixels", "T1 (ms)", "T2 (ms)", "T1 error", "T2 error",
                "T1/T2 error");
    for (const TubeAccuracy &a : table) {
        const std::string name = a.label == 0 ? "filler" : std::to_string(a.label);
        std::printf("%-7s %7d %9.4g %9.4g %8.1f%% %8.1f%% %10.1f%%\n", name.c_str(), a.pixels, a.trueT1, a.trueT2,
                    100.0 * a.t1Error, 100.0 * a.t2Error, 100.0 * a.ratioError);
    }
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
    printTable(tubeAccuracy(maps.labels, maps.trueT1, maps.trueT2, maps.t1, maps.t2));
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
    usage(commandLine);
    return commandLine.run(app, [&] { run(commandLine); });
}
