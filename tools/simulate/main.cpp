// SPDX-License-Identifier: MPL-2.0
// relaxogram-simulate: writes a Bloch-simulated dictionary (Database.txt) and,
// on request, a numerical phantom (DicomData.txt with its true maps), or
// prints the Cramer-Rao bounds of a tissue for an acquisition.

#include "base/interruption.h"
#include "base/vocabulary.h"
#include "base/workerThreads.h"
#include "match/matchMode.h"
#include "read/dictionaryInfo.h"
#include "simulate/acquisition.h"
#include "simulate/bssfp.h"
#include "simulate/cramerRao.h"
#include "simulate/defaultGrid.h"
#include "simulate/dictionary.h"
#include "simulate/offresonanceSign.h"
#include "simulate/pairSignals.h"
#include "simulate/parameterGrid.h"
#include "simulate/phantom.h"
#include "simulate/progressBar.h"
#include "simulate/sequenceFile.h"
#include "toolkit/toolCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace {

// The grid's options, by MapId: each is named kMaps[p].option and takes
// kDefaultRanges[p] by default.
struct GridOption {
    // A full sentence or two ending in a full stop, because withDefault appends "Default ..."
    // straight after it to make the help text.
    const char *description;
    double crlbDefault;  // the tissue of --crlb when the option is not given
};

// Indexed by MapId, so a row must stand at the position of its map. The defaults 1000, 100, 4, 10
// and 1 are written out again in the help of --crlb in usage and have to change together with it.
// A missing row would compile and leave a null description.
const GridOption kGridOptions[kMapCount] = {
    {"T1 values in ms.", 1000.0},
    {"T2 values in ms; only pairs with T2 < T1 are simulated.", 100.0},
    {"Rozptyl values: FWHM in Hz of the Lorentzian frequency spread in a voxel.", 4.0},
    {"Off-resonance values in Hz.", 10.0},
    {"M0 values, positive.", 1.0},
};

// Kept as text because each one is both the parser's default value and part of the help sentence.
// An option left out is then parsed and checked by the same code as one typed by the user.
constexpr const char *kDefaultTr = "5";
constexpr const char *kDefaultFlip = "15";
constexpr const char *kDefaultSnr = "100";
constexpr const char *kDefaultSeed = "1";
// These names are used where the option is added, where it is read and in the error messages; one
// constant keeps the three in agreement.
constexpr const char *kB1Option = "b1";
constexpr const char *kB1FieldOption = "b1-field";
constexpr const char *kFreeB1Option = "free-b1";

// Joins the two with a space: "Flip angle in degrees of the phase-cycled bSSFP." and "15" give
// that sentence followed by "Default 15."
QString withDefault(const char *description, const char *value)
{
    return QString::fromUtf8(description) + " Default " + QString::fromUtf8(value) + ".";
}

// --- The command line -------------------------------------------------------

void addAcquisitionOptions(ToolCommandLine &commandLine)
{
    commandLine.addOption(
        {"sequence", "JSON file of the eleven samples to simulate (replaces --tr and --flip).", "file"});
    commandLine.addOption({"tr",
                           withDefault("Repetition time TR in ms of the phase-cycled bSSFP.", kDefaultTr),
                           "ms", kDefaultTr});
    commandLine.addOption({"flip",
                           withDefault("Flip angle in degrees of the phase-cycled bSSFP.", kDefaultFlip),
                           "degrees", kDefaultFlip});
}

