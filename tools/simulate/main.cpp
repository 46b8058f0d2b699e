// relaxogram-simulate: writes a Bloch-simulated dictionary (Database.txt) and,
// on request, a numerical phantom (DicomData.txt with its true maps).

#include "bssfp.h"
#include "defaultGrid.h"
#include "dictionary.h"
#include "orderedParallel.h"
#include "parameterGrid.h"
#include "phantom.h"
#include "progressBar.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace {

struct GridOption {
    const char *name;
    const char *description;
    const char *defaultValue;
    std::vector<double> DictionaryGrid::*values;
};

const GridOption kGridOptions[] = {
    {"t1", "T1 values in ms.", kDefaultT1Range, &DictionaryGrid::t1},
    {"t2", "T2 values in ms; only pairs with T2 < T1 are simulated.", kDefaultT2Range, &DictionaryGrid::t2},
    {"rozptyl", "Rozptyl values: FWHM in Hz of the Lorentzian frequency spread in a voxel.", kDefaultRozptylRange,
     &DictionaryGrid::rozptyl},
    {"offresonance", "Off-resonance values in Hz.", kDefaultOffresonanceRange, &DictionaryGrid::offresonance},
    {"m0", "M0 values.", kDefaultM0Range, &DictionaryGrid::m0},
};

int fail(const std::string &message)
{
    std::cerr << "relaxogram-simulate: " << message << std::endl;
    return 1;
}

bool readNumber(const QCommandLineParser &parser, const QString &name, double &value, std::string &error)
{
    bool ok = false;
    value = parser.value(name).toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        error = "--" + name.toStdString() + ": \"" + parser.value(name).toStdString() + "\" is not a number";
        return false;
    }
    return true;
}

bool checkGrid(const DictionaryGrid &grid, std::string &error)
{
    for (double v : grid.t1)
        if (v <= 0.0)
            return error = "--t1: every T1 must be positive", false;
    for (double v : grid.t2)
        if (v <= 0.0)
            return error = "--t2: every T2 must be positive", false;
    for (double v : grid.rozptyl)
        if (v < 0.0)
            return error = "--rozptyl: a frequency spread cannot be negative", false;
    if (relaxationPairs(grid).empty())
        return error = "no T1/T2 pair of the grid has T2 < T1", false;
    return true;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("relaxogram-simulate");
    QCoreApplication::setApplicationVersion("1.0");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Simulates phase-cycled balanced SSFP (11 phase cycles, magnitude at TE = TR/2) and writes a\n"
        "dictionary Database.txt for relaxogram. With --phantom it also writes DicomData.txt for a\n"
        "numerical phantom and its true maps in truth/.\n"
        "A grid option takes FROM:TO:STEP, FROM:TO:xFACTOR or a single value.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({{"o", "output"}, "Directory to write into (created when missing).", "directory", "."});
    parser.addOption({"tr", "Repetition time TR in ms.", "ms", "5"});
    parser.addOption({"flip", "Flip angle in degrees.", "degrees", "15"});
    for (const GridOption &g : kGridOptions)
        parser.addOption({g.name, QString::fromUtf8(g.description) + " Default " + QString::fromUtf8(g.defaultValue) + ".", "range",
                          g.defaultValue});
    parser.addOption({"phantom", "Also write an N x N phantom.", "N"});
    parser.addOption({"snr", "Phantom noise: mean noiseless sample / noise sigma; 0 for none.", "snr", "100"});
    parser.addOption({"seed", "Seed of the phantom noise.", "seed", "1"});
    parser.addOption({"threads", "Threads to use; 0 for all cores.", "count", "0"});
    parser.addOption({"no-dictionary", "Write the phantom only."});
    parser.process(app);

    if (!parser.positionalArguments().isEmpty())
        return fail("unexpected argument \"" + parser.positionalArguments().first().toStdString() +
                    "\"; see --help");

    std::string error;
    Sequence seq;
    if (!readNumber(parser, "tr", seq.trMs, error) || !readNumber(parser, "flip", seq.flipAngleDeg, error))
        return fail(error);
    if (seq.trMs <= 0.0)
        return fail("--tr: TR must be positive");
    if (seq.flipAngleDeg <= 0.0 || seq.flipAngleDeg >= 180.0)
        return fail("--flip: the flip angle must lie between 0 and 180 degrees");

    DictionaryGrid grid;
    for (const GridOption &g : kGridOptions) {
        ParameterRange range;
        if (!parseRange(parser.value(g.name).toStdString(), range, error))
            return fail(std::string("--") + g.name + ": " + error);
        grid.*g.values = rangeValues(range);
    }
    if (!checkGrid(grid, error))
        return fail(error);

    bool ok = false;
    const uint threadsRequested = parser.value("threads").toUInt(&ok);
    if (!ok)
        return fail("--threads: \"" + parser.value("threads").toStdString() + "\" is not a count");
    const unsigned threads = threadsFor(threadsRequested);

    const bool wantPhantom = parser.isSet("phantom");
    PhantomOptions phantomOptions;
    if (wantPhantom) {
        phantomOptions.size = parser.value("phantom").toInt(&ok);
        if (!ok || phantomOptions.size < 4 || phantomOptions.size > 4096)
            return fail("--phantom: N must be a whole number from 4 to 4096");
        if (!readNumber(parser, "snr", phantomOptions.snr, error))
            return fail(error);
        if (phantomOptions.snr < 0.0)
            return fail("--snr: the SNR cannot be negative");
        phantomOptions.seed = parser.value("seed").toULongLong(&ok);
        if (!ok)
            return fail("--seed: \"" + parser.value("seed").toStdString() + "\" is not a whole number");
    }
    if (parser.isSet("no-dictionary") && !wantPhantom)
        return fail("--no-dictionary leaves nothing to do without --phantom");

    const QString output = parser.value("output");
    if (!QDir().mkpath(output))
        return fail("cannot create the directory " + output.toStdString());
    const std::string directory = output.toStdString();

    if (!parser.isSet("no-dictionary")) {
        const std::string path = directory + "/Database.txt";
        std::cout << "Simulating " << entryCount(grid) << " dictionary entries (" << relaxationPairs(grid).size()
                  << " T1/T2 pairs) on " << threads << " threads" << std::endl;
        ProgressBar bar(stderr, "Database.txt");
        const bool written = writeDictionary(path, seq, grid, threads,
                                             [&](std::size_t done, std::size_t total) { bar.update(done, total); },
                                             error);
        bar.finish();
        if (!written)
            return fail(error);
        std::cout << "Wrote " << path << std::endl;
    }

    if (wantPhantom) {
        const Phantom phantom = makePhantom(seq, phantomOptions, threads);
        if (!writePhantom(phantom, directory, error))
            return fail(error);
        std::cout << "Wrote a " << phantom.size << " x " << phantom.size << " phantom to " << directory
                  << "/DicomData.txt (noise sigma " << phantom.noiseSigma << ") and its true maps to "
                  << directory << "/truth" << std::endl;
    }
    return 0;
}
