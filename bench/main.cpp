// SPDX-License-Identifier: MPL-2.0
// Times each step of a matching run (read, build, match, format, write, and
// the whole makeMaps) against its plain form on the benchmark cases, and
// checks that every fast result equals the plain one.
#include "benchCases.h"

#include "base/messageSink.h"
#include "base/runPool.h"
#include "base/vocabulary.h"
#include "base/workerPool.h"
#include "base/workerThreads.h"
#include "maps/mapFile.h"
#include "maps/mapText.h"
#include "maps/pixelTexts.h"
#include "match/dictionaryMatcher.h"
#include "match/fittedMatch.h"
#include "match/orderedMatches.h"
#include "match/pixelMatch.h"
#include "read/lineParser.h"
#include "read/numberFileReader.h"
#include "run/bloch.h"
#include "toolkit/toolCommandLine.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the command line chose. The values given here hold for options that are left out, except
// that settingsOf puts the small case into an empty list of cases.
struct Settings {
    std::vector<std::string> cases;  // empty: the small case
    std::size_t side = 0;            // 0: each case's own
    double snr = 100.0;
    std::vector<unsigned> threads;   // empty: the default worker count
    bool scaling = false;            // a table over 1, 2, 4, 8 and all threads
    MatchStrategy strategy = MatchStrategy::Automatic;
    ScanKernel kernel = bestScanKernel();
    // The matches timed, side by side: exact, with M0 fitted, or both.
    std::vector<MatchMode> modes = {MatchMode::Exact, MatchMode::FittedM0};
    bool read = true;
    bool plain = true;               // the plain search and its check
    std::size_t checkStride = 0;     // check every Nth pixel; 0: chosen per case
    unsigned reps = 3;               // medians of this many runs
    std::string writeCase;           // write the case's input files there, then stop
};

const char kDescription[] =
    "Times each step of a matching run against its plain form and checks that every fast result\n"
    "equals the plain one.\n"
    "Cases: small (default, seconds), realistic (342,400 entries x 128 x 128),\n"
    "large (4,793,600 x 128 x 128), wide (342,400 x 512 x 512),\n"
    "random and sphere (200,000 x 128 x 128, nothing for a tree to prune), all.";

// settingsOf looks the options up by these same strings, so a name has to change in both places.
void addOptions(QCommandLineParser &parser)
{
    parser.addOption({"case", "Cases to run, NAME[,NAME...]; see above.", "names"});
    parser.addOption({"realistic", "The realistic case (as --case realistic)."});
    parser.addOption({"side", "Pixels per side of the phantom; default each case's own.", "N"});
    parser.addOption({"snr", "Signal-to-noise ratio of the phantom; default 100.", "S"});
    parser.addOption({"threads", "Worker threads, N[,N...]; default the thread policy's count.", "N"});
    parser.addOption({"scaling", "Build, match and format with 1, 2, 4, 8 and all threads."});
    parser.addOption({"reps", "Runs of each step, whose median is shown; default 3.", "N"});
    parser.addOption({"check-stride", "Compare every Nth pixel with the plain search (1: all).", "N"});
    parser.addOption({"strategy", "auto, brute or tree; default auto.", "strategy"});
    parser.addOption({"kernel", "scalar, sse2, avx2 or avx512; default the best this CPU runs.", "kernel"});
    parser.addOption({"m0", "exact, fit or both: the match with M0 exact, fitted, or both side by side; default both.",
                      "mode"});
    parser.addOption({"no-read", "Skip the reader's steps."});
    parser.addOption({"no-plain", "Skip the plain search: no check, no ratio."});
    parser.addOption({"write-case",
                      "Write DicomData.txt and Database.txt of the case to DIR (for the peer "
                      "programs), then stop.",
                      "DIR"});
}

// It does not derive from std::exception, so it passes by handlers for run-time failures; main
// catches it around settingsOf and reports the message as a command line error.
struct BadArgument {
    std::string message;
};

// Reads the whole text as a decimal number or throws: "12x" fails on the rest, "0" fails when
// least is 1. A leading minus is refused up front, since strtoul would turn "-1" into a huge
// number instead of failing.
unsigned long wholeNumber(const std::string &option, const std::string &text, unsigned long least)
{
    char *end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old value would look
    // like an error.
    errno = 0;
    const unsigned long n = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || n < least)
        throw BadArgument{option + " needs a whole number of at least " + std::to_string(least)
                          + ", not \"" + text + "\""};
    return n;
}

// Keeps empty items between commas, so "a,,b" gives three and the caller's own check refuses the
// middle one. An empty text gives one empty item rather than none, so it is refused as well.
std::vector<std::string> splitList(const std::string &text)
{
    std::vector<std::string> items;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        items.push_back(item);
    if (items.empty())
        items.push_back(text);
    return items;
}