// For off-resonance the default registered here is the two-signed range, which readGrid replaces
// when the option is not given and the samples cannot tell the sign. Code that wants the default
// in force must therefore go through readGrid, not the parser's value.
void addGridOptions(ToolCommandLine &commandLine)
{
    for (MapId p : kMapIds)
        commandLine.addOption({kMaps[p].option, withDefault(kGridOptions[p].description, kDefaultRanges[p]),
                               "range", kDefaultRanges[p]});
    // Registered without a default value: readB1Values tells "not given" from "given as 1", since
    // the two lead to different plans.
    commandLine.addOption(
        {kB1Option,
         QString(
             "Relative flip-angle scales B1 (1: nominal) of the dictionary, applied to every sample's flip "
             "angle: the whole grid at each B1 in turn, and %1 lists each B1's entries. Default 1, "
             "without %1.")
             .arg(kDictionaryInfoFile),
         "range"});
    commandLine.addOption({"match",
                           "The match the dictionary is for: exact (relaxogram's default, every M0 of --m0) or fit "
                           "(relaxogram --m0 fit, which fits M0 to each pixel: a single M0, 1 unless --m0 gives "
                           "one). Default exact.",
                           "exact|fit", "exact"});
}

void addPhantomOptions(ToolCommandLine &commandLine)
{
    commandLine.addOption({"phantom", "Also write an N x N phantom.", "N"});
    commandLine.addOption({"shading",
                           "A smooth shading of the phantom's M0, from LOW in its first pixel to HIGH in its last "
                           "(log-linear along the diagonal), as a receive coil makes it; it scales each pixel's "
                           "samples and noise alike. Default none (1:1).",
                           "LOW:HIGH"});
    // One option for two jobs with different lower limits: readPhantomOptions accepts 0 as no
    // noise, while printCramerRao needs a value above 0 because it divides by it.
    commandLine.addOption(
        {"snr",
         withDefault("Noise of the phantom and of --crlb: mean noiseless sample / noise sigma; 0 "
                     "for no noise in the phantom.",
                     kDefaultSnr),
         "snr", kDefaultSnr});
    commandLine.addOption({"seed",
                           withDefault("Seed of the phantom noise, a whole number from 0.", kDefaultSeed),
                           "seed", kDefaultSeed});
    commandLine.addOption(
        {kB1FieldOption,
         QString("A smooth B1 field across the phantom from LOW to HIGH (or one VALUE throughout) that "
                 "scales the "
                 "flip angles of each pixel; the phantom then holds each pixel's B1 in %1 and truth/%1. "
                 "Default: none, every flip angle nominal.")
             .arg(kB1Input.fileName),
         "LOW:HIGH"});
}

// Must be called before the command line is parsed, as the parser knows just the options added by
// then. Help lists them in the order they are added here.
void usage(ToolCommandLine &commandLine)
{
    commandLine.addOption({{"o", "output"},
                           "Directory to write into (created when missing). Default: the current one.",
                           "directory",
                           "."});
    addAcquisitionOptions(commandLine);
    addGridOptions(commandLine);
    addPhantomOptions(commandLine);
    commandLine.addThreadsOption();
    commandLine.addOption({"no-dictionary", "Write the phantom only."});
    commandLine.addOption({"crlb",
                           "Print the Cramer-Rao bounds of T1, T2, rozptyl, off-resonance and M0 for one "
                           "tissue (default T1 1000, T2 100, rozptyl 4, off-resonance 10, M0 1) at --snr; "
                           "writes nothing."});
    commandLine.addOption({kFreeB1Option,
                           "With --crlb: the bounds with B1 a sixth free parameter too, as when no "
                           "B1 map fixes it."});
}

// --- Reading it ---------------------------------------------------------------

double numberOption(const QCommandLineParser &parser, const QString &name)
{
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    if (!ok || !std::isfinite(value))
        throw ToolFailure("--" + name.toStdString() + ": \"" + parser.value(name).toStdString()
                          + "\" is not a number");
    return value;
}

// isSet is true for an option typed on the command line and false for one that merely has a
// default, so the defaults of --snr or --seed cause no warning. Each name that was typed gets its
// own message, such as "--tr has no effect with --sequence, which sets every sample", and the run
// goes on.
void warnIfSet(const ToolCommandLine &commandLine, std::initializer_list<const char *> names,
               const std::string &why)
{
    for (const char *name : names)
        if (commandLine.parser().isSet(name))
            commandLine.warn(std::string("--") + name + " has no effect " + why);
}

