#include "numberFileReader.h"

#include "chunkParser.h"
#include "interruption.h"
#include "largeBuffer.h"
#include "mappedArray.h"
#include "taskRounds.h"
#include "workerThreads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// The file is read in blocks, in rounds of tasks on worker threads. In one
// round the workers read the next block from the file, parse the lines of the
// current block into numbers of their own (one result per chunk), fault in the
// pages of the target that the next round will fill, and copy the results of
// the block before into the target at their places, known from the counts.
// Meanwhile the calling thread only extends the target's size over those
// pages, which a std::vector must value-initialise, then waits for the round.

namespace {

constexpr std::size_t kDefaultBlockSize = std::size_t(8) << 20;
constexpr std::size_t kMinChunkSize = std::size_t(64) << 10;
constexpr std::size_t kMinBufferSize = 16;
constexpr std::size_t kReadSlice = std::size_t(1) << 20;         // one worker's share of a read
constexpr std::size_t kPopulateSlice = std::size_t(256) << 10;   // doubles faulted in per task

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

LargeBuffer<char> textBuffer(std::size_t bytes)
{
    try {
        return LargeBuffer<char>(bytes);
    } catch (const std::bad_alloc &) {
        throw ReaderOutOfMemory("the read buffers", bytes);
    }
}

// One block of the file's text, and how it is to be parsed.
struct Block {
    LargeBuffer<char> data;
    std::size_t capacity = 0;
    std::size_t fileOffset = 0;  // of data[0], for a file read at offsets
    std::size_t have = 0;        // bytes held
    bool atEnd = false;          // the file ends after them
    int error = 0;               // a read error after them
    // Set by layOut:
    std::size_t start = 0;       // parsing starts here (after a byte order mark)
    std::size_t end = 0;         // and ends here: after the last line feed, or at the file's end
    bool open = false;           // no line end in a full block: part of one long line
    LineState entry = LineState::Start;