// The settings of a parsed command line; the cases in the order given.
Settings settingsOf(const QCommandLineParser &parser)
{
    Settings s;
    if (!parser.positionalArguments().isEmpty())
        throw BadArgument{"unknown argument \"" + parser.positionalArguments().first().toStdString()
                          + "\""};
    const auto value = [&](const char *name) { return parser.value(name).toStdString(); };
    const QStringList caseLists = parser.values("case");
    int nextCaseList = 0;
    // optionNames lists the options as they were typed, repeats included, and nextCaseList steps
    // through the values of --case in the same order. So "--case small --realistic --case wide"
    // runs small, realistic, wide.
    for (const QString &option : parser.optionNames()) {
        if (option == "realistic") {
            s.cases.push_back("realistic");
        } else if (option == "case") {
            for (const std::string &name : splitList(caseLists[nextCaseList++].toStdString())) {
                if (name == "all") {
                    // "all" replaces the cases named before it, while names after it are added:
                    // "small,all,wide" gives the full list and then wide once more.
                    s.cases = benchCaseNames();
                } else if (isBenchCase(name)) {
                    s.cases.push_back(name);
                } else {
                    throw BadArgument{"unknown case \"" + name + "\""};
                }
            }
        }
    }
    if (parser.isSet("side")) {
        s.side = wholeNumber("--side", value("side"), 1);
        // At this limit an image has 16,777,216 pixels, which the 32-bit pixel index in
        // formatPlain still holds.
        if (s.side > 4096)
            throw BadArgument{"--side is at most 4096"};
    }
    if (parser.isSet("snr")) {
        // With a decimal point in every locale.
        const std::string v = value("snr");
        // from_chars takes no leading plus, so one is stepped over here.
        const char *first = v.data() + (v.compare(0, 1, "+") == 0 ? 1 : 0);
        const char *last = v.data() + v.size();
        const auto [end, error] = std::from_chars(first, last, s.snr);
        // The comparison is written as a negation so that NaN, which from_chars can read, is
        // refused too; infinity passes it and needs the second test.
        if (first == last || error != std::errc() || end != last || !(s.snr > 0.0) || !std::isfinite(s.snr))
            throw BadArgument{"--snr needs a positive number, not \"" + v + "\""};
    }
    // Repeated options and comma lists add up to one list. Its first count serves the main table,
    // and more than one count brings the scaling table. Counts above 1024 are lowered to that, not
    // refused.
    for (const QString &list : parser.values("threads"))
        for (const std::string &n : splitList(list.toStdString()))
            s.threads.push_back(unsigned(std::min(wholeNumber("--threads", n, 1), 1024ul)));
    s.scaling = parser.isSet("scaling");
    if (parser.isSet("reps"))
        s.reps = unsigned(std::min(wholeNumber("--reps", value("reps"), 1), 100ul));
    if (parser.isSet("check-stride"))
        s.checkStride = wholeNumber("--check-stride", value("check-stride"), 1);
    if (parser.isSet("strategy")) {
        const std::string v = value("strategy");
        if (v == "auto")
            s.strategy = MatchStrategy::Automatic;
        else if (v == "brute")
            s.strategy = MatchStrategy::BruteForce;
        else if (v == "tree")
            s.strategy = MatchStrategy::Tree;
        else
            throw BadArgument{"--strategy is auto, brute or tree, not \"" + v + "\""};
    }
    if (parser.isSet("kernel")) {
        const std::string v = value("kernel");
        if (v == "scalar")
            s.kernel = ScanKernel::Scalar;
        else if (v == "sse2")
            s.kernel = ScanKernel::Sse2;
        else if (v == "avx2")
            s.kernel = ScanKernel::Avx2;
        else if (v == "avx512")
            s.kernel = ScanKernel::Avx512;
        else
            throw BadArgument{"--kernel is scalar, sse2, avx2 or avx512, not \"" + v + "\""};
    }
    if (parser.isSet("m0")) {
        const std::string v = value("m0");
        MatchMode mode = MatchMode::Exact;
        // "both" is a word of the benchmark alone, so it is tested before the shared names. Exact
        // must come first in the list: benchCase takes the first times as exact and the second as
        // fitted when it compares them.
        if (v == "both")
            s.modes = {MatchMode::Exact, MatchMode::FittedM0};
        else if (matchModeNamed(v, mode))
            s.modes = {mode};
        else
            throw BadArgument{"--m0 is exact, fit or both, not \"" + v + "\""};
    }
    s.read = !parser.isSet("no-read");
    s.plain = !parser.isSet("no-plain");
    // Stays empty without the option, which main takes as no request to write.
    s.writeCase = value("write-case");
    if (s.cases.empty())
        s.cases.push_back("small");
    return s;
}