// The acquisition from --sequence, or the eleven phase cycles of --tr and --flip.
Acquisition readAcquisition(const ToolCommandLine &commandLine)
{
    const QCommandLineParser &parser = commandLine.parser();
    Acquisition acquisition;
    std::string error;
    // With a sequence file --tr and --flip are not even parsed, so a malformed value there brings
    // a warning and no failure.
    if (parser.isSet("sequence")) {
        warnIfSet(commandLine, {"tr", "flip"}, "with --sequence, which sets every sample");
        if (!readSequenceFile(parser.value("sequence"), acquisition, error))
            throw ToolFailure("--sequence: " + error);
        return acquisition;
    }
    Sequence seq;
    seq.trMs = numberOption(parser, "tr");
    seq.flipAngleDeg = numberOption(parser, "flip");
    // trOutOfRange answers with the reason as text, empty when TR is acceptable; the reason ends
    // the message.
    if (!trOutOfRange(seq.trMs).empty())
        throw ToolFailure("--tr: TR must lie from " + QString::number(kShortestTrMs).toStdString() + " to "
                          + QString::number(kLongestTrMs).toStdString() + " ms ("
                          + parser.value("tr").toStdString() + " given): " + trOutOfRange(seq.trMs));
    // Both ends are excluded: 0 and 180 degrees are refused. NaN would pass these two comparisons,
    // but numberOption has already rejected it.
    if (seq.flipAngleDeg <= 0.0 || seq.flipAngleDeg >= 180.0)
        throw ToolFailure("--flip: the flip angle must lie between 0 and 180 degrees");
    return phaseCycledBssfp(seq);
}

// The acquisition's name in DatabaseInfo.txt.
std::string acquisitionName(const QCommandLineParser &parser)
{
    // The file's name without its directory, so the description does not depend on where the
    // sequence file was kept.
    if (parser.isSet("sequence"))
        return QFileInfo(parser.value("sequence")).fileName().toStdString();
    // Uses the text as typed, not the parsed number: the defaults give "phase-cycled bSSFP, TR 5
    // ms, flip angle 15 degrees".
    return "phase-cycled bSSFP, TR " + parser.value("tr").toStdString() + " ms, flip angle "
           + parser.value("flip").toStdString() + " degrees";
}

// Apart from rangeOption because readGrid also parses a default that is not the parser's value for
// the option. The name serves the error message alone.
ParameterRange rangeOf(const std::string &text, const char *name)
{
    ParameterRange range;
    std::string error;
    if (!parseRange(text, range, error))
        throw ToolFailure(std::string("--") + name + ": " + error);
    return range;
}

ParameterRange rangeOption(const QCommandLineParser &parser, const char *name)
{
    return rangeOf(parser.value(name).toStdString(), name);
}

// Every B1 must be a relative scale of the flip angles.
void checkB1(double b1, const char *option)
{
    // Written as a negated "in range" so that NaN, for which every comparison is false, is refused
    // as well.
    if (!(b1 > 0.0 && b1 <= kLargestB1))
        throw ToolFailure(std::string("--") + option + ": every B1 must lie above 0 and at most "
                          + QString::number(kLargestB1).toStdString()
                          + ": it scales the flip angles, 1 nominal (a map in percent: divide by 100)");
}

// The grid's off-resonance by default: f >= 0 where the sign cannot be told
// (the map holds |f|), 0 alone where the samples do not see f at all.
const char *defaultOffresonance(OffresonanceSign sign)
{
    return sign == OffresonanceSign::Told     ? kDefaultRanges[OffresonanceMap]
           : sign == OffresonanceSign::Untold ? kDefaultNonNegativeOffresonance
                                              : "0";
}

