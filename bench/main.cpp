// Times the plain matcher against the fast one, and the plain reader against
// the block-parallel one, on a phase-cycled bSSFP dictionary and a noisy
// phantom; checks that both give the same results.
#include "bssfpData.h"

#include "dictionaryMatcher.h"
#include "lineParser.h"
#include "numberFileReader.h"
#include "orderedMatches.h"
#include "pixelMatch.h"
#include "recordLayout.h"
#include "workerThreads.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

struct Settings {
    DictionaryGrid grid = kSmallGrid;
    std::size_t side = 32;
    double snr = 100.0;
    std::vector<unsigned> threads;  // empty: the default worker count
    MatchStrategy strategy = MatchStrategy::Automatic;
    ScanKernel kernel = bestScanKernel();
    bool match = true;
    bool read = true;
    bool plainStream = false;  // also time ifstream >> double
    bool plainMatch = true;    // run the plain matcher (else: fast runs only, no check)
};

void usage()
{
    std::cerr << "usage: relaxogram-bench [--realistic] [--side N] [--snr S]\n"
                 "       [--threads N[,N...]] [--strategy auto|brute|tree]\n"
                 "       [--kernel scalar|sse2|avx2] [--no-match] [--no-read] [--stream] [--no-plain]\n"
                 "  --realistic  342,400 entries against 128 x 128 pixels, with --stream\n"
                 "  default      a small dictionary against 32 x 32 pixels (seconds)\n";
}

std::vector<unsigned> parseList(const char *text)
{
    std::vector<unsigned> list;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        list.push_back(unsigned(std::stoul(item)));
    return list;
}

bool parse(int argc, char **argv, Settings &s)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--realistic") {
            s.grid = kRealisticGrid;
            s.side = 128;
            s.plainStream = true;
        } else if (a == "--side" && hasValue) {
            s.side = std::stoul(argv[++i]);
        } else if (a == "--snr" && hasValue) {
            s.snr = std::stod(argv[++i]);
        } else if (a == "--threads" && hasValue) {
            s.threads = parseList(argv[++i]);
        } else if (a == "--strategy" && hasValue) {
            const std::string v = argv[++i];
            if (v == "auto")
                s.strategy = MatchStrategy::Automatic;
            else if (v == "brute")
                s.strategy = MatchStrategy::BruteForce;
            else if (v == "tree")
                s.strategy = MatchStrategy::Tree;
            else
                return false;
        } else if (a == "--kernel" && hasValue) {
            const std::string v = argv[++i];
            if (v == "scalar")
                s.kernel = ScanKernel::Scalar;
            else if (v == "sse2")
                s.kernel = ScanKernel::Sse2;
            else if (v == "avx2")
                s.kernel = ScanKernel::Avx2;
            else
                return false;
        } else if (a == "--no-match") {
            s.match = false;
        } else if (a == "--no-read") {
            s.read = false;
        } else if (a == "--no-plain") {
            s.plainMatch = false;
        } else if (a == "--stream") {
            s.plainStream = true;
        } else {
            return false;
        }
    }
    return true;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::size_t firstDifference(const std::vector<double> &a, const std::vector<double> &b)
{
    if (a.size() != b.size())
        return std::min(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameBits(a[i], b[i]))
            return i;
    return a.size();
}

void writeNumbers(const std::string &path, const std::vector<double> &dictionary)
{
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    for (std::size_t e = 0; e < dictionary.size() / kEntrySize; ++e) {
        for (std::size_t i = 0; i < kEntrySize; ++i)
            std::fprintf(f, i + 1 < kEntrySize ? "%.17g " : "%.17g\n", dictionary[e * kEntrySize + i]);
    }
    std::fclose(f);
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
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            from = 3;
        first = false;
        parseLine(line.data() + from, line.data() + line.size(), numbers);
    }
    return numbers;
}

std::vector<double> readStream(const std::string &path)
{
    std::vector<double> numbers;
    std::ifstream in(path);
    in.imbue(std::locale::classic());
    double v;
    while (in >> v)
        numbers.push_back(v);
    return numbers;
}

