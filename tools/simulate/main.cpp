// relaxogram-simulate: writes a Bloch-simulated dictionary (Database.txt) and,
// on request, a numerical phantom (DicomData.txt with its true maps), or
// prints the Cramer-Rao bounds of a tissue for an acquisition.

#include "base/interruption.h"
#include "base/vocabulary.h"
#include "base/workerThreads.h"
#include "match/matchMode.h"
#include "simulate/acquisition.h"
#include "simulate/bssfp.h"
#include "simulate/cramerRao.h"
#include "simulate/defaultGrid.h"
#include "simulate/dictionary.h"
#include "simulate/pairSignals.h"
#include "simulate/parameterGrid.h"
#include "simulate/phantom.h"
#include "simulate/progressBar.h"
#include "simulate/sequenceFile.h"
#include "toolkit/toolCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <iostream>
#include <sstream>
#include <optional>

namespace {

// The grid's options, by MapId: each is named kMaps[p].option and takes
// kDefaultRanges[p] by default.
struct GridOption {
    const char *description;
    double crlbDefault;  // the tissue of --crlb when the option is not given
};

const GridOption kGridOptions[kMapCount] = {
    {"T1 values in ms.", 1000.0},
    {"T2 values in ms; only pairs with T2 < T1 are simulated.", 100.0},
    {"Rozptyl values: FWHM in Hz of the Lorentzian frequency spread in a voxel.", 4.0},
    {"Off-resonance values in Hz.", 10.0},
    {"M0 values, positive.", 1.0},
};

constexpr const char *kDefaultTr = "5";
constexpr const char *kDefaultFlip = "15";
constexpr const char *kDefaultSnr = "100";
constexpr const char *kDefaultSeed = "1";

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
    for (double v : grid[T1Map])
        if (v <= 0.0)
            return error = "--t1: every T1 must be positive", false;
    for (double v : grid[T2Map])
        if (v <= 0.0)
            return error = "--t2: every T2 must be positive", false;
    for (double v : grid[RozptylMap])
        if (v < 0.0)
            return error = "--rozptyl: a frequency spread cannot be negative", false;
    for (double v : grid[M0Map])
        if (v <= 0.0)
            return error = "--m0: every M0 must be positive (a signal of M0 0 or below matches nothing)", false;
    if (relaxationPairs(grid).empty())
        return error = "no T1/T2 pair of the grid has T2 < T1", false;
    return true;
}

QString withDefault(const char *description, const char *value)
{
    return QString::fromUtf8(description) + " Default " + QString::fromUtf8(value) + ".";
}

// --shading LOW:HIGH, two positive factors.
bool readShading(const QString &text, PhantomOptions &options, std::string &error)
{
    const QStringList parts = text.split(':');
    bool lowOk = false, highOk = false;
    if (parts.size() == 2) {
        options.shadingLow = parts[0].toDouble(&lowOk);
        options.shadingHigh = parts[1].toDouble(&highOk);
    }
    if (lowOk && highOk && options.shadingLow > 0.0 && options.shadingHigh > 0.0 && std::isfinite(options.shadingLow)
        && std::isfinite(options.shadingHigh))
        return true;
    error = "--shading: \"" + text.toStdString() + "\" is not LOW:HIGH with two positive factors";
    return false;
}

// The M0 values of --match fit: one, 1 unless --m0 gives another.
bool fittedMatchGrid(const QCommandLineParser &parser, DictionaryGrid &grid, std::string &error)
{
    if (!parser.isSet(kMaps[M0Map].option)) {
        grid[M0Map] = {1.0};
        return true;
    }
    if (grid[M0Map].size() == 1)
        return true;
    error = "--m0: a dictionary for --match fit holds one M0, since relaxogram --m0 fit scales every entry to the "
            "pixel; give a single value, or leave --m0 out for 1";
    return false;
}

// The acquisition from --sequence, or the eleven phase cycles of --tr and --flip.
bool readAcquisition(const ToolCommandLine &commandLine, Acquisition &acquisition, std::string &error)
{
    const QCommandLineParser &parser = commandLine.parser();
    if (parser.isSet("sequence")) {
        for (const char *name : {"tr", "flip"})
            if (parser.isSet(name))
                commandLine.warn(std::string("--") + name + " has no effect with --sequence, which sets every sample");
        if (!readSequenceFile(parser.value("sequence"), acquisition, error)) {
            error = "--sequence: " + error;
            return false;
        }
        return true;
    }
    Sequence seq;
    if (!readNumber(parser, "tr", seq.trMs, error) || !readNumber(parser, "flip", seq.flipAngleDeg, error))
        return false;
    if (!trOutOfRange(seq.trMs).empty())
        return error = "--tr: TR must lie from " + QString::number(kShortestTrMs).toStdString() + " to " +
                       QString::number(kLongestTrMs).toStdString() + " ms (" + parser.value("tr").toStdString() +
                       " given): " + trOutOfRange(seq.trMs),
               false;
    if (seq.flipAngleDeg <= 0.0 || seq.flipAngleDeg >= 180.0)
        return error = "--flip: the flip angle must lie between 0 and 180 degrees", false;
    acquisition = phaseCycledBssfp(seq);
    return true;
}

