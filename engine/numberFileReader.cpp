#include "numberFileReader.h"

#include "threadStart.h"

#include "chunkParser.h"
#include "largeBuffer.h"
#include "workerThreads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kDefaultBlockSize = std::size_t(8) << 20;
constexpr std::size_t kMinChunkSize = std::size_t(64) << 10;
constexpr std::size_t kMinBufferSize = 16;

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

bool startsWithByteOrderMark(const char *p, std::size_t n)
{
    return n >= 3 && p[0] == '\xEF' && p[1] == '\xBB' && p[2] == '\xBF';
}

// One block of the file in memory: the unfinished line of the block before,
// then what the next reads gave.
struct Block {
    explicit Block(std::size_t size) : data(size), capacity(size) {}
    void grow(std::size_t size)
    {
        LargeBuffer<char> larger(size);
        std::memcpy(larger.get(), data.get(), have);
        data = std::move(larger);
        capacity = size;
    }
    LargeBuffer<char> data;
    std::size_t capacity;
    std::size_t have = 0;
};

// Reads the file in order; remembers the end of the file and the first read
// error. A regular file is read at explicit offsets, and the part of it that
// its size says is there is read by several threads at once: the copying out
// of the page cache is a large share of the reading time.
class SequentialInput {
public:
    SequentialInput(int fd, bool regular, std::size_t size, NumberFileReport &report)
        : fd_(fd), regular_(regular), size_(size), report_(report)
    {
    }
    bool more() const { return !atEnd_ && !failed_; }
    bool atEnd() const { return atEnd_; }
    bool failed() const { return failed_; }

    void fill(Block &block)
    {
        if (regular_ && more() && size_ > offset_)
            fillInParallel(block, std::min(block.capacity - block.have, size_ - offset_));
        while (block.have < block.capacity && more()) {
            const std::size_t room = block.capacity - block.have;
            const ssize_t n = regular_ ? ::pread(fd_, block.data.get() + block.have, room, off_t(offset_))
                                       : ::read(fd_, block.data.get() + block.have, room);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                report_.error = std::strerror(errno);
                failed_ = true;
            } else if (n == 0) {
                atEnd_ = true;
            } else {
                block.have += std::size_t(n);
                offset_ += std::size_t(n);
            }
        }
    }

private:
    static constexpr std::size_t kSlice = std::size_t(1) << 20;
    static constexpr std::size_t kMaxReaders = 4;

    // Reads [offset_, offset_ + length) into the block in slices, one thread
    // per slice; keeps what arrived without a gap, and leaves the rest (a
    // file that shrank, an error) to the sequential reads.
    void fillInParallel(Block &block, std::size_t length)
    {
        const std::size_t readers = std::min(kMaxReaders, length / kSlice);
        if (readers < 2)
            return;
        std::vector<std::size_t> got(readers, 0);
        forEachSlice(readers, length, [&](std::size_t r, std::size_t from, std::size_t to) {
            while (from + got[r] < to) {
                const ssize_t n = ::pread(fd_, block.data.get() + block.have + from + got[r],
                                          to - from - got[r], off_t(offset_ + from + got[r]));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return;
                got[r] += std::size_t(n);
            }
        });
        std::size_t arrived = 0;
        for (std::size_t r = 0; r < readers; ++r) {
            arrived += got[r];
            if (got[r] < length * (r + 1) / readers - length * r / readers)
                break;
        }
        block.have += arrived;
        offset_ += arrived;
    }

    int fd_;
    bool regular_;
    std::size_t size_;
    NumberFileReport &report_;
    std::size_t offset_ = 0;
    bool atEnd_ = false;
    bool failed_ = false;
};

// Just after the last line feed in [start, have), or start when there is none.
std::size_t endOfWholeLines(const Block &block, std::size_t start)
{
    const char *data = block.data.get();
    for (std::size_t i = block.have; i > start; --i)
        if (data[i - 1] == '\n')
            return i;
    return start;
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

    std::size_t bufferSize = std::max(blockSize, kMinBufferSize);
    if (S_ISREG(info.st_mode) && info.st_size >= 0)  // a small file needs no whole block
        bufferSize = std::min(bufferSize, std::max<std::size_t>(std::size_t(info.st_size) + 1, 4096));

    // Two blocks take turns: while the workers parse the whole lines of one,
    // this thread reads the next into the other and then appends the parsed
    // chunks in file order.
    const bool regular = S_ISREG(info.st_mode) && info.st_size >= 0;
    SequentialInput input(file.get(), regular, regular ? std::size_t(info.st_size) : 0, report);
    Block current(bufferSize);
    Block next(bufferSize);
    input.fill(current);
    std::size_t start = startsWithByteOrderMark(current.data.get(), current.have) ? 3 : 0;
    const std::unique_ptr<ChunkParsers> parsers =
        threads > 1 ? std::make_unique<ChunkParsers>(threads) : nullptr;
    std::vector<LineChunk> chunks;
    std::vector<ChunkResult> results;
    bool reserved = false;
    std::size_t bytesParsed = 0;
    for (;;) {
        // At the end of the file the last line counts without a line feed;
        // otherwise, and after a read error, only whole lines are parsed.
        std::size_t stop = current.have;
        while (!input.atEnd()) {
            stop = endOfWholeLines(current, start);
            if (stop > start || input.failed())
                break;
            current.grow(2 * current.capacity);  // a line longer than the buffer
            input.fill(current);
            stop = current.have;
        }

        const std::size_t span = stop - start;
        const std::size_t chunkSize =
            options.chunkSize > 0 ? options.chunkSize
                                  : std::max(kMinChunkSize, span / (std::size_t(threads) * 8) + 1);
        chunks.clear();
        appendChunks(current.data.get() + start, current.data.get() + stop, chunkSize, chunks);
        if (results.size() < chunks.size())
            results.resize(chunks.size());
        if (parsers)
            parsers->start(chunks, results);

        const bool more = input.more();
        if (more) {
            const std::size_t carry = current.have - stop;
            if (next.capacity < current.capacity)
                next = Block(current.capacity);
            std::memcpy(next.data.get(), current.data.get() + stop, carry);
            next.have = carry;
            input.fill(next);
        }

        const std::size_t numbersBefore = target.size();
        for (std::size_t c = 0; c < chunks.size(); ++c) {
            if (parsers)
                parsers->waitFor(c);
            else
                parseChunk(chunks[c], results[c]);
            appendChunkResult(results[c], target, report);
        }

        // Room for the rest of a regular file, estimated from the first block,
        // so the sequence does not regrow and copy itself on every doubling.
        bytesParsed += span;
        if (!reserved && more && S_ISREG(info.st_mode) && span > 0) {
            reserved = true;
            const double perByte = double(target.size() - numbersBefore) / double(span);
            const double rest = double(info.st_size) - double(bytesParsed);
            if (rest > 0)
                target.reserve(target.size() + std::size_t(perByte * rest * 1.02) + 1024);
        }
        if (!more)
            break;
        std::swap(current, next);
        start = 0;
    }
    report.complete = input.atEnd() && !input.failed();
    report.numbers = target.size() - before;
    return report;
}
