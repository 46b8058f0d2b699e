// relaxogram-accuracy: compares the T1 and T2 maps of a phantom directory with
// the true maps that relaxogram-simulate wrote into its truth/ directory.

#include "accuracy/tubeAccuracy.h"
#include "base/vocabulary.h"
#include "mapio/mapGrid.h"
#include "toolkit/toolCommandLine.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The application object takes the C locale from the environment; the
    // table is printed with a decimal point whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    ToolCommandLine commandLine(
        "relaxogram-accuracy",
        "Prints, tube by tube, the median absolute relative error of the recovered T1 and T2 maps\n"
        "of DIR against DIR/truth (written by relaxogram-simulate --phantom). When the maps hold the\n"
        "rows of several runs, the last run is compared.");
    commandLine.addPositionalArgument("DIR", "Data directory of a phantom, after a relaxogram run.");
    commandLine.process(app);
    const auto fail = [&](const std::string &message) { return commandLine.fail(message); };
    const QStringList args = commandLine.parser().positionalArguments();
    if (args.size() != 1)
        return fail("give exactly one data directory; see --help");
    const std::string dir = args.first().toStdString();

    const std::string truth = dir + "/" + kTruthFolder;
    const MapReadResult labels = readMapFile(truth + "/" + kTubeLabelsFile, 0);
    if (!labels.ok)
        return fail(labels.error);
    const int rows = labels.grid.rows;
    const std::string t1 = std::string("/") + kMaps[T1Map].fileName;
    const std::string t2 = std::string("/") + kMaps[T2Map].fileName;
    MapReadResult maps[4] = {readMapFile(truth + t1, 0), readMapFile(truth + t2, 0),
                             readMapFile(dir + t1, rows), readMapFile(dir + t2, rows)};
    for (const MapReadResult &m : maps) {
        if (!m.ok)
            return fail(m.error);
        if (m.grid.rows != rows || m.grid.columns != labels.grid.columns)
            return fail("the maps and the truth differ in size: run relaxogram on the phantom's directory first");
    }

    const auto table = tubeAccuracy(labels.grid, maps[0].grid, maps[1].grid, maps[2].grid, maps[3].grid);
    std::printf("Median absolute relative error of the recovered maps, per tube\n");
    std::printf("%-7s %7s %9s %9s %9s %9s %11s\n", "tube", "pixels", "T1 (ms)", "T2 (ms)", "T1 error", "T2 error",
                "T1/T2 error");
    for (const TubeAccuracy &a : table) {
        const std::string name = a.label == 0 ? "filler" : std::to_string(a.label);
        std::printf("%-7s %7d %9.4g %9.4g %8.1f%% %8.1f%% %10.1f%%\n", name.c_str(), a.pixels, a.trueT1, a.trueT2,
                    100.0 * a.t1Error, 100.0 * a.t2Error, 100.0 * a.ratioError);
    }
    return 0;
}