bool benchRead(const Settings &s, const std::vector<double> &dictionary)
{
    char dirTemplate[] = "/tmp/relaxogram-bench-XXXXXX";
    if (!::mkdtemp(dirTemplate)) {
        std::cerr << "cannot make a temporary directory" << std::endl;
        return false;
    }
    const std::string path = std::string(dirTemplate) + "/Database.txt";
    writeNumbers(path, dictionary);
    const double megabytes = double(std::filesystem::file_size(path)) / 1e6;
    std::printf("reader: %s, %.1f MB, %zu numbers\n", path.c_str(), megabytes, dictionary.size());

    readPlain(path);  // warm the page cache
    Clock::time_point t = Clock::now();
    const std::vector<double> plain = readPlain(path);
    const double plainSeconds = secondsSince(t);
    std::printf("  plain line reader, 1 thread:   %8.3f s  %8.1f MB/s\n", plainSeconds,
                megabytes / plainSeconds);

    bool ok = firstDifference(plain, dictionary) == dictionary.size();
    if (!ok)
        std::printf("  MISMATCH: the plain reader differs from the written numbers\n");

    if (s.plainStream) {
        t = Clock::now();
        const std::vector<double> streamed = readStream(path);
        const double streamSeconds = secondsSince(t);
        std::printf("  ifstream >> double, 1 thread:  %8.3f s  %8.1f MB/s\n", streamSeconds,
                    megabytes / streamSeconds);
        if (firstDifference(streamed, dictionary) != dictionary.size()) {
            std::printf("  MISMATCH: ifstream >> double differs from the written numbers\n");
            ok = false;
        }
    }

    const std::vector<unsigned> counts = s.threads.empty() ? std::vector<unsigned>{workerThreads()}
                                                           : s.threads;
    for (unsigned threads : counts) {
        std::vector<double> fast;
        ReaderOptions options;
        options.threads = threads;
        t = Clock::now();
        const NumberFileReport report = readNumberFile(path, fast, options);
        const double fastSeconds = secondsSince(t);
        const std::size_t diff = firstDifference(fast, plain);
        const bool same = report.complete && diff == plain.size();
        ok = ok && same;
        std::printf("  block-parallel reader, %2u threads: %8.3f s  %8.1f MB/s  ratio %.1f  %s\n",
                    threads, fastSeconds, megabytes / fastSeconds, plainSeconds / fastSeconds,
                    same ? "identical" : "MISMATCH");
        if (!same)
            std::printf("  first difference at number %zu\n", diff);
    }
    std::filesystem::remove_all(dirTemplate);
    return ok;
}

bool benchMatch(const Settings &s, const std::vector<double> &dictionary,
                const std::vector<double> &pixels)
{
    const std::size_t entries = dictionary.size() / kEntrySize;
    const std::size_t count = pixels.size() / kRecordSize;
    std::printf("matcher: %zu entries, %zu pixels\n", entries, count);

    Clock::time_point t = Clock::now();
    std::vector<PixelMatch> plain(count);
    for (std::size_t k = 0; k < count && s.plainMatch; ++k)
        plain[k] = matchPixelPlain(dictionary.data(), entries, pixels.data() + k * kRecordSize);
    const double plainSeconds = secondsSince(t);
    if (s.plainMatch)
        std::printf("  plain loop, 1 thread: %9.3f s\n", plainSeconds);
    else
        std::printf("  plain loop skipped: no check, no ratio\n");

    bool ok = true;
    const std::vector<unsigned> counts = s.threads.empty() ? std::vector<unsigned>{workerThreads()}
                                                           : s.threads;
    for (unsigned threads : counts) {
        MatcherOptions options;
        options.strategy = s.strategy;
        options.kernel = s.kernel;
        options.threads = threads;
        t = Clock::now();
        const DictionaryMatcher matcher(dictionary.data(), entries, options, pixels.data(),
                                        kRecordSize, count);
        const double buildSeconds = secondsSince(t);
        std::vector<PixelMatch> fast(count);
        {
            OrderedMatches run(matcher, pixels.data(), kRecordSize, count, threads);
            for (std::size_t k = 0; k < count; ++k)
                fast[k] = run.next();
        }
        const double fastSeconds = secondsSince(t);
        std::size_t differing = 0;
        for (std::size_t k = 0; k < count && s.plainMatch; ++k)
            if (fast[k].entry != plain[k].entry || !sameBits(fast[k].bestSum, plain[k].bestSum))
                ++differing;
        ok = ok && differing == 0;
        std::printf("  fast (%s, %s), %2u threads: %8.4f s (build %.4f s)  ratio %7.1f  %s\n",
                    matcher.usesTree() ? "tree" : "brute force", scanKernelName(matcher.kernel()),
                    threads, fastSeconds, buildSeconds, plainSeconds / fastSeconds,
                    !s.plainMatch ? "unchecked" : differing == 0 ? "identical" : "MISMATCH");
        if (differing)
            std::printf("  %zu pixels differ\n", differing);
    }
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    Settings s;
    if (!parse(argc, argv, s)) {
        usage();
        return 1;
    }
    Clock::time_point t = Clock::now();
    const std::vector<double> dictionary = makeDictionary(s.grid);
    const std::vector<double> pixels = makePhantom(s.side, s.snr, 20261220u);
    std::printf("data generated in %.2f s\n", secondsSince(t));

    bool ok = true;
    if (s.read)
        ok = benchRead(s, dictionary) && ok;
    if (s.match)
        ok = benchMatch(s, dictionary, pixels) && ok;
    std::printf(ok ? "all results identical\n" : "RESULTS DIFFER\n");
    return ok ? 0 : 2;
}