// Takes a copy, as sorting would disturb the caller's order. An even count gives the upper of the
// two middle values, so 1, 2, 3, 4 gives 3; an empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Stricter than ==, since 0.0 and -0.0 differ here, while a NaN equals another NaN of the same
// bits.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Writes the numbers as "%.17g" writes them in the C locale, perLine to a
// line, whatever the user's locale.
void writeNumbers(const std::string &path, const std::vector<double> &numbers, std::size_t perLine)
{
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    std::string text;
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        char number[32];
        // Seventeen significant digits bring a double back exactly, which the bitwise comparison
        // in benchRead relies on.
        text.append(number, std::to_chars(number, number + sizeof number, numbers[k],
                                          std::chars_format::general, 17).ptr);
        // With 16 to a line, k = 15 ends the first line and k = 31 the second.
        text += (k + 1) % perLine ? ' ' : '\n';
        // Writing out at about a megabyte keeps the text small however many numbers there are; the
        // second condition sends the remainder after the last number.
        if (text.size() >= (std::size_t(1) << 20) || k + 1 == numbers.size()) {
            std::fwrite(text.data(), 1, text.size(), f);
            text.clear();
        }
    }
    if (std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
}

// The reading rules, one line at a time through a standard stream, one thread.
std::vector<double> readPlain(const std::string &path)
{
    std::vector<double> numbers;
    std::ifstream in(path);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        std::size_t from = 0;
        // A byte order mark is skipped at the very start of the file only; in later lines the same
        // bytes go to the parser.
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            from = 3;
        first = false;
        // The parser appends to the numbers, so the lines run together into one flat sequence as
        // in the dictionary's memory layout.
        parseLine(line.data() + from, line.data() + line.size(), numbers);
    }
    return numbers;
}

// The maps' parameters, by MapId.
const std::array<std::size_t, kMapCount> kParameterOfMap = {kT1Index, kT2Index, kRozptylIndex,
                                                            kOffresonanceIndex, kM0Index};

// The text of the maps and the percentage lines as one thread makes them,
// pixel after pixel: the plain way.
void formatPlain(const std::vector<double> &dictionary, const std::vector<double> &pixels, MatchMode mode,
                 const std::vector<PixelMatch> &matches, std::int32_t columns, std::int32_t rows,
                 std::array<std::string, 5> &maps, std::string &console)
{
    const double total = double(columns) * double(rows);
    std::string percentage;
    for (std::int32_t r = 0; r < rows; ++r) {
        for (std::int32_t c = 0; c < columns; ++c) {
            const std::int32_t k = r * columns + c;
            const double *winner = dictionary.data() + matches[std::size_t(k)].entry * kEntrySize;
            // A fitted match stores no scale, so it is worked out again from the pixel and its
            // winning entry. With exact matching the factor is 1 and the parameters are printed as
            // the dictionary holds them.
            const double scale = mode == MatchMode::FittedM0
                                     ? fittedScaleOf(pixels.data() + std::size_t(k) * kRecordSize, winner)
                                     : 1.0;
            for (std::size_t m = 0; m < 5; ++m) {
                // The scale applies to M0 alone; the other four maps take the entry's value
                // unchanged.
                appendDefaultDouble(maps[m], (m == M0Map ? scale : 1.0) * winner[kParameterOfMap[m]]);
                maps[m] += ' ';
            }
            percentage.clear();
            // The percentage counts the pixels before this one: in a 32 x 32 image pixel 512
            // prints 50, and the last pixel stays below 100.
            appendDefaultDouble(percentage, double(k) / total * 100.0);
            console += percentage;
            console += " % done \r";
        }
        for (std::string &t : maps)
            t += '\n';
    }
}

// Standard output and error go to /dev/null while makeMaps writes its
// percentage lines, through the same stdio path as on a console.
class Silence {
public:
    // What is already buffered is flushed first, or it would end up in /dev/null with the rest.
    // The descriptors themselves are redirected, which affects the whole process, and copies of
    // the old ones are kept for the destructor.
    Silence()
    {
        std::fflush(stdout);
        std::cout.flush();
        out_ = ::dup(1);
        err_ = ::dup(2);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close(null);
    }
    ~Silence()
    {
        // The text written meanwhile must leave the buffers before the descriptors are put back;
        // otherwise it would appear on the real output afterwards.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(stdout);
        ::dup2(out_, 1);
        ::dup2(err_, 2);
        ::close(out_);
        ::close(err_);
    }

private:
    int out_ = -1;
    int err_ = -1;
};

struct Plain {
    // An element holds a result only where checked is 1; the others keep their default value.
    std::vector<PixelMatch> matches;
    // Bytes rather than vector<bool>, whose packed bits share a word: threads set neighbouring
    // elements at the same time.
    std::vector<unsigned char> checked;
    std::size_t checkedCount = 0;
    double seconds = 0.0;  // one thread, all pixels: estimated from the checked ones
};