// The match the dictionary is for, from --match.
MatchMode matchModeOf(const QCommandLineParser &parser)
{
    // matchModeNamed reports an unknown word by returning false; when --match is not given the
    // word is the registered default, "exact".
    MatchMode match = MatchMode::Exact;
    if (!matchModeNamed(parser.value("match").toStdString(), match))
        throw ToolFailure("--match: \"" + parser.value("match").toStdString() + "\" is neither exact nor fit");
    return match;
}

// Expands each option into its list of values first and checks afterwards, so the limits hold for
// every value of a range and not just its ends. Off-resonance has no check of its own, since both
// signs and 0 are meaningful.
DictionaryGrid readGrid(const QCommandLineParser &parser, OffresonanceSign sign)
{
    DictionaryGrid grid;
    for (MapId p : kMapIds) {
        const char *name = kMaps[p].option;
        // The default follows the sign that the samples can tell, but a range the user typed is
        // taken as it is. Negative values given for an acquisition blind to the sign stay in the
        // grid, and sayWhatTheSequenceCannotTell then says that they repeat the samples at +f.
        grid[p] = rangeValues(p == OffresonanceMap && !parser.isSet(name)
                                  ? rangeOf(defaultOffresonance(sign), name)
                                  : rangeOption(parser, name));
    }
    for (double v : grid[T1Map])
        if (v <= 0.0)
            throw ToolFailure("--t1: every T1 must be positive");
    for (double v : grid[T2Map])
        if (v <= 0.0)
            throw ToolFailure("--t2: every T2 must be positive");
    // 0 is allowed here, unlike for T1, T2 and M0: it means no frequency spread in the voxel.
    for (double v : grid[RozptylMap])
        if (v < 0.0)
            throw ToolFailure("--rozptyl: a frequency spread cannot be negative");
    for (double v : grid[M0Map])
        if (v <= 0.0)
            throw ToolFailure("--m0: every M0 must be positive (a signal of M0 0 or below matches nothing)");
    // Has to follow the reading of the grid, because it overwrites the default M0 list with the
    // single 1. With --match fit, --m0 2 is kept as 2, while a range that expands to several
    // values is refused.
    if (matchModeOf(parser) == MatchMode::FittedM0) {
        // One M0, 1 unless --m0 gives another: relaxogram --m0 fit scales every entry to the pixel.
        if (!parser.isSet(kMaps[M0Map].option))
            grid[M0Map] = {1.0};
        else if (grid[M0Map].size() != 1)
            throw ToolFailure("--m0: a dictionary for --match fit holds one M0, since relaxogram --m0 fit scales "
                              "every entry to the pixel; give a single value, or leave --m0 out for 1");
    }
    // Both lists can be valid and still leave nothing to simulate: T1 50 with T2 80 gives no pair.
    if (relaxationPairs(grid).empty())
        throw ToolFailure("no T1/T2 pair of the grid has T2 < T1");
    return grid;
}

// The B1 values of --b1; none when it is not given.
std::vector<double> readB1Values(const QCommandLineParser &parser)
{
    // An empty list and a list holding 1 are different plans: both simulate nominal flip angles,
    // but the empty one has no B1 dimension and no b1 lines in the description.
    if (!parser.isSet(kB1Option))
        return {};
    const std::vector<double> values = rangeValues(rangeOption(parser, kB1Option));
    for (double b1 : values)
        checkB1(b1, kB1Option);
    return values;
}

