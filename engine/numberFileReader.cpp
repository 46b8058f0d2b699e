#include "numberFileReader.h"

#include "lineParser.h"
#include "workerThreads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::size_t kDefaultBlockSize = std::size_t(16) << 20;
constexpr std::size_t kMinChunkSize = std::size_t(256) << 10;
constexpr std::size_t kTokenShown = 24;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string shownToken(const char *begin, const char *end)
{
    const char *stop = begin;
    while (stop != end && !isFileSpace(*stop) && std::size_t(stop - begin) < kTokenShown)
        ++stop;
    std::string token;
    for (const char *p = begin; p != stop; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        token += (c >= 0x20 && c < 0x7f) ? char(c) : '?';
    }
    if (stop != end && !isFileSpace(*stop))
        token += "...";
    return token;
}

bool startsWithByteOrderMark(const char *p, std::size_t n)
{
    return n >= 3 && p[0] == '\xEF' && p[1] == '\xBB' && p[2] == '\xBF';
}

// What one chunk of whole lines gave; line numbers count from the chunk's start.
struct ChunkResult {
    std::vector<double> numbers;
    std::size_t lines = 0;
    std::size_t cutLines = 0;
    std::vector<CutLine> firstCuts;
};

// Parses the lines of [begin, end): each ends at a line feed, the last one
// also at end.
void parseChunk(const char *begin, const char *end, ChunkResult &out)
{
    out.numbers.reserve(std::size_t(end - begin) / 8);
    const char *line = begin;
    while (line != end) {
        const char *lf = static_cast<const char *>(std::memchr(line, '\n', std::size_t(end - line)));
        const char *lineEnd = lf ? lf : end;
        ++out.lines;
        const LineOutcome outcome = parseLine(line, lineEnd, out.numbers);
        if (outcome.cut) {
            ++out.cutLines;
            if (out.firstCuts.size() < kCutLinesKept)
                out.firstCuts.push_back(
                    {out.lines, outcome.why, shownToken(outcome.badToken, lineEnd)});
        }
        line = lf ? lf + 1 : end;
    }
}

// Cuts [begin, end) into chunks of about chunkSize bytes, each ending just
// after a line feed (the last one at end).
std::vector<std::pair<const char *, const char *>> chunksOf(const char *begin, const char *end,
                                                            std::size_t chunkSize)
{
    std::vector<std::pair<const char *, const char *>> chunks;
    const char *from = begin;
    while (from != end) {
        const char *to = end;
        if (std::size_t(end - from) > chunkSize) {
            const char *probe = from + chunkSize - 1;
            const void *lf = std::memchr(probe, '\n', std::size_t(end - probe));
            to = lf ? static_cast<const char *>(lf) + 1 : end;
        }
        chunks.emplace_back(from, to);
        from = to;
    }
    return chunks;
}

// Parses [begin, end), a run of whole lines, and appends its numbers and its
// line counts to target and report in file order.
void parseLines(const char *begin, const char *end, unsigned threads, std::size_t chunkSize,
                std::vector<double> &target, NumberFileReport &report)
{
    if (begin == end)
        return;
    const auto chunks = chunksOf(begin, end, chunkSize);
    std::vector<ChunkResult> results(chunks.size());
    const std::size_t workers = std::min<std::size_t>(threads, chunks.size());
    if (workers <= 1) {
        for (std::size_t c = 0; c < chunks.size(); ++c)
            parseChunk(chunks[c].first, chunks[c].second, results[c]);
    } else {
        std::vector<std::thread> pool;
        for (std::size_t t = 0; t < workers; ++t)
            pool.emplace_back([&, t] {
                for (std::size_t c = t; c < chunks.size(); c += workers)
                    parseChunk(chunks[c].first, chunks[c].second, results[c]);
            });
        for (std::thread &t : pool)
            t.join();
    }
    for (ChunkResult &r : results) {
        for (CutLine &cut : r.firstCuts) {
            if (report.firstCuts.size() == kCutLinesKept)
                break;
            cut.line += report.lines;
            report.firstCuts.push_back(std::move(cut));
        }
        report.lines += r.lines;
        report.cutLines += r.cutLines;
        target.insert(target.end(), r.numbers.begin(), r.numbers.end());
        std::vector<double>().swap(r.numbers);
    }
}

}  // namespace

NumberFileReport readNumberFile(const std::string &path, std::vector<double> &target,
                                ReaderOptions options)
{
    NumberFileReport report;
    const std::size_t before = target.size();
    const unsigned threads = options.threads > 0 ? options.threads : workerThreads();
    const std::size_t blockSize = options.blockSize > 0 ? options.blockSize : kDefaultBlockSize;

    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        report.error = std::strerror(errno);
        return report;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        report.error = std::strerror(errno);
        return report;
    }
    if (S_ISDIR(info.st_mode)) {
        report.error = std::strerror(EISDIR);
        return report;
    }
    report.opened = true;

    // Each round fills the buffer to a block, parses its whole lines and moves
    // the unfinished last line to the front for the next round.
    // A small file needs no whole block of memory.
    std::size_t bufferSize = blockSize;
    if (S_ISREG(info.st_mode) && info.st_size >= 0)
        bufferSize = std::min(blockSize, std::max<std::size_t>(std::size_t(info.st_size) + 1, 4096));
    std::vector<char> buf(bufferSize);
    std::size_t have = 0;
    bool atStart = true;
    bool atEnd = false;
    bool failed = false;
    std::size_t bytesParsed = 0;
    bool reserved = false;
    while (!atEnd && !failed) {
        if (have == buf.size())
            buf.resize(buf.size() * 2);  // a line longer than the buffer
        while (have < buf.size()) {
            const ssize_t n = ::read(file.get(), buf.data() + have, buf.size() - have);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                report.error = std::strerror(errno);
                failed = true;
                break;
            }
            if (n == 0) {
                atEnd = true;
                break;
            }
            have += std::size_t(n);
        }

        std::size_t start = 0;
        if (atStart && (have >= 3 || atEnd || failed)) {
            if (startsWithByteOrderMark(buf.data(), have))
                start = 3;
            atStart = false;
        }
        if (atStart)
            continue;

        // At the end of the file the last line counts without a line feed;
        // otherwise, and after a read error, only whole lines are parsed now.
        std::size_t stop = have;
        if (!atEnd) {
            const char *data = buf.data();
            stop = start;
            for (std::size_t i = have; i > start; --i)
                if (data[i - 1] == '\n') {
                    stop = i;
                    break;
                }
        }
        const std::size_t span = stop - start;
        const std::size_t chunkSize =
            options.chunkSize > 0
                ? options.chunkSize
                : std::max(kMinChunkSize, span / (std::size_t(threads) * 4) + 1);
        const std::size_t numbersBefore = target.size();
        parseLines(buf.data() + start, buf.data() + stop, threads, chunkSize, target, report);

        // Room for the rest of a regular file, estimated from the first block,
        // so the sequence does not regrow and copy itself on every doubling.
        bytesParsed += span;
        if (!reserved && !atEnd && S_ISREG(info.st_mode) && bytesParsed > 0) {
            reserved = true;
            const double perByte = double(target.size() - numbersBefore) / double(span);
            const double rest = double(info.st_size) - double(bytesParsed);
            if (rest > 0)
                target.reserve(target.size() + std::size_t(perByte * rest * 1.02) + 1024);
        }

        std::memmove(buf.data(), buf.data() + stop, have - stop);
        have -= stop;
    }
    report.complete = atEnd && !failed;
    report.numbers = target.size() - before;
    return report;
}