    bool last() const { return atEnd || error != 0; }
};

// Finds what of the block is parsed now: whole lines, or all at the end of
// the file; after a read error whole lines only.
void layOut(Block &b)
{
    b.open = false;
    b.end = b.have;
    if (b.atEnd && b.error == 0)
        return;
    const void *lf = b.have > b.start ? ::memrchr(b.data.get() + b.start, '\n', b.have - b.start)
                                      : nullptr;
    if (lf) {
        b.end = std::size_t(static_cast<const char *>(lf) - b.data.get()) + 1;
    } else if (b.error != 0) {
        b.end = b.start;
    } else {
        b.open = true;
    }
}

// Reads into [from, to) of the block at the file offset of `from` (or, for a
// stream, sequentially); returns the bytes read, stopping early at the end of
// the file or at an error, which it stores in *error.
std::size_t readInto(int fd, bool atOffsets, Block &b, std::size_t from, std::size_t to, int *error)
{
    std::size_t got = 0;
    while (from + got < to) {
        const ssize_t n = atOffsets ? ::pread(fd, b.data.get() + from + got, to - from - got,
                                              off_t(b.fileOffset + from + got))
                                    : ::read(fd, b.data.get() + from + got, to - from - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            *error = errno;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    return got;
}

struct ReadSlice {
    std::size_t from = 0, to = 0, got = 0;
    int error = 0;
};

}  // namespace

NumberFileReport readNumberFile(const std::string &path, std::vector<double> &target,
                                ReaderOptions options)
{
    NumberFileReport report;
    const std::size_t before = target.size();
    const unsigned threads = options.threads > 0 ? options.threads : workerThreads();
    const std::size_t blockSize = std::max(options.blockSize > 0 ? options.blockSize : kDefaultBlockSize,
                                           kMinBufferSize);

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

    // A regular file is read at offsets by several workers at once; anything
    // else (a pipe, a device) in order by one of them.
    const bool atOffsets = S_ISREG(info.st_mode) && info.st_size >= 0;
    const std::size_t fileSize = atOffsets ? std::size_t(info.st_size) : 0;
    std::size_t bufferSize = blockSize;
    if (atOffsets)  // a small file needs no whole block
        bufferSize = std::min(bufferSize, std::max<std::size_t>(fileSize + 1, 4096));
    std::size_t workers = threads;
    if (atOffsets)  // no more workers than chunks
        workers = std::min<std::size_t>(workers, fileSize / kMinChunkSize + 1);

    Block blocks[2];
    for (Block &b : blocks) {
        b.data = textBuffer(bufferSize);
        b.capacity = bufferSize;
    }
    std::vector<ChunkResult> results[2];  // taking turns: one parsed into, one placed from
    std::vector<std::size_t> placeAt;     // where each pending result goes, after `before`
    std::vector<ReadSlice> slices;
    // Declared last, so that its threads are gone before anything they use.
    TaskRounds rounds(workers > 1 ? unsigned(workers) : 0);

    Block *current = &blocks[0];
    Block *next = &blocks[1];
    bool haveCurrent = false;  // `current` is read and laid out, waiting to be parsed
    bool inputDone = false;    // nothing more to read
    int parseSet = 0;
    std::size_t pendingChunks = 0, pendingCount = 0;  // in results[1 - parseSet]
    std::size_t bytesParsed = 0;
    std::size_t populatedTo = 0;  // target elements [size, populatedTo) are faulted in

    // Reads `b` from its offset (after what it holds already) in this round's
    // read tasks: slices for a file read at offsets, one task for a stream.
    auto planRead = [&](Block &b) {
        slices.clear();
        const std::size_t room = b.capacity - b.have;
        const std::size_t parts = atOffsets ? std::max<std::size_t>(1, room / kReadSlice) : 1;
        for (std::size_t s = 0; s < parts; ++s)
            slices.push_back({b.have + room * s / parts, b.have + room * (s + 1) / parts, 0, 0});
    };
    // What the read tasks gave: the bytes that arrived without a gap.
    auto finishRead = [&](Block &b) {
        for (const ReadSlice &s : slices) {
            b.have += s.got;
            if (s.error != 0) {
                b.error = s.error;
                break;
            }
            if (s.got < s.to - s.from) {
                b.atEnd = true;
                break;
            }
        }
        if (b.error != 0)
            report.error = std::strerror(b.error);
    };
    // Starts `to` where `from` stops being parsed at `resumeAt`.
    auto follow = [&](const Block &from, std::size_t resumeAt, LineState entry, Block &to) {
        to.fileOffset = from.fileOffset + resumeAt;
        to.have = 0;
        to.atEnd = false;
        to.error = 0;
        to.start = 0;
        to.entry = entry;
        if (to.capacity < from.capacity) {
            to.data = textBuffer(from.capacity);
            to.capacity = from.capacity;
        }
        if (!atOffsets) {  // a stream cannot be read again: keep what is left
            to.have = from.have - resumeAt;
            std::memcpy(to.data.get(), from.data.get() + resumeAt, to.have);
        }
    };
    // A single token longer than the block: reads on into a larger one.
    auto growAndReadOn = [&](Block &b) {
        if (b.capacity > (SIZE_MAX >> 2))
            throw ReaderOutOfMemory("the read buffers", SIZE_MAX);
        LargeBuffer<char> larger = textBuffer(2 * b.capacity);
        std::memcpy(larger.get(), b.data.get(), b.have);
        b.data = std::move(larger);
        b.capacity *= 2;
        int error = 0;
        const std::size_t wanted = b.capacity - b.have;
        const std::size_t got = readInto(file.get(), atOffsets, b, b.have, b.capacity, &error);
        b.have += got;
        if (error != 0) {
            b.error = error;
            report.error = std::strerror(error);
        } else if (got < wanted) {
            b.atEnd = true;
        }
        layOut(b);
    };
    // Room in the target for `count` more numbers, estimated for the rest of
    // a regular file, so that the sequence seldom regrows and copies itself.
    auto makeRoom = [&](std::size_t count) {
        const std::size_t need = target.size() + count;
        if (need <= target.capacity())
            return;
        std::size_t room = need;
        if (atOffsets && bytesParsed > 0 && fileSize > bytesParsed) {
            const double perByte = double(target.size() - before + count) / double(bytesParsed);
            room += std::size_t(perByte * double(fileSize - bytesParsed) * 1.02) + 1024;
        } else if (!atOffsets) {
            room = std::max(need, 2 * target.capacity());
        }
        try {
            target.reserve(room);
        } catch (const std::bad_alloc &) {
            throw ReaderOutOfMemory("holding its numbers", room * sizeof(double));
        } catch (const std::length_error &) {
            throw ReaderOutOfMemory("holding its numbers", room * sizeof(double));
        }
        populatedTo = target.size();
    };

    // The first block, read by the workers, and its byte order mark.
    planRead(*current);
    rounds.run(
        slices.size(), slices.size(),
        [&](std::size_t s) {
            ReadSlice &r = slices[s];
            r.got = readInto(file.get(), atOffsets, *current, r.from, r.to, &r.error);
        },
        [] {});
    finishRead(*current);
    current->start = startsWithByteOrderMark(current->data.get(), current->have) ? 3 : 0;
    if (current->start > current->have)
        current->start = current->have;
    layOut(*current);
    haveCurrent = true;

    for (;;) {
        // What this round does.
        const bool parse = haveCurrent;
        const bool readNext = parse ? !current->open && !current->last() : !inputDone;
        if (!parse && !readNext && pendingChunks == 0)
            break;

        // Chunks of the current block.
        std::vector<ChunkResult> &parsed = results[parseSet];
        std::size_t chunks = 0, chunkSize = 0;
        if (parse) {
            const std::size_t span = current->end - current->start;
            chunkSize = options.chunkSize > 0 ? options.chunkSize
                                              : std::max(kMinChunkSize, span / (workers * 8) + 1);
            chunks = current->open ? 1 : std::max<std::size_t>(1, (span + chunkSize - 1) / chunkSize);
            if (parsed.size() < chunks)
                parsed.resize(chunks);
        }
        // The next block's read.
        Block *reading = nullptr;
        if (readNext) {
            if (parse)
                follow(*current, current->end, LineState::Start, *next);
            reading = parse ? next : current;
            planRead(*reading);
        } else {
            slices.clear();
        }
        // Room for the pending numbers, and the pages the round after will fill.
        makeRoom(pendingCount);
        const std::size_t placedFrom = target.size();
        double *const base = target.data();
        const std::size_t expected =
            parse ? std::size_t(double(current->end - current->start)
                                * (bytesParsed > 0 ? double(target.size() - before + pendingCount)
                                                         / double(bytesParsed)
                                                   : 0.125))
                  : 0;
        const std::size_t populateFrom = std::max(populatedTo, placedFrom + pendingCount);
        const std::size_t populateTo =
            std::min(target.capacity(), placedFrom + pendingCount + expected + expected / 8);
        const std::size_t populateTasks =
            populateTo > populateFrom ? (populateTo - populateFrom + kPopulateSlice - 1) / kPopulateSlice : 0;
        populatedTo = std::max(populatedTo, populateTo);

        const std::size_t readTasks = slices.size();
        const std::size_t parseEnd = readTasks + chunks;
        const std::size_t populateEnd = parseEnd + populateTasks;
        const std::vector<ChunkResult> &pending = results[1 - parseSet];
        const char *const text = parse ? current->data.get() : nullptr;
        const std::size_t regionBegin = parse ? current->start : 0;
        const std::size_t regionEnd = parse ? current->end : 0;
        const LineState entry = parse ? current->entry : LineState::Start;
        const bool open = parse && current->open;
        const auto task = [&](std::size_t t) {
            if (t < readTasks) {
                ReadSlice &r = slices[t];
                r.got = readInto(file.get(), atOffsets, *reading, r.from, r.to, &r.error);
            } else if (t < parseEnd) {
                const std::size_t c = t - readTasks;
                if (open) {
                    parseOpenLine(text + regionBegin, text + regionEnd, entry, parsed[c]);
                } else {
                    const std::size_t from = regionBegin + std::min(regionEnd - regionBegin, c * chunkSize);
                    const std::size_t to = regionBegin + std::min(regionEnd - regionBegin, (c + 1) * chunkSize);
                    parseChunk(text + regionBegin, text + regionEnd, text + from, text + to, entry,
                               parsed[c]);
                }
            } else if (t < populateEnd) {
                const std::size_t from = populateFrom + (t - parseEnd) * kPopulateSlice;
                populateForWriting(base + from, base + std::min(populateTo, from + kPopulateSlice));
            } else {
                const std::size_t c = t - populateEnd;
                if (pending[c].count > 0)
                    std::memcpy(base + placedFrom + placeAt[c], pending[c].numbers.data(),
                                pending[c].count * sizeof(double));
            }
        };
        rounds.run(populateEnd + pendingChunks, populateEnd, task,
                   [&] { target.resize(placedFrom + pendingCount); });
        pendingChunks = 0;
        pendingCount = 0;

        // What the parse gave, in file order.
        if (parse) {
            ChunkResult &first = parsed[0];
            const bool tokenTooLong = open && first.exit == LineState::Inside
                                      && first.resume == text + regionBegin;
            if (tokenTooLong) {
                // Parsed again from the same place once the block holds the token.
                growAndReadOn(*current);
                continue;
            }
            placeAt.resize(chunks);
            std::size_t count = 0;
            for (std::size_t c = 0; c < chunks; ++c) {
                const ChunkResult &r = parsed[c];
                if (r.outOfMemory)
                    throw ReaderOutOfMemory("parsing one block",
                                            (r.count + r.count / 2 + 1024) * sizeof(double));
                for (std::size_t k = 0; k < r.cutsKept && report.firstCuts.size() < kCutLinesKept; ++k)
                    report.firstCuts.push_back({report.lines + r.cuts[k].line, r.cuts[k].why,
                                                shownToken(r.cuts[k].token, r.cuts[k].lineEnd)});
                report.lines += r.lines;
                report.cutLines += r.cutLines;
                placeAt[c] = count;
                count += r.count;
            }
            pendingChunks = chunks;
            pendingCount = count;
            parseSet = 1 - parseSet;
            bytesParsed += (open ? std::size_t(first.resume - text) : regionEnd) - regionBegin;
        }
        // The next block: read in this round, or after the long line's part.
        if (parse && open) {
            follow(*current, std::size_t(parsed[0].resume - text), parsed[0].exit, *next);
            std::swap(current, next);
            haveCurrent = false;
        } else if (reading) {
            finishRead(*reading);
            layOut(*reading);
            if (parse)
                std::swap(current, next);
            haveCurrent = true;
        } else if (parse) {
            haveCurrent = false;
            inputDone = true;
        }
        if (interruptionSignal() != 0) {
            report.error = "interrupted";
            return report;
        }
    }
    report.complete = !current->error && !next->error && report.error.empty();
    report.numbers = target.size() - before;
    return report;
}