// --b1-field LOW:HIGH or VALUE.
B1Field readB1Field(const QCommandLineParser &parser)
{
    const QString text = parser.value(kB1FieldOption);
    // "0.8:1.2" gives two parts and "0.9" one, which is then used for both ends. Empty parts are
    // kept, so ":1.2" has an empty first part that fails to parse. The list has at least one part
    // even for an empty text, which first() relies on.
    const QStringList parts = text.split(':');
    bool lowOk = false, highOk = false;
    B1Field field;
    field.low = parts.first().toDouble(&lowOk);
    field.high = parts.size() == 2 ? parts.last().toDouble(&highOk) : field.low;
    if (!lowOk || (parts.size() == 2 && !highOk) || parts.size() > 2)
        throw ToolFailure(std::string("--") + kB1FieldOption + ": \"" + text.toStdString()
                          + "\" is neither LOW:HIGH nor one value");
    // The limits come before the order of the two ends: once NaN is excluded, the comparison below
    // can be relied on. Equal ends pass, as they must for a single value.
    checkB1(field.low, kB1FieldOption);
    checkB1(field.high, kB1FieldOption);
    if (field.high < field.low)
        throw ToolFailure(std::string("--") + kB1FieldOption + ": \"" + text.toStdString()
                          + "\" ends below its start");
    return field;
}

// --shading LOW:HIGH, two positive factors.
void readShading(const QString &text, PhantomOptions &options)
{
    const QStringList parts = text.split(':');
    // Both flags start false, so a text with one part or three skips the parsing and ends in the
    // failure below.
    bool lowOk = false, highOk = false;
    if (parts.size() == 2) {
        options.shadingLow = parts[0].toDouble(&lowOk);
        options.shadingHigh = parts[1].toDouble(&highOk);
    }
    if (!(lowOk && highOk && options.shadingLow > 0.0 && options.shadingHigh > 0.0
          && std::isfinite(options.shadingLow) && std::isfinite(options.shadingHigh)))
        throw ToolFailure("--shading: \"" + text.toStdString() + "\" is not LOW:HIGH with two positive factors");
}

// An empty result means that no phantom was asked for, and run decides by it whether
// simulatePhantom is called.
std::optional<PhantomOptions> readPhantomOptions(const ToolCommandLine &commandLine)
{
    const QCommandLineParser &parser = commandLine.parser();
    if (!parser.isSet("phantom")) {
        // Including --snr is right here because a --crlb run, which does use it, returns from run
        // before this function is called.
        warnIfSet(commandLine, {"snr", "seed", "shading", kB1FieldOption}, "without --phantom");
        return std::nullopt;
    }
    PhantomOptions options;
    bool ok = false;
    // toInt needs the whole text to be an integer, so "64.5" fails here and is not cut to 64.
    options.size = parser.value("phantom").toInt(&ok);
    if (!ok || options.size < 4 || options.size > 4096)
        throw ToolFailure("--phantom: N must be a whole number from 4 to 4096");
    options.snr = numberOption(parser, "snr");
    if (options.snr < 0.0)
        throw ToolFailure("--snr: the SNR cannot be negative");
    // Read as an unsigned 64-bit number, so the largest seed is 2^64 - 1; one more does not fit
    // and clears ok.
    options.seed = parser.value("seed").toULongLong(&ok);
    if (!ok)
        throw ToolFailure("--seed: \"" + parser.value("seed").toStdString()
                          + "\" is not a seed; give a whole number from 0 to 18446744073709551615");
    // Without the option b1 stays unset, and simulatePhantom tests this before it mentions a B1
    // field.
    if (parser.isSet(kB1FieldOption))
        options.b1 = readB1Field(parser);
    if (parser.isSet("shading"))
        readShading(parser.value("shading"), options);
    return options;
}

// More threads than cores do not make the simulation faster, and thousands
// of them may not even start: the request is capped, and said so once.
unsigned simulationThreads(const ToolCommandLine &commandLine)
{
    const unsigned requested = commandLine.requestedThreads();
    const unsigned cores = availableCpus();
    const std::optional<unsigned> fromEnvironment = threadsFromEnvironment();
    // The command line goes before the environment, and 0 stands for no request from either. With
    // --threads 16 on 8 cores, asked is 16, the warning names --threads and the result is 8.
    const unsigned asked = requested > 0 ? requested : fromEnvironment.value_or(0);
    if (asked > cores)
        commandLine.warn(
            (requested > 0 ? "--threads " + std::to_string(requested)
                           : std::string("RELAXOGRAM_THREADS=") + std::getenv("RELAXOGRAM_THREADS"))
            + ": using the " + std::to_string(cores) + (cores == 1 ? " core" : " cores") + " available");
    return asked > cores ? cores : threadCount(requested);
}