// The plain search for every stride-th pixel, shared out among the threads.
// Its one-thread time for all pixels is measured on a few of them searched
// alone, while no other thread competes for the memory, and scaled.
Plain plainSearch(const BenchCase &c, std::size_t stride, unsigned threads, MatchMode mode)
{
    const std::size_t entries = c.dictionary.size() / kEntrySize;
    const std::size_t count = c.pixels.size() / kRecordSize;
    Plain p;
    p.matches.resize(count);
    p.checked.assign(count, 0);
    // Rounded up so that the tail is covered: 1024 pixels at stride 3 give 342 parts, the last of
    // them pixel 1023.
    const std::size_t parts = (count + stride - 1) / stride;
    // Touches only the slots of its own pixel, so it can run for different parts at once without a
    // lock.
    const auto search = [&](std::size_t j) {
        const std::size_t k = j * stride;
        const double *pixel = c.pixels.data() + k * kRecordSize;
        p.matches[k] = mode == MatchMode::FittedM0 ? matchPixelFitted(c.dictionary.data(), entries, pixel)
                                                   : matchPixelPlain(c.dictionary.data(), entries, pixel);
        p.checked[k] = 1;
    };
    // At most 48 pixels are timed, fewer when fewer are to be checked.
    const std::size_t timed = std::min<std::size_t>(parts, 48);
    const Clock::time_point t = Clock::now();
    // The timed parts are spread over the image, not taken from its top rows, because the pixels
    // there may not be typical. With 1024 parts the step is 21, so parts 0, 21 and so on up to 987
    // are timed.
    for (std::size_t j = 0; j < timed; ++j)
        search(j * (parts / timed));
    // If 48 searches took 0.3 s, an image of 1024 pixels is put at 0.3 x 1024 / 48 = 6.4 s.
    p.seconds = secondsSince(t) * double(count) / double(timed);
    // The pool is made after the timing, so its threads cannot disturb it. The parts already
    // searched for the timing are passed over below.
    WorkerPool pool(threads);
    pool.forEachPart(parts, [&](std::size_t j) {
        if (!p.checked[j * stride])
            search(j);
    });
    p.checkedCount = parts;
    return p;
}

// Counts checked pixels whose winning entry or sum differs. The sums are compared bit for bit, so
// a kernel that rounds differently is noticed even when it finds the same entry. The plain result
// must come from plainSearch on the same pixels, as its arrays are read at every index of the fast
// one.
std::size_t differences(const Plain &plain, const std::vector<PixelMatch> &fast)
{
    std::size_t differing = 0;
    for (std::size_t k = 0; k < fast.size(); ++k)
        if (plain.checked[k]
            && (fast[k].entry != plain.matches[k].entry || !sameBits(fast[k].bestSum, plain.matches[k].bestSum)))
            ++differing;
    return differing;
}

// One fast run of the steps after reading with a given thread count.
struct FastRun {
    double build = 0.0;
    double match = 0.0;
    double format = 0.0;
    bool usesTree = false;
    // How many entries the matcher reports its probes examined; printed for the automatic strategy
    // only.
    std::size_t probeExamined = 0;
    std::vector<PixelMatch> matches;
    // The maps by MapId. They and the console text stay empty unless the caller of fastRun asks to
    // keep them.
    std::array<std::string, 5> maps;
    std::string console;
};

// A sink that keeps the standard output it is given, for the percentage lines.
class StringSink : public MessageSink {
public:
    // Holds a reference, so the string must outlive the sink.
    explicit StringSink(std::string &text) : text_(text) {}
    void out(std::string_view text) override { text_.append(text); }
    void outLine(std::string_view line) override
    {
        text_.append(line);
        text_ += '\n';
    }
    // Error lines are dropped, as the comparison is about standard output alone.
    void errLine(std::string_view) override {}

private:
    std::string &text_;
};

