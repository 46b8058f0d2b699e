// SPDX-License-Identifier: MPL-2.0
// relaxogram-refine: refines each pixel's match of a data directory's last
// run by nonlinear least squares, beyond the dictionary's grid, into
// DIR/refined.

#include "base/workerPool.h"
#include "base/workerThreads.h"
#include "match/matchMode.h"
#include "refine/refineInputs.h"
#include "refine/refineRun.h"
#include "refine/refinedMaps.h"
#include "toolkit/mapsDirectory.h"
#include "toolkit/toolCommandLine.h"

#include <QCoreApplication>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <optional>

namespace {

// Turns a command line into one refinement of a data directory. The options are declared here, and
// run() checks them, reads the inputs, fits the pixels on a worker pool and writes the maps.
// main() hands run() to ToolCommandLine as a callback. Wrong arguments leave run() as a
// ToolFailure before the directory is opened.
void usage(ToolCommandLine &commandLine)
{
    commandLine.addPositionalArgument("DIR", "Data directory after a relaxogram run.");
    commandLine.addOption(
        {"sequence",
         "The sequence file (JSON, as relaxogram-simulate reads it) the dictionary was simulated "
         "from. Default: the one DatabaseInfo.txt names, found in DIR.",
         "file"});
    commandLine.addOption(
        {"m0",
         "exact: M0 is a parameter of the fit like the others, within the dictionary's M0 range; "
         "fit: M0 in closed form for every trial curve, as relaxogram --m0 fit takes it. Default: "
         "fit when the dictionary holds a single M0 value, else exact.",
         "exact|fit"});
    commandLine.addThreadsOption();
}

// The mode --m0 names (checked before anything is read), or none.
std::optional<MatchMode> askedM0(const QCommandLineParser &parser)
{
    // Kept apart from a mode that was given, because the default depends on the dictionary's M0
    // range, which run() knows only after reading the inputs.
    if (!parser.isSet("m0"))
        return std::nullopt;
    MatchMode mode{};
    if (!matchModeNamed(parser.value("m0").toStdString(), mode))
        throw ToolFailure("--m0: \"" + parser.value("m0").toStdString() + "\" is neither exact nor fit");
    return mode;
}

void run(ToolCommandLine &commandLine)
{
    const QCommandLineParser &parser = commandLine.parser();
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1)
        throw ToolFailure("give exactly one data directory; see --help");
    const std::string directory = args.first().toStdString();
    const std::optional<MatchMode> m0 = askedM0(parser);
    // One pool serves both the reading of the inputs and the fits.
    WorkerPool pool(threadCount(commandLine.requestedThreads()));

    const auto start = std::chrono::steady_clock::now();
    // This handle is lent to the reading and to the writing at the end, so it has to live until
    // both are done.
    const FileDescriptor data = openMapsDirectory(directory, "refine");
    std::optional<std::string> sequence;
    if (parser.isSet("sequence"))
        sequence = parser.value("sequence").toStdString();
    const RefineInputs inputs = readRefineInputs(data.get(), directory, sequence, pool);
    for (const std::string &note : inputs.maps.notes)
        commandLine.detail(note);
    FitSettings settings;
    // The bounds are also needed for the default of M0: a range from 1000 to 1000 is a single
    // value, so M0 is fitted in closed form. With --m0 exact such a dictionary leaves M0 a
    // parameter, held at that one value.
    settings.bounds = inputs.bounds;
    // Without --m0: fitted for a dictionary of one M0 value, else exact.
    settings.fitM0 = m0 ? *m0 == MatchMode::FittedM0 : inputs.bounds.single(M0Map);
    commandLine.detail("The acquisition: " + inputs.sequenceSource + "; M0 "
                       + (settings.fitM0 ? "in closed form" : "fitted as a parameter")
                       + (inputs.b1.empty() ? "" : "; each pixel at its B1 from B1map.txt"));
    commandLine.say("Refining " + std::to_string(inputs.pixelCount) + " pixels on "
                    + std::to_string(pool.threads()) + " threads");

    const std::vector<PixelFit> fits = refinePixels(inputs, settings, pool);
    // The fits go out together with the list of pixels they belong to; the T1 map's column count
    // gives the layout.
    writeRefinedMaps(data.get(), directory, fits, inputs.pixels.data(), inputs.maps.maps[T1Map].columns);
    // Taken after the writing, so the time covers reading, fitting and writing, but not the start
    // of the pool.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const FitCounts counts = countFits(fits);
    // The format takes each count as a std::size_t; a field of FitCounts with another type would
    // need its own specifier.
    std::fprintf(stderr, "%s: %zu pixels: %zu refined, %zu kept their match, %zu at a bound, %.2f s\n",
                 commandLine.name().c_str(), fits.size(), counts.converged, counts.kept, counts.atBound,
                 seconds);
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Has to follow the QCoreApplication, whose constructor takes over the environment's locale on
    // Unix. Under a locale with a decimal comma, the C functions would print 0.25 as 0,25 and stop
    // reading a number at its point.
    std::setlocale(LC_NUMERIC, "C");
    ToolCommandLine commandLine(
        "relaxogram-refine",
        "Refines every pixel of the last run's maps of DIR beyond the dictionary's grid: from the matched\n"
        "entry, the T1, T2, rozptyl, off-resonance and M0 that best fit the pixel's samples by nonlinear\n"
        "least squares (Ceres Solver) on the model of the sequence, within the dictionary's range of each\n"
        "parameter, at the pixel's B1 where DIR holds B1map.txt. Writes DIR/refined: the five maps,\n"
        "fit-status.txt (0 converged, 1 kept the match, 2 at a bound) and residual.txt.");
    usage(commandLine);
    // The lambda holds commandLine by reference, which is fine as main() keeps it alive throughout
    // the call.
    return commandLine.run(app, [&] { run(commandLine); });
}