// --- What the samples cannot tell ------------------------------------------

// Said once, on standard error, before any work.
void sayWhatTheSequenceCannotTell(const ToolCommandLine &commandLine, OffresonanceSign sign, bool dictionary)
{
    if (sign == OffresonanceSign::Told)
        return;
    // The same condition by which readGrid chooses its own off-resonance default, so the message
    // describes the grid really used. The two must change together. It is false when no dictionary
    // is written, as there is then no grid to speak of.
    const bool defaultGrid = dictionary && !commandLine.parser().isSet(kMaps[OffresonanceMap].option);
    if (sign == OffresonanceSign::Unseen) {
        commandLine.warn(
            "the samples of this acquisition do not change with off-resonance: its off-resonance map "
            "says nothing"
            + std::string(defaultGrid ? "; the default off-resonance grid is 0 alone" : ""));
        return;
    }
    // The sentence has three endings: the default grid was narrowed to f >= 0, the user's own grid
    // holds entries that repeat each other at -f and +f, or there is no dictionary and nothing is
    // added.
    commandLine.warn(
        "the samples of this acquisition are the same at off-resonance f and -f: its maps cannot tell "
        "the sign of the off-resonance"
        + std::string(defaultGrid ? std::string("; the default off-resonance grid covers f >= 0 (")
                                        + kDefaultNonNegativeOffresonance + ") and the map holds |f|"
                      : dictionary ? "; the entries at -f have the samples of those at +f"
                                   : ""));
}

// --- The jobs -------------------------------------------------------------------

void printCramerRao(const ToolCommandLine &commandLine, const Acquisition &acquisition, OffresonanceSign sign)
{
    const QCommandLineParser &parser = commandLine.parser();
    Tissue tissue;
    // Starts from the default of each parameter and replaces those given. The parser's own
    // defaults are ranges for the dictionary, so they must not be read here; hence the isSet test
    // before rangeOption.
    for (MapId p : kMapIds) {
        const char *name = kMaps[p].option;
        tissue[p] = kGridOptions[p].crlbDefault;
        if (!parser.isSet(name))
            continue;
        const ParameterRange range = rangeOption(parser, name);
        if (range.to != range.from)
            throw ToolFailure(std::string("--") + name + ": --crlb takes one tissue, so a single value");
        tissue[p] = range.from;
    }
    // T2 need not be below T1 here, unlike in the dictionary's grid. The negated form also refuses
    // NaN.
    if (!(tissue.t1Ms > 0.0 && tissue.t2Ms > 0.0 && tissue.m0 > 0.0 && tissue.rozptylHz >= 0.0))
        throw ToolFailure("--crlb: T1, T2 and M0 must be positive and rozptyl not negative");
    double b1 = 1.0;
    if (parser.isSet(kB1Option)) {
        const ParameterRange range = rangeOption(parser, kB1Option);
        if (range.to != range.from)
            throw ToolFailure(std::string("--") + kB1Option + ": --crlb takes one tissue, so a single value");
        b1 = range.from;
        checkB1(b1, kB1Option);
    }
    const double snr = numberOption(parser, "snr");
    if (!(snr > 0.0))
        throw ToolFailure("--snr: --crlb needs a positive SNR");
    // False because this job writes no dictionary, so the message leaves the grid out.
    sayWhatTheSequenceCannotTell(commandLine, sign, false);
    // The scaled acquisition is used for this curve alone. cramerRaoBounds below is given the
    // unscaled acquisition and b1 separately, so handing it the scaled one would apply B1 twice.
    const Curve curve = acquisitionCurve(b1 == 1.0 ? acquisition : scaledFlipAngles(acquisition, b1), tissue);
    double mean = 0.0;
    for (double v : curve)
        mean += v;
    // The noise follows from the definition of --snr, mean noiseless sample over sigma: a mean of
    // 0.2 at SNR 100 gives sigma 0.002. The divisor takes the curve to hold kPhaseCycles samples.
    mean /= double(kPhaseCycles);
    const double sigma = mean / snr;
    std::printf("Tissue T1 %g ms, T2 %g ms, rozptyl %g Hz, off-resonance %g Hz, M0 %g", tissue.t1Ms,
                tissue.t2Ms, tissue.rozptylHz, tissue.offresonanceHz, tissue.m0);
    if (parser.isSet(kB1Option))
        std::printf(", B1 %g", b1);
    std::printf("; samples");
    for (double v : curve)
        std::printf(" %.4g", v);
    std::printf("\n%s", cramerRaoTable(cramerRaoBounds(acquisition, tissue, sigma, b1), sigma, snr).c_str());
    // A second table after the first, for the same tissue and noise, so the two can be compared to
    // see what not knowing B1 costs.
    if (parser.isSet(kFreeB1Option))
        std::printf(
            "\n%s",
            cramerRaoTable(cramerRaoBounds(acquisition, tissue, sigma, b1, true), sigma, snr).c_str());
}