FastRun fastRun(const BenchCase &c, const Settings &s, MatchMode mode, unsigned threads, bool keepText)
{
    const std::size_t entries = c.dictionary.size() / kEntrySize;
    const std::size_t count = c.pixels.size() / kRecordSize;
    FastRun run;
    // Made before the clock starts, so that starting the threads is not counted as build time. It
    // is also declared before the matcher, which holds a pointer to it, and so is destroyed after
    // it.
    WorkerPool pool(threads);
    MatcherOptions options;
    options.mode = mode;
    options.strategy = s.strategy;
    options.kernel = s.kernel;
    options.pool = &pool;
    Clock::time_point t = Clock::now();
    // The matcher is given the pixels as well as the dictionary, and whatever it does with them in
    // its constructor counts as build time.
    const DictionaryMatcher matcher(c.dictionary.data(), entries, options, c.pixels.data(),
                                    kRecordSize, count);
    run.build = secondsSince(t);
    run.usesTree = matcher.usesTree();
    run.probeExamined = matcher.probeExamined();

    t = Clock::now();
    run.matches.resize(count);
    {
        // The inner scope ends this object before the clock is read, so the match time includes
        // its clean-up.
        OrderedMatches ordered(matcher, pool, c.pixels.data(), kRecordSize, count);
        // Results come out in pixel order, whichever thread found them, so a plain index stores
        // them.
        for (std::size_t k = 0; k < count; ++k)
            run.matches[k] = ordered.next();
    }
    run.match = secondsSince(t);

    // The formatting as makeMaps does it: the blocks on the pool, the lines
    // and the maps' text joined in order on this thread.
    const auto side = std::int32_t(c.side);
    t = Clock::now();
    // The same block size as the matcher's, so the formatting is shared out as in a real run.
    const std::size_t block = OrderedMatches::blockSizeFor(count, pool.threads());
    PixelValues values;
    values.mode = mode;
    values.records = c.pixels.data();
    PixelTexts texts(c.dictionary.data(), kParameterOfMap, side, side, block, values);
    // Rounded up, with a shorter last block: 1000 pixels in blocks of 300 make 4 blocks, the last
    // of 100.
    const std::size_t blocks = (count + block - 1) / block;
    // Each block is formatted into its own place b, so the threads can finish in any order.
    pool.forEachPart(blocks, [&](std::size_t b) {
        const std::size_t first = b * block;
        texts.format(b, first, std::min(block, count - first), run.matches.data() + first);
    });
    StringSink console(run.console);
    // The pixels append to shared strings, so this runs on one thread and in rising order; another
    // order would scramble the maps.
    for (std::size_t k = 0; k < count; ++k)
        texts.writePixel(k, console, run.maps);
    run.format = secondsSince(t);
    // The text of a large image takes much memory, and callers that repeat the run compare the
    // matches only. It is cleared after the clock is read.
    if (!keepText) {
        run.maps = {};
        run.console.clear();
    }
    return run;
}

bool benchRead(const BenchCase &c, const std::string &dir, unsigned threads, unsigned reps)
{
    const std::string path = dir + "/Database.txt";
    const double megabytes = double(std::filesystem::file_size(path)) / 1e6;
    // Without this the first timed read would also pay for the disk, and the two readers would not
    // be compared on equal terms.
    readPlain(path);  // warm the page cache
    std::vector<double> times;
    std::vector<double> plain;
    for (unsigned r = 0; r < std::min(reps, 1u); ++r) {
        const Clock::time_point t = Clock::now();
        plain = readPlain(path);
        times.push_back(secondsSince(t));
    }
    const double plainSeconds = median(times);
    times.clear();
    bool same = true;
    for (unsigned r = 0; r < reps; ++r) {
        // A new sequence for every run, so that each one pays for its own memory and none finds
        // numbers left by the last.
        NumberSequence fast;
        ReaderOptions options;
        options.threads = threads;
        const Clock::time_point t = Clock::now();
        const NumberFileReport report = readNumberFile(path, fast, options);
        times.push_back(secondsSince(t));
        // The result is kept across the runs, so one bad run is enough for a mismatch. The sizes
        // are compared first because this form of std::equal reads as many numbers from the second
        // range as the first one has.
        same = same && report.complete && fast.size() == plain.size()
               && std::equal(fast.begin(), fast.end(), plain.begin(), sameBits);
    }
    // The plain reader is checked in turn against the numbers the file was written from. Otherwise
    // both readers could agree on the same wrong values.
    same = same && plain.size() == c.dictionary.size()
           && std::equal(plain.begin(), plain.end(), c.dictionary.begin(), sameBits);
    const double fastSeconds = median(times);
    std::printf("  %-9s %9.4f s  %9.4f s  %8.1fx  %s  (Database.txt, %.0f MB, %.0f MB/s)\n", "read",
                fastSeconds, plainSeconds, plainSeconds / fastSeconds,
                same ? "identical" : "MISMATCH", megabytes, megabytes / fastSeconds);
    return same;
}

double benchWrite(const std::string &dir, const std::array<std::string, 5> &maps)
{
    const Clock::time_point t = Clock::now();
    for (MapId m : kMapIds) {
        const std::string path = dir + "/" + kMaps[m].fileName;
        // The file of an earlier mode is removed, so that the write creates a new one each time.
        // The removal is part of the time.
        std::filesystem::remove(path);
        MapFile file(path);
        // Both steps can report a failure; close is not called when append has already failed, and
        // the exception then ends the benchmark.
        if (!file.append(maps[m]) || !file.close())
            throw std::runtime_error("cannot write " + path);
    }
    return secondsSince(t);
}

// Read in binary, so the bytes are compared as they lie on disk. A file that cannot be opened
// gives an empty text, which then differs from the expected map.
std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct MakeMapsRun {
    double seconds = 0.0;
    // Stays true when there is nothing to compare with.
    bool same = true;  // the maps are those expected
};

