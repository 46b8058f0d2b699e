// SPDX-License-Identifier: MPL-2.0
#include "fileComparison.h"

#include "read/numberFileReader.h"
#include "referenceNumberReader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// One file in memory for the whole run, rewritten for every input.
const std::string &memoryFile()
{
    // Runs once, on the first call. The descriptor stays open on purpose: the path leads to the
    // memory file through that descriptor's number, so closing it would break every later open.
    static const std::string path = [] {
        const int fd = ::memfd_create("fuzz-input", 0);
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void writeAll(const std::string &path, const std::string &text)
{
    // Mode "wb" cuts the file to nothing first, so a short input keeps no tail of a longer one
    // before it.
    std::FILE *f = std::fopen(path.c_str(), "wb");
    // fclose belongs to the check because buffered bytes may only be written then. An empty text
    // passes, as zero bytes written equals its size.
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
        std::perror("writing the fuzz input");
        std::abort();
    }
}

[[noreturn]] void fail(const char *what, const std::string &text, const ReaderOptions &options)
{
    std::fprintf(stderr, "%s (threads %u, block %zu, chunk %zu, hand-overs at %zu) for %zu bytes\n", what,
                 options.threads, options.blockSize, options.chunkSize, options.handOverAt, text.size());
    std::abort();
}

}  // namespace

void compareFile(const std::string &text)
{
    // The plain reading: lines at line feeds, the first without a byte order mark.
    std::vector<double> want;
    std::size_t lines = 0, cutLines = 0;
    std::vector<std::size_t> cutAt;
    std::size_t from = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // A line feed at the very end opens no further line: "1\n" is one line and "1\n\n2" is three,
    // while an empty text or a lone byte order mark has none.
    while (from < text.size()) {
        std::size_t lf = text.find('\n', from);
        if (lf == std::string::npos)
            lf = text.size();
        ++lines;
        const ReferenceLine line = referenceReadLine(text.substr(from, lf - from));
        want.insert(want.end(), line.numbers.begin(), line.numbers.end());
        // Every cut line is counted, but only the first kCutLinesKept line numbers, starting at 1,
        // are stored for the comparison with firstCuts.
        if (line.cut) {
            ++cutLines;
            if (cutAt.size() < kCutLinesKept)
                cutAt.push_back(lines);
        }
        from = lf + 1;
    }

    // The sizes come from the text's hash, so the same text gets the same ones throughout a run: 1
    // to 3 threads, blocks of 16 to 63, chunks of 1 to 40. A hash of 5 gives 3, 17 and 1.
    const std::size_t h = std::hash<std::string>()(text);
    ReaderOptions options{unsigned(1 + h % 3), 16 + (h >> 2) % 48, 1 + (h >> 8) % 40};
    writeAll(memoryFile(), text);
    // Every other input handed over run by run, part of each run left for the next.
    NumberSequence got, handed;
    if ((h >> 16) & 1) {
        options.handOverAt = 1 + (h >> 17) % 64;
        options.handOver = [&handed](NumberSequence &run, const NumberFileReport &) {
            // Leaves the last size % 3 numbers in the run: of 8, 6 are taken and 2 stay. A run of
            // 1 or 2 stays whole.
            const auto kept = run.end() - std::ptrdiff_t(run.size() % 3);
            handed.insert(handed.end(), run.begin(), kept);
            run.erase(run.begin(), kept);
            return true;
        };
    }
    const NumberFileReport report = readNumberFile(memoryFile(), got, options);
    // What was handed over precedes what is left in got, so putting it in front restores file
    // order.
    got.insert(got.begin(), handed.begin(), handed.end());
    if (!report.complete)
        fail("the file was not read to its end", text, options);
    if (got.size() != want.size() || (!got.empty() && std::memcmp(got.data(), want.data(), got.size() * sizeof(double)) != 0))
        fail("the numbers differ", text, options);
    // Equal sizes here also make the indexing of firstCuts in the loop below valid.
    if (report.lines != lines || report.cutLines != cutLines || report.firstCuts.size() != cutAt.size())
        fail("the line counts differ", text, options);
    for (std::size_t c = 0; c < cutAt.size(); ++c)
        if (report.firstCuts[c].line != cutAt[c])
            fail("a cut line is reported at another line", text, options);
}