void simulateDictionary(const ToolCommandLine &commandLine, const DictionaryPlan &plan,
                        const std::string &directory, unsigned threads)
{
    // Pairs of one pass over the grid. The entry count covers all B1 values, which is why the
    // message says "at N B1 values" after the pairs when there are several.
    const std::size_t pairs = relaxationPairs(plan.grid).size();
    std::ostringstream line;
    line << "Simulating " << entryCount(plan) << " dictionary entries (" << pairs << " T1/T2 pairs";
    if (plan.b1.size() > 1)
        line << " at " << plan.b1.size() << " B1 values";
    line << ") on " << threads << " threads";
    commandLine.say(line.str());
    for (MapId p : kMapIds) {
        const std::vector<double> &values = plan.grid[p];
        std::ostringstream detail;
        detail << "--" << kMaps[p].option << ": " << values.size()
               << (values.size() == 1 ? " value" : " values");
        // front and back are undefined on an empty list, so the range is printed just for a list
        // with values.
        if (!values.empty())
            detail << " from " << values.front() << " to " << values.back();
        commandLine.detail(detail.str());
    }
    // --quiet leaves the progress bar out too.
    ProgressBar bar(commandLine.quiet() ? nullptr : stderr, kDictionaryInput.fileName);
    std::string error;
    // The callback runs on this thread, so the bar can be updated without a lock even though
    // several threads simulate.
    const bool written = writeDictionaryFiles(
        directory, plan, threads, [&](std::size_t done, std::size_t total) { bar.update(done, total); },
        error);
    // Comes before require so that the bar is ended on failure too, and the error does not land on
    // its line.
    bar.finish();
    require(written, error);
    const std::string path = directory + "/" + kDictionaryInput.fileName;
    // A description can be written without any B1 values, when the sign of off-resonance is
    // unknown; the brackets then say "no B1 dimension". front and back are read just when the list
    // is not empty.
    if (!describedDictionary(plan))
        commandLine.say("Wrote " + path);
    else
        commandLine.say("Wrote " + path + " and " + directory + "/" + kDictionaryInfoFile + " ("
                        + (plan.b1.empty() ? std::string("no B1 dimension")
                                           : std::to_string(plan.b1.size()) + " B1 values from "
                                                 + QString::number(plan.b1.front()).toStdString() + " to "
                                                 + QString::number(plan.b1.back()).toStdString())
                        + (plan.offresonanceSignKnown ? "" : "; the sign of off-resonance undetermined")
                        + ")");
}