// makeMaps as the console run calls it, with the search and the kernel of
// the settings; its output goes to /dev/null. With `expected` (the maps' text
// by MapId) the maps it writes are compared with it.
MakeMapsRun benchMakeMaps(const BenchCase &c, const Settings &s, const std::string &dir, unsigned threads,
                          MatchMode mode, const std::array<std::string, 5> *expected = nullptr)
{
    bloch engine;
    engine.mapsOptions.mode = mode;
    engine.matchStrategy = s.strategy;
    engine.scanKernel = s.kernel;
    // The copies are made before the clock starts, so the time covers makeMaps alone and not the
    // loading of its input.
    engine.databaseData.assign(c.dictionary.begin(), c.dictionary.end());
    engine.siemensData.assign(c.pixels.begin(), c.pixels.end());
    // The thread count reaches the run through the environment, so it must be set before the pool
    // below is first asked for its threads.
    const std::string t = std::to_string(threads);
    ::setenv("RELAXOGRAM_THREADS", t.c_str(), 1);
    // The console run's worker threads, started by its reading before the maps.
    RunPool pool;
    // Called for its effect: the workers are already running when the clock starts.
    pool.threads();
    engine.runPool = &pool;
    MapPaths paths;
    // The prefix keeps these files apart from those that benchWrite leaves in the same directory.
    for (MapId m : kMapIds)
        paths.paths[m] = dir + "/made-" + kMaps[m].fileName;
    MapsResult result;
    MakeMapsRun run;
    const Clock::time_point start = Clock::now();
    {
        // Lives in its own scope so that standard output is back before anything else is printed
        // or thrown.
        const Silence quiet;
        result = engine.makeMaps(paths);
    }
    run.seconds = secondsSince(start);
    ::unsetenv("RELAXOGRAM_THREADS");
    for (MapId m : kMapIds) {
        run.same = run.same && (!expected || fileText(paths.paths[m]) == (*expected)[m]);
        // Removed after the comparison, so the next run starts without them.
        std::filesystem::remove(paths.paths[m]);
    }
    // Tested after the files are removed, so a failed run leaves none of its maps behind.
    if (!result.ok())
        throw std::runtime_error("makeMaps: " + result.problem);
    return run;
}

std::size_t defaultCheckStride(const BenchCase &c)
{
    // Some ten seconds of the plain search on fifteen cores at most.
    const double pairs = double(c.dictionary.size() / kEntrySize) * double(c.pixels.size() / kRecordSize);
    // The stride keeps the work near 2e10 comparisons of an entry with a pixel or below. The
    // realistic case has 5.6e9 and checks every pixel; the large one has 7.9e10, so 3 + 1 = 4 and
    // every fourth pixel is checked.
    return std::max<std::size_t>(1, std::size_t(pairs / 2e10) + 1);
}

// The format step against the plain one, and the write of the first run's maps.
bool benchFormatAndWrite(const BenchCase &c, MatchMode mode, const FastRun &first, double formatSeconds,
                         const std::string &dir)
{
    std::array<std::string, 5> plainMaps;
    std::string plainConsole;
    const Clock::time_point t = Clock::now();
    // The plain form gets the winners of the fast run, so a difference here comes from the
    // formatting and not from the matching.
    formatPlain(c.dictionary, c.pixels, mode, first.matches, std::int32_t(c.side), std::int32_t(c.side), plainMaps,
                plainConsole);
    const double plainFormat = secondsSince(t);
    // The whole text is compared, maps and percentage lines, as a check of some pixels would miss
    // a misplaced line.
    const bool sameText = plainMaps == first.maps && plainConsole == first.console;
    std::printf("  %-9s %9.4f s  %9.4f s  %8.1fx  %s\n", "format", formatSeconds, plainFormat,
                plainFormat / formatSeconds, sameText ? "identical" : "MISMATCH");
    std::printf("  %-9s %9.4f s  %11s  %9s  (five maps, %zu bytes)\n", "write", benchWrite(dir, first.maps),
                "-", "-",
                first.maps[0].size() + first.maps[1].size() + first.maps[2].size() + first.maps[3].size()
                    + first.maps[4].size());
    return sameText;
}

