#include "numberFileReader.h"

#include "lineParser.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kBlockSize = std::size_t(4) << 20;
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

void takeLine(const char *begin, const char *end, std::vector<double> &target,
              NumberFileReport &report)
{
    ++report.lines;
    const LineOutcome outcome = parseLine(begin, end, target);
    if (!outcome.cut)
        return;
    ++report.cutLines;
    if (report.firstCuts.size() < kCutLinesKept)
        report.firstCuts.push_back({report.lines, outcome.why, shownToken(outcome.badToken, end)});
}

}  // namespace

NumberFileReport readNumberFile(const std::string &path, std::vector<double> &target)
{
    NumberFileReport report;
    const std::size_t before = target.size();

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

    // Blocks of the file are read into buf; whole lines are parsed at once and
    // the unfinished last line moves to the front for the next block.
    std::vector<char> buf(kBlockSize);
    std::size_t have = 0;
    bool atStart = true;
    for (;;) {
        if (have == buf.size())
            buf.resize(buf.size() * 2);  // a line longer than the buffer
        const ssize_t n = ::read(file.get(), buf.data() + have, buf.size() - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            report.error = std::strerror(errno);
            break;
        }
        const bool atEnd = n == 0;
        have += std::size_t(n);

        std::size_t start = 0;
        if (atStart && (have >= 3 || atEnd)) {
            if (startsWithByteOrderMark(buf.data(), have))
                start = 3;
            atStart = false;
        }
        if (atStart)
            continue;

        const char *data = buf.data();
        std::size_t lineStart = start;
        for (;;) {
            const void *lf = std::memchr(data + lineStart, '\n', have - lineStart);
            if (!lf)
                break;
            const std::size_t lineEnd = std::size_t(static_cast<const char *>(lf) - data);
            takeLine(data + lineStart, data + lineEnd, target, report);
            lineStart = lineEnd + 1;
        }
        if (atEnd) {
            if (lineStart < have)  // the last line counts without a line feed
                takeLine(data + lineStart, data + have, target, report);
            report.complete = true;
            break;
        }
        std::memmove(buf.data(), buf.data() + lineStart, have - lineStart);
        have -= lineStart;
    }
    report.numbers = target.size() - before;
    return report;
}