void simulatePhantom(const ToolCommandLine &commandLine, const Acquisition &acquisition,
                     const PhantomOptions &options, const std::string &directory, unsigned threads)
{
    // The phantom is complete in memory before the first file is written.
    const Phantom phantom = makePhantom(acquisition, options, threads);
    std::string error;
    require(writePhantom(phantom, directory, error), error);
    std::ostringstream line;
    line << "Wrote a " << phantom.size << " x " << phantom.size << " phantom to " << directory << "/"
         << kPixelInput.fileName << " (noise sigma " << phantom.noiseSigma << ") and its true maps to "
         << directory << "/" << kTruthFolder;
    if (options.b1)
        line << ", with its B1 field (" << options.b1->low << " to " << options.b1->high << ") in "
             << directory << "/" << kB1Input.fileName;
    commandLine.say(line.str());
}

// Reads and checks all options before it creates the directory or simulates, so a wrong value
// stops the run with nothing written. The acquisition comes first because its off-resonance sign
// decides the default grid.
void run(ToolCommandLine &commandLine)
{
    const QCommandLineParser &parser = commandLine.parser();
    if (!parser.positionalArguments().isEmpty())
        throw ToolFailure("unexpected argument \"" + parser.positionalArguments().first().toStdString()
                          + "\"; see --help");
    const Acquisition acquisition = readAcquisition(commandLine);
    const OffresonanceSign sign = offresonanceSign(acquisition);
    if (parser.isSet("crlb")) {
        // --snr, --b1 and the grid options are absent from this list because the bounds use them.
        // Those listed are not parsed in this job, so even an invalid --match brings just a
        // warning.
        warnIfSet(commandLine,
                  {"phantom", "seed", "no-dictionary", "output", "threads", "match", "shading", kB1FieldOption},
                  "with --crlb");
        printCramerRao(commandLine, acquisition, sign);
        return;
    }
    warnIfSet(commandLine, {kFreeB1Option}, "without --crlb");
    DictionaryPlan plan;
    plan.acquisition = acquisition;
    // Read even with --no-dictionary, so an invalid grid option stops a run that writes the
    // phantom alone.
    plan.grid = readGrid(parser, sign);
    plan.b1 = readB1Values(parser);
    plan.sequence = acquisitionName(parser);
    plan.offresonanceSignKnown = sign == OffresonanceSign::Told;
    const unsigned threads = simulationThreads(commandLine);
    const std::optional<PhantomOptions> phantom = readPhantomOptions(commandLine);
    const bool dictionary = !parser.isSet("no-dictionary");
    if (!dictionary && !phantom)
        throw ToolFailure("--no-dictionary leaves nothing to do without --phantom");
    if (!dictionary)
        warnIfSet(commandLine, {kB1Option}, "with --no-dictionary (the phantom's B1 is --b1-field's)");
    const QString output = parser.value("output");
    // mkpath also creates missing parents and succeeds when the directory already exists.
    if (!QDir().mkpath(output))
        throw ToolFailure("cannot create the directory " + output.toStdString());
    sayWhatTheSequenceCannotTell(commandLine, sign, dictionary);
    if (dictionary)
        simulateDictionary(commandLine, plan, output.toStdString(), threads);
    if (phantom)
        simulatePhantom(commandLine, acquisition, *phantom, output.toStdString(), threads);
}

}  // namespace

int main(int argc, char *argv[])
{
    // Must be constructed before the setlocale call below: on Unix, QCoreApplication sets the C
    // locale from the user's environment, which would bring back a decimal comma.
    QCoreApplication app(argc, argv);
    // A full disk or a file size limit is a write error with its reason.
    ignoreWriteFailureSignals();
    // Numbers are printed with a decimal point whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    ToolCommandLine commandLine(
        "relaxogram-simulate",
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
    usage(commandLine);
    return commandLine.run(app, [&] { run(commandLine); });
}