// Build, match, format and makeMaps with each thread count of --threads, or
// with 1, 2, 4, 8 and all.
bool benchScaling(const BenchCase &c, const Settings &s, MatchMode mode, const Plain &plain, const std::string &dir,
                  unsigned all)
{
    bool ok = true;
    // A list of two or more counts replaces the usual ones; a single count is used for the main
    // table only.
    std::vector<unsigned> counts = s.threads.size() > 1 ? s.threads : std::vector<unsigned>{1, 2, 4, 8, all};
    std::printf("  %-8s %10s %10s %10s %10s %9s  %s\n", "threads", "build", "match", "format", "makeMaps",
                "speed-up", "check");
    // Takes the total of the first row, whatever its thread count, and the speed-ups are relative
    // to it. With --threads 4,8 the row of 4 shows 1.0x; if its total is 2 s and the next is 1.25
    // s, that row shows 1.6x.
    double oneThread = 0.0;
    for (unsigned n : counts) {
        std::vector<FastRun> scaled;
        std::vector<double> b, m, f, w;
        std::size_t wrong = 0;
        for (unsigned r = 0; r < s.reps; ++r) {
            scaled.push_back(fastRun(c, s, mode, n, false));
            b.push_back(scaled.back().build);
            m.push_back(scaled.back().match);
            f.push_back(scaled.back().format);
            // Added up over the repeats, so a fault that shows in one run out of several still
            // marks the row.
            wrong += s.plain ? differences(plain, scaled.back().matches) : 0;
            // No expected maps are passed here, since these fast runs keep no text to compare
            // with; benchMode makes that comparison for the main thread count.
            w.push_back(benchMakeMaps(c, s, dir, n, mode).seconds);
        }
        ok = ok && wrong == 0;
        // Build, match and format only: makeMaps does these steps again as a whole, and adding it
        // would count them twice.
        const double total = median(b) + median(m) + median(f);
        if (oneThread == 0.0)
            oneThread = total;
        std::printf("  %-8u %8.4f s %8.4f s %8.4f s %8.4f s %8.1fx  %s\n", n, median(b), median(m), median(f),
                    median(w), oneThread / total,
                    !s.plain     ? "unchecked"
                    : wrong == 0 ? "identical"
                                 : "MISMATCH");
    }
    return ok;
}

// What one mode hands back, so that benchCase can set the two modes side by side. The times are
// medians in seconds.
struct MatchTimes {
    bool ok = true;
    double buildAndMatch = 0.0;
    double makeMaps = 0.0;
};

// The steps after reading with one match: built, matched and checked
// against its plain loop, formatted, written, and the whole makeMaps.
MatchTimes benchMode(const BenchCase &c, const Settings &s, MatchMode mode, const std::string &dir, unsigned threads,
                     unsigned all)
{
    const std::size_t count = c.pixels.size() / kRecordSize;
    bool ok = true;
    std::printf("  M0 %s\n", mode == MatchMode::FittedM0 ? "fitted (--m0 fit)" : "exact (--m0 exact)");
    // Stays empty when the plain search is skipped, so the comparisons with it are made only if
    // s.plain is set.
    Plain plain;
    if (s.plain)
        plain = plainSearch(c, s.checkStride ? s.checkStride : defaultCheckStride(c), all, mode);

    std::vector<FastRun> runs;
    // Only the first run keeps its text, which serves the format check, the write step and the
    // check of makeMaps.
    for (unsigned r = 0; r < s.reps; ++r)
        runs.push_back(fastRun(c, s, mode, threads, r == 0));
    // Taken once the vector is complete, as a later push_back could move the runs and leave the
    // reference dangling.
    const FastRun &first = runs.front();
    std::vector<double> build, match, format;
    for (const FastRun &r : runs) {
        build.push_back(r.build);
        match.push_back(r.match);
        format.push_back(r.format);
    }
    const double buildSeconds = median(build);
    const double matchSeconds = median(match);
    const double formatSeconds = median(format);
    std::size_t differing = 0;
    // Every repeat is checked, not just the first: threads may share out the work differently from
    // run to run.
    for (const FastRun &r : runs)
        differing += s.plain ? differences(plain, r.matches) : 0;
    ok = ok && differing == 0;

    // The build time is shown as a share of the match time, as there is no plain form of it: the
    // plain search needs no preparation.
    std::printf("  %-9s %9.4f s  %11s  %8.2fx of match  (%s, %s kernel%s)\n", "build", buildSeconds,
                "-", buildSeconds / matchSeconds,
                first.usesTree ? "tree, its buckets' subtrees built by the match" : "brute force",
                scanKernelName(s.kernel),
                s.strategy == MatchStrategy::Automatic
                    ? (", probes examined " + std::to_string(first.probeExamined) + " entries").c_str()
                    : "");
    if (s.plain)
        std::printf("  %-9s %9.4f s  %9.2f s  %8.0fx  %s (%zu of %zu pixels checked; plain: 1 thread)\n", "match",
                    matchSeconds, plain.seconds, plain.seconds / matchSeconds,
                    differing == 0 ? "identical" : "MISMATCH", plain.checkedCount, count);
    else
        std::printf("  %-9s %9.4f s  %11s  %9s  unchecked\n", "match", matchSeconds, "-", "-");

    // The call stands before "&& ok", so the step still runs and prints its row after an earlier
    // mismatch. The same order is used for the other steps.
    ok = benchFormatAndWrite(c, mode, first, formatSeconds, dir) && ok;
    std::vector<double> whole;
    bool sameMaps = true;
    for (unsigned r = 0; r < s.reps; ++r) {
        // The first run's maps have just been compared with the plain text, so agreeing with them
        // ties makeMaps to the plain form as well.
        const MakeMapsRun made = benchMakeMaps(c, s, dir, threads, mode, &first.maps);
        whole.push_back(made.seconds);
        sameMaps = sameMaps && made.same;
    }
    ok = ok && sameMaps;
    const double wholeSeconds = median(whole);
    std::printf("  %-9s %9.4f s  %11s  %8.2fx of build + match  %s (its maps against the format's)\n", "makeMaps",
                wholeSeconds, "-", wholeSeconds / (buildSeconds + matchSeconds), sameMaps ? "identical" : "MISMATCH");

    // Several thread counts ask for the table even without --scaling.
    if (s.scaling || s.threads.size() > 1)
        ok = benchScaling(c, s, mode, plain, dir, all) && ok;
    return {ok, buildSeconds + matchSeconds, wholeSeconds};
}