int printCramerRao(const ToolCommandLine &commandLine, const Acquisition &acquisition)
{
    const QCommandLineParser &parser = commandLine.parser();
    const auto fail = [&](const std::string &message) { return commandLine.fail(message); };
    Tissue tissue;
    std::string error;
    for (MapId p : kMapIds) {
        const char *name = kMaps[p].option;
        tissue[p] = kGridOptions[p].crlbDefault;
        if (!parser.isSet(name))
            continue;
        ParameterRange range;
        if (!parseRange(parser.value(name).toStdString(), range, error))
            return fail(std::string("--") + name + ": " + error);
        if (range.to != range.from)
            return fail(std::string("--") + name + ": --crlb takes one tissue, so a single value");
        tissue[p] = range.from;
    }
    if (!(tissue.t1Ms > 0.0 && tissue.t2Ms > 0.0 && tissue.m0 > 0.0 && tissue.rozptylHz >= 0.0))
        return fail("--crlb: T1, T2 and M0 must be positive and rozptyl not negative");
    double snr = 0.0;
    if (!readNumber(parser, "snr", snr, error))
        return fail(error);
    if (!(snr > 0.0))
        return fail("--snr: --crlb needs a positive SNR");
    const Curve curve = acquisitionCurve(acquisition, tissue);
    double mean = 0.0;
    for (double v : curve)
        mean += v;
    mean /= double(kPhaseCycles);
    const double sigma = mean / snr;
    std::printf("Tissue T1 %g ms, T2 %g ms, rozptyl %g Hz, off-resonance %g Hz, M0 %g; samples", tissue.t1Ms,
                tissue.t2Ms, tissue.rozptylHz, tissue.offresonanceHz, tissue.m0);
    for (double v : curve)
        std::printf(" %.4g", v);
    std::printf("\n%s", cramerRaoTable(cramerRaoBounds(acquisition, tissue, sigma), sigma, snr).c_str());
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A full disk or a file size limit is a write error with its reason.
    ignoreWriteFailureSignals();
    // Numbers are printed with a decimal point whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    ToolCommandLine commandLine("relaxogram-simulate",
        QString::fromUtf8(
        "Simulates an acquisition of eleven samples and writes a dictionary %1 for\n"
        "relaxogram. Without --sequence the acquisition is phase-cycled balanced SSFP (11 phase\n"
        "cycles, magnitude at TE = TR/2) at --tr and --flip; --sequence FILE reads eleven samples\n"
        "of any kinds (spgr, bssfp, ir-bssfp) from a JSON file (see examples/sequences). With\n"
        "--phantom it also writes %2 for a numerical phantom and its true maps in\n"
        "truth/. With --crlb it prints the Cramer-Rao bounds of one tissue (the grid options as\n"
        "single values) instead.\n"
        "A grid option takes FROM:TO:STEP, FROM:TO:xFACTOR or a single value.")
            .arg(QLatin1String(kDictionaryInput.fileName), QLatin1String(kPixelInput.fileName)));
    QCommandLineParser &parser = commandLine.parser();
    const auto fail = [&](const std::string &message) { return commandLine.fail(message); };
    const auto warn = [&](const std::string &message) { commandLine.warn(message); };
    commandLine.addOption({{"o", "output"}, "Directory to write into (created when missing). Default: the current one.",
                      "directory", "."});
    commandLine.addOption({"sequence", "JSON file of the eleven samples to simulate (replaces --tr and --flip).", "file"});
    commandLine.addOption({"tr", withDefault("Repetition time TR in ms of the phase-cycled bSSFP.", kDefaultTr), "ms",
                      kDefaultTr});
    commandLine.addOption({"flip", withDefault("Flip angle in degrees of the phase-cycled bSSFP.", kDefaultFlip),
                      "degrees", kDefaultFlip});
    for (MapId p : kMapIds)
        commandLine.addOption({kMaps[p].option, withDefault(kGridOptions[p].description, kDefaultRanges[p]),
                               "range", kDefaultRanges[p]});
    commandLine.addOption({"match",
                           "The match the dictionary is for: exact (relaxogram's default, every M0 of --m0) or fit "
                           "(relaxogram --m0 fit, which fits M0 to each pixel: a single M0, 1 unless --m0 gives "
                           "one). Default exact.",
                           "exact|fit", "exact"});
    commandLine.addOption({"phantom", "Also write an N x N phantom.", "N"});
    commandLine.addOption({"shading",
                           "A smooth shading of the phantom's M0, from LOW in its first pixel to HIGH in its last "
                           "(log-linear along the diagonal), as a receive coil makes it; it scales each pixel's "
                           "samples and noise alike. Default none (1:1).",
                           "LOW:HIGH"});
    commandLine.addOption({"snr",
                      withDefault("Noise of the phantom and of --crlb: mean noiseless sample / noise sigma; 0 for "
                                  "no noise in the phantom.",
                                  kDefaultSnr),
                      "snr", kDefaultSnr});
    commandLine.addOption({"seed", withDefault("Seed of the phantom noise, a whole number from 0.", kDefaultSeed), "seed",
                      kDefaultSeed});
    commandLine.addThreadsOption();
    commandLine.addOption({"no-dictionary", "Write the phantom only."});
    commandLine.addOption({"crlb", "Print the Cramer-Rao bounds of T1, T2, rozptyl, off-resonance and M0 for one tissue "
                              "(default T1 1000, T2 100, rozptyl 4, off-resonance 10, M0 1) at --snr; "
                              "writes nothing."});
    commandLine.process(app);

    if (!parser.positionalArguments().isEmpty())
        return fail("unexpected argument \"" + parser.positionalArguments().first().toStdString() +
                    "\"; see --help");

    std::string error;
    Acquisition acquisition;
    if (!readAcquisition(commandLine, acquisition, error))
        return fail(error);

    if (parser.isSet("crlb")) {
        for (const char *name : {"phantom", "seed", "no-dictionary", "output", "threads", "match", "shading"})
            if (parser.isSet(name))
                warn(std::string("--") + name + " has no effect with --crlb");
        return printCramerRao(commandLine, acquisition);
    }

    DictionaryGrid grid;
    for (MapId p : kMapIds) {
        ParameterRange range;
        if (!parseRange(parser.value(kMaps[p].option).toStdString(), range, error))
            return fail(std::string("--") + kMaps[p].option + ": " + error);
        grid[p] = rangeValues(range);
    }
    MatchMode match = MatchMode::Exact;
    if (!matchModeNamed(parser.value("match").toStdString(), match))
        return fail("--match: \"" + parser.value("match").toStdString() + "\" is neither exact nor fit");
    if (match == MatchMode::FittedM0 && !fittedMatchGrid(parser, grid, error))
        return fail(error);
    if (!checkGrid(grid, error))
        return fail(error);

    bool ok = false;
    unsigned threadsRequested = 0;
    if (!commandLine.requestedThreads(threadsRequested, error))
        return fail(error);
    // More threads than cores do not make the simulation faster, and
    // thousands of them may not even start.
    const unsigned cores = availableCpus();
    const std::optional<unsigned> fromEnvironment = threadsFromEnvironment();
    const unsigned asked = threadsRequested > 0 ? threadsRequested : fromEnvironment.value_or(0);
    if (asked > cores)
        warn((threadsRequested > 0 ? "--threads " + std::to_string(threadsRequested)
                                   : std::string("RELAXOGRAM_THREADS=") + std::getenv("RELAXOGRAM_THREADS")) +
             ": using the " + std::to_string(cores) + (cores == 1 ? " core" : " cores") + " available");
    const unsigned threads = asked > cores ? cores : threadCount(threadsRequested);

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
            return fail("--seed: \"" + parser.value("seed").toStdString() +
                        "\" is not a seed; give a whole number from 0 to 18446744073709551615");
        if (parser.isSet("shading") && !readShading(parser.value("shading"), phantomOptions, error))
            return fail(error);
    } else {
        for (const char *name : {"snr", "seed", "shading"})
            if (parser.isSet(name))
                warn(std::string("--") + name + " has no effect without --phantom");
    }
    if (parser.isSet("no-dictionary") && !wantPhantom)
        return fail("--no-dictionary leaves nothing to do without --phantom");

    const QString output = parser.value("output");
    if (!QDir().mkpath(output))
        return fail("cannot create the directory " + output.toStdString());
    const std::string directory = output.toStdString();

    if (!parser.isSet("no-dictionary")) {
        const std::string path = directory + "/" + kDictionaryInput.fileName;
        std::ostringstream line;
        line << "Simulating " << entryCount(grid) << " dictionary entries (" << relaxationPairs(grid).size()
             << " T1/T2 pairs) on " << threads << " threads";
        commandLine.say(line.str());
        for (MapId p : kMapIds) {
            const std::vector<double> &values = grid[p];
            std::ostringstream detail;
            detail << "--" << kMaps[p].option << ": " << values.size() << (values.size() == 1 ? " value" : " values");
            if (!values.empty())
                detail << " from " << values.front() << " to " << values.back();
            commandLine.detail(detail.str());
        }
        // --quiet leaves the progress bar out too.
        ProgressBar bar(commandLine.quiet() ? nullptr : stderr, kDictionaryInput.fileName);
        const bool written = writeDictionary(path, acquisition, grid, threads,
                                             [&](std::size_t done, std::size_t total) { bar.update(done, total); },
                                             error);
        bar.finish();
        if (!written)
            return fail(error);
        commandLine.say("Wrote " + path);
    }

    if (wantPhantom) {
        const Phantom phantom = makePhantom(acquisition, phantomOptions, threads);
        if (!writePhantom(phantom, directory, error))
            return fail(error);
        std::ostringstream line;
        line << "Wrote a " << phantom.size << " x " << phantom.size << " phantom to " << directory << "/"
             << kPixelInput.fileName << " (noise sigma " << phantom.noiseSigma << ") and its true maps to "
             << directory << "/" << kTruthFolder;
        commandLine.say(line.str());
    }
    return 0;
}