bool benchCase(const BenchCase &c, const Settings &s)
{
    const std::size_t entries = c.dictionary.size() / kEntrySize;
    const std::size_t count = c.pixels.size() / kRecordSize;
    const unsigned all = workerThreads();
    // The main table uses the first count of --threads; the plain search still runs on all
    // workers, as its threads affect only the waiting time.
    const unsigned threads = s.threads.empty() ? all : s.threads.front();
    std::printf("\ncase %s: %s\n  %zu entries x %zu pixels (%zu x %zu), %u threads, median of %u\n",
                c.name.c_str(), c.description.c_str(), entries, count, c.side, c.side, threads, s.reps);

    // mkdtemp writes the chosen name over the X's, so this must be an array of its own and not a
    // string literal. The unique name keeps two benchmarks running at once apart.
    char dirTemplate[] = "/tmp/relaxogram-bench-XXXXXX";
    if (!::mkdtemp(dirTemplate))
        throw std::runtime_error("cannot make a temporary directory");
    const std::string dir = dirTemplate;
    bool ok = true;

    std::printf("  %-9s %11s  %11s  %9s\n", "step", "time", "plain way", "ratio");
    // The synthetic cases skip this step: they never were files, and reading depends on the amount
    // of text rather than on how well entries can be pruned.
    if (s.read && c.fromFiles) {
        writeNumbers(dir + "/Database.txt", c.dictionary, kEntrySize);
        ok = benchRead(c, dir, threads, s.reps) && ok;
        // Removed at once, as the text of a big dictionary takes far more room than the maps that
        // follow.
        std::filesystem::remove(dir + "/Database.txt");
    }

    std::vector<MatchTimes> times;
    for (MatchMode mode : s.modes) {
        times.push_back(benchMode(c, s, mode, dir, threads, all));
        ok = times.back().ok && ok;
    }
    // Two entries mean that both modes were run, exact first. A factor above 1 says that the
    // fitted match took longer.
    if (times.size() == 2)
        std::printf("  M0 fitted against exact: build + match %.2fx, makeMaps %.2fx\n",
                    times[1].buildAndMatch / times[0].buildAndMatch, times[1].makeMaps / times[0].makeMaps);
    std::filesystem::remove_all(dir);
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The application object takes the C locale from the environment; the
    // tables are printed with a decimal point whatever the user's locale, as
    // the other tools print theirs.
    std::setlocale(LC_NUMERIC, "C");
    ToolCommandLine commandLine("relaxogram-bench", kDescription);
    addOptions(commandLine.parser());
    commandLine.process(app);
    Settings s;
    // The settings are read in full before any data is made, so a mistyped option is reported at
    // once and not after a long simulation.
    try {
        s = settingsOf(commandLine.parser());
    } catch (const BadArgument &bad) {
        return commandLine.fail(bad.message);
    }

    bool ok = true;
    try {
        for (const std::string &name : s.cases) {
            const Clock::time_point t = Clock::now();
            // Made anew inside the loop and released at the end of each round, so the dictionaries
            // of several cases are not in memory together.
            const BenchCase c = makeBenchCase(name, s.side, s.snr);
            // Ends the program after the first case in the list, as the file names are the same
            // for every case and a second one would overwrite them.
            if (!s.writeCase.empty()) {
                std::filesystem::create_directories(s.writeCase);
                writeNumbers(s.writeCase + "/Database.txt", c.dictionary, kEntrySize);
                writeNumbers(s.writeCase + "/DicomData.txt", c.pixels, kRecordSize);
                std::printf("case %s written to %s\n", name.c_str(), s.writeCase.c_str());
                return 0;
            }
            std::printf("case %s: data made in %.2f s\n", name.c_str(), secondsSince(t));
            // The case is run even after an earlier one differed, so the report covers the whole
            // list.
            ok = benchCase(c, s) && ok;
        }
    } catch (const std::exception &e) {
        // Failures such as an unwritable file or too little memory end here and skip the remaining
        // cases.
        std::fprintf(stderr, "relaxogram-bench: %s\n", e.what());
        return 2;
    }
    std::printf(ok ? "\nall results identical\n" : "\nRESULTS DIFFER\n");
    // Different results give status 2, like a failed run, so a script can rely on 0 meaning that
    // no comparison made in the run found a difference.
    return ok ? 0 : 2;
}
