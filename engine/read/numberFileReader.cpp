// SPDX-License-Identifier: MPL-2.0
#include "read/numberFileReader.h"

#include "base/fileDescriptor.h"
#include "base/interruption.h"
#include "base/largeBuffer.h"
#include "base/workerPool.h"
#include "base/workerThreads.h"
#include "read/chunkParser.h"
#include "read/mappedArray.h"
#include "read/tokenText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// The file is read in blocks, in rounds of tasks on a worker pool. In one
// round the workers read the next block from the file, parse the lines of the
// current block into numbers of their own (one result per chunk: the count
// comes first), fault in the pages of the target that the next round will
// fill, and copy the results of the block parsed before into the target at
// their places, now known from the counts. A parse may run on into the next
// round, so that a worker held up on a busy machine stalls no one. Meanwhile
// the calling thread extends the target's size over those pages, which
// leaves them unwritten (numberSequence.h), and then takes tasks of the
// round too.
// The tasks allocate nothing: a worker that did would take an allocator
// arena of its own, which counts against a limit on the address space.

namespace {

constexpr std::size_t kDefaultBlockSize = std::size_t(8) << 20;     // from files of 512 MB on
constexpr std::size_t kMinDefaultBlockSize = std::size_t(2) << 20;  // up to files of 128 MB
constexpr std::size_t kMinChunkSize = std::size_t(64) << 10;
constexpr std::size_t kMinBufferSize = 16;
constexpr std::size_t kReadSlice = std::size_t(1) << 20;         // one worker's share of a read
constexpr std::size_t kPopulateSlice = std::size_t(256) << 10;   // doubles faulted in per task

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
    std::size_t chunks = 0;      // parsed in chunks of chunkSize bytes
    std::size_t chunkSize = 0;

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
// the file, at fileEnd (the end of the range read) or at an error, which it
// stores in *error.
std::size_t readInto(int fd, bool atOffsets, std::size_t fileEnd, Block &b, std::size_t from,
                     std::size_t to, int *error)
{
    if (atOffsets)
        to = b.fileOffset + from >= fileEnd ? from : std::min(to, fileEnd - b.fileOffset);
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

// The first line start at or after offset `at` of a regular file of `size`
// bytes: `at` itself when a line feed comes just before it, else the byte
// after the next line feed, or the end of the file.
std::size_t lineStartFrom(int fd, std::size_t at, std::size_t size, int *error)
{
    if (at == 0 || at >= size)
        return std::min(at, size);
    char buffer[64 * 1024];
    for (std::size_t offset = at - 1; offset < size;) {
        const ssize_t n = ::pread(fd, buffer, std::min(sizeof buffer, size - offset), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errno;
            return at;
        }
        if (n == 0)
            break;
        if (const void *lf = std::memchr(buffer, '\n', std::size_t(n)))
            return offset + std::size_t(static_cast<const char *>(lf) - buffer) + 1;
        offset += std::size_t(n);
    }
    return size;
}

struct ReadSlice {
    std::size_t from = 0, to = 0, got = 0;
    int error = 0;
};

// The tasks of one round. Late parse tasks still read it during the round
// after, so each round has a plan of its own.
struct RoundPlan {
    int fd = -1;
    bool atOffsets = false;
    std::size_t fileEnd = 0;
    Block *reading = nullptr;
    ReadSlice *slices = nullptr;
    std::size_t readEnd = 0;  // tasks [0, readEnd) read
    const Block *parsing = nullptr;
    ChunkResult *parsed = nullptr;
    std::size_t parseEnd = 0;  // then parse
    double *base = nullptr;
    std::size_t populateFrom = 0, populateTo = 0;
    std::size_t populateEnd = 0;  // then fault in the target's pages
    struct Placement {
        const ChunkResult *results = nullptr;
        const std::size_t *at = nullptr;  // offsets from `offset`
        std::size_t chunks = 0;
        std::size_t offset = 0;  // in the target
    };
    Placement places[2];  // then copy into the target

    void task(std::size_t t) const
    {
        if (t < readEnd) {
            ReadSlice &r = slices[t];
            r.got = readInto(fd, atOffsets, fileEnd, *reading, r.from, r.to, &r.error);
        } else if (t < parseEnd) {
            const std::size_t c = t - readEnd;
            const Block &b = *parsing;
            const char *text = b.data.get();
            if (b.open) {
                parseOpenLine(text + b.start, text + b.end, b.entry, parsed[c]);
            } else {
                const std::size_t span = b.end - b.start;
                const std::size_t from = b.start + std::min(span, c * b.chunkSize);
                const std::size_t to = b.start + std::min(span, (c + 1) * b.chunkSize);
                parseChunk(text + b.start, text + b.end, text + from, text + to, b.entry, parsed[c]);
            }
        } else if (t < populateEnd) {
            const std::size_t from = populateFrom + (t - parseEnd) * kPopulateSlice;
            populateForWriting(base + from, base + std::min(populateTo, from + kPopulateSlice));
        } else {
            std::size_t c = t - populateEnd;
            const Placement &p = c < places[0].chunks ? places[0] : places[1];
            if (c >= places[0].chunks)
                c -= places[0].chunks;
            if (p.results[c].count > 0)
                std::memcpy(base + p.offset + p.at[c], p.results[c].numbers.data(),
                            p.results[c].count * sizeof(double));
        }
    }
};

using Tasks = std::shared_ptr<WorkerPool::Batch>;

// Starts the plan's tasks [from, to) on the pool; none when there are none.
Tasks startTasks(WorkerPool &pool, const RoundPlan &plan, std::size_t from, std::size_t to)
{
    if (to <= from)
        return nullptr;
    return pool.start(to - from, [&plan, from](std::size_t t) { plan.task(from + t); });
}

// Waits for the tasks, taking some of them meanwhile.
void finish(Tasks &tasks)
{
    if (tasks) {
        tasks->waitForAll();
        tasks.reset();
    }
}

// One reading of a file, as a pipeline of stages: the file is opened, its
// range found, the buffers sized and the first block read; then round after
// round reads the next block, parses the current one, hands the numbers over
// when due and places the ones parsed before.
class FileReading {
public:
    FileReading(NumberSequence &target, ReaderOptions options);
    NumberFileReport read(const std::string &path);

private:
    bool open(const std::string &path);
    bool findRange();
    void sizeBuffers(unsigned threads);
    void readFirstBlock();
    bool round();
    int planReadAndParse(RoundPlan &plan, Block *parsing, bool readNext);
    bool handOver();
    std::size_t planPlacement(RoundPlan &plan, std::size_t placing, const Block *parsing);
    bool finishRound(bool parse, Block *parsing, int readSlot);

    void planRead(Block &b);
    void finishRead(Block &b);
    void follow(const Block &from, std::size_t resumeAt, LineState entry, Block &to);
    void growAndReadOn(Block &b);
    void makeRoom(std::size_t count);
    void collect(int slot);
    RoundPlan &newPlan();

    NumberSequence &target_;
    const ReaderOptions options_;
    NumberFileReport report_;
    // The target's numbers from `before_` on are this reading's; `handed_`
    // more went to the consumer of options.handOver.
    std::size_t before_;
    std::size_t handed_ = 0;
    const bool handsOver_;
    FileDescriptor file_;
    bool atOffsets_ = false;
    // The range's ends moved to line starts; from here on the range is read
    // as if it were the file.
    std::size_t rangeBegin_ = 0;
    std::size_t rangeEnd_ = kWholeFile;
    std::size_t fileSize_ = 0;
    std::size_t bufferSize_ = 0;
    std::size_t workers_ = 0;

    // Three blocks and three sets of chunk results take turns: in one round
    // the workers read block k + 1, parse block k, and place block k - 1; a
    // parse may run on into the round after.
    Block blocks_[3];
    std::vector<ChunkResult> results_[3];
    std::vector<std::size_t> placeAt_[3];  // where each chunk's numbers go in its block's share
    std::size_t placeCount_[3] = {0, 0, 0};
    std::vector<ReadSlice> slices_;
    RoundPlan plans_[2];
    // Declared after what the tasks use, so that they end first: dropping
    // the tasks of a round cancels those nobody took and waits for the rest.
    std::unique_ptr<WorkerPool> ownPool_;
    WorkerPool *pool_ = nullptr;
    Tasks lateParses_;  // of the round before

    int current_ = 0;           // the block to parse next
    bool haveCurrent_ = false;  // it is read and laid out
    bool inputDone_ = false;    // nothing more to read
    int late_ = -1;             // the block whose parse may still run
    std::vector<int> toPlace_;  // blocks whose numbers wait for their place, in file order
    std::size_t bytesParsed_ = 0;
    std::size_t populatedTo_ = 0;  // target elements [size, populatedTo) are faulted in
    std::size_t roundNumber_ = 0;
    // What the report held when the last numbers were placed: the lines
    // whose numbers the target holds.
    std::size_t placedLines_ = 0, placedCutLines_ = 0, placedCutsKept_ = 0;
};

FileReading::FileReading(NumberSequence &target, ReaderOptions options)
    : target_(target),
      options_(std::move(options)),
      before_(target.size()),
      handsOver_(bool(options_.handOver))
{}

NumberFileReport FileReading::read(const std::string &path)
{
    const unsigned threads = options_.pool          ? options_.pool->threads()
                             : options_.threads > 0 ? options_.threads
                                                    : workerThreads();
    if (!open(path) || !findRange())
        return report_;
    sizeBuffers(threads);
    readFirstBlock();
    while (round()) {
    }
    report_.complete = report_.error.empty();
    report_.numbers = handed_ + target_.size() - before_;
    return report_;
}

// Opens the file: a regular file is read at offsets by several workers at
// once; anything else (a pipe, a device) in order by one of them.
bool FileReading::open(const std::string &path)
{
    file_ = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file_.get() < 0) {
        report_.error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(file_.get(), &info) != 0) {
        report_.error = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        report_.error = std::strerror(EISDIR);
        return false;
    }
    report_.opened = true;
    atOffsets_ = S_ISREG(info.st_mode) && info.st_size >= 0;
    rangeEnd_ = atOffsets_ ? std::size_t(info.st_size) : kWholeFile;
    return true;
}

// Moves the ends of the byte range asked for to line starts. False when
// there is nothing to read: an error, or no line starts in the range.
bool FileReading::findRange()
{
    if (options_.begin > 0 || options_.end != kWholeFile) {
        if (!atOffsets_) {
            report_.error = "a byte range can only be read from a regular file";
            return false;
        }
        int error = 0;
        const std::size_t size = rangeEnd_;
        rangeBegin_ = lineStartFrom(file_.get(), options_.begin, size, &error);
        rangeEnd_ = options_.end <= options_.begin
                        ? rangeBegin_
                        : std::max(rangeBegin_, lineStartFrom(file_.get(), options_.end, size, &error));
        if (error != 0) {
            report_.error = std::strerror(error);
            return false;
        }
        if (rangeEnd_ == rangeBegin_) {  // no line starts in the range
            report_.complete = true;
            return false;
        }
    }
    fileSize_ = atOffsets_ ? rangeEnd_ - rangeBegin_ : 0;
    return true;
}

// The blocks' size and the workers, then the blocks and the pool.
void FileReading::sizeBuffers(unsigned threads)
{
    const std::size_t blockSize = std::max(options_.blockSize > 0 ? options_.blockSize : kDefaultBlockSize,
                                           kMinBufferSize);
    bufferSize_ = blockSize;
    if (atOffsets_ && options_.blockSize == 0)  // blocks in proportion to a middling file
        bufferSize_ = std::max(kMinDefaultBlockSize, std::min(bufferSize_, fileSize_ / 64));
    if (atOffsets_)  // a small file needs no whole block
        bufferSize_ = std::min(bufferSize_, std::max<std::size_t>(fileSize_ + 1, 4096));
    workers_ = threads;
    if (atOffsets_)  // no more workers than chunks
        workers_ = std::min<std::size_t>(workers_, fileSize_ / kMinChunkSize + 1);
    for (Block &b : blocks_) {
        b.data = textBuffer(bufferSize_);
        b.capacity = bufferSize_;
    }
    if (!options_.pool)
        ownPool_ = std::make_unique<WorkerPool>(workers_ > 1 ? unsigned(workers_) : 1);
    pool_ = options_.pool ? options_.pool : ownPool_.get();
}

// The first block, read by the workers, and its byte order mark.
void FileReading::readFirstBlock()
{
    RoundPlan &plan = plans_[0];
    blocks_[0].fileOffset = rangeBegin_;
    planRead(blocks_[0]);
    plan.fd = file_.get();
    plan.atOffsets = atOffsets_;
    plan.fileEnd = rangeEnd_;
    plan.reading = &blocks_[0];
    plan.slices = slices_.data();
    plan.readEnd = plan.parseEnd = plan.populateEnd = slices_.size();
    Tasks reads = startTasks(*pool_, plan, 0, slices_.size());
    finish(reads);
    finishRead(blocks_[0]);
    blocks_[0].start = rangeBegin_ == 0 && startsWithByteOrderMark(blocks_[0].data.get(), blocks_[0].have)
                           ? 3
                           : 0;
    layOut(blocks_[0]);
    haveCurrent_ = true;
}

RoundPlan &FileReading::newPlan()
{
    RoundPlan &plan = plans_[++roundNumber_ & 1];
    plan = RoundPlan();
    plan.fd = file_.get();
    plan.atOffsets = atOffsets_;
    plan.fileEnd = rangeEnd_;
    return plan;
}

// One round; false once the reading is over.
bool FileReading::round()
{
    const bool parse = haveCurrent_;
    Block *const parsing = parse ? &blocks_[current_] : nullptr;
    const bool readNext = parse ? !parsing->open && !parsing->last() : !inputDone_;
    if (!parse && !readNext && late_ < 0 && toPlace_.empty())
        return false;
    RoundPlan &plan = newPlan();
    const int readSlot = planReadAndParse(plan, parsing, readNext);

    std::size_t placing = 0;
    for (int slot : toPlace_)
        placing += placeCount_[slot];
    // Workers take the batches in the order they start. Where the
    // consumer takes the target's numbers first, the reads and parses,
    // which touch no target, go on meanwhile; otherwise the target's
    // new pages and copies come before the parses, so that they are
    // shared among the workers rather than left to the calling thread
    // behind a block's worth of parsing.
    Tasks reads, parses;
    const bool handOverNow = handsOver_ && target_.size() > before_
                             && target_.size() - before_ + placing > options_.handOverAt;
    if (handOverNow) {
        reads = startTasks(*pool_, plan, 0, plan.readEnd);
        parses = startTasks(*pool_, plan, plan.readEnd, plan.parseEnd);
        if (!handOver())
            return false;
    }
    const std::size_t placedFrom = target_.size();
    const std::size_t placeTasks = planPlacement(plan, placing, parsing);

    // The copies wait for the target's new size; a long line's part
    // must be parsed before the next block can be read, other parses
    // may run on into the next round.
    if (!handOverNow)
        reads = startTasks(*pool_, plan, 0, plan.readEnd);
    Tasks populates = startTasks(*pool_, plan, plan.parseEnd, plan.populateEnd);
    target_.resize(placedFrom + placing);
    Tasks places = startTasks(*pool_, plan, plan.populateEnd, plan.populateEnd + placeTasks);
    if (!handOverNow)
        parses = startTasks(*pool_, plan, plan.readEnd, plan.parseEnd);
    finish(reads);
    finish(populates);
    finish(places);
    if (!parse || parsing->open)
        finish(parses);
    finish(lateParses_);
    lateParses_ = std::move(parses);
    toPlace_.clear();
    placedLines_ = report_.lines;
    placedCutLines_ = report_.cutLines;
    placedCutsKept_ = report_.firstCuts.size();
    return finishRound(parse, parsing, readSlot);
}

// The next block's read: after the current block's whole lines, or, after
// a long line's part, into the current place; then the current block's
// chunks. Returns the slot read into, or -1.
int FileReading::planReadAndParse(RoundPlan &plan, Block *parsing, bool readNext)
{
    int readSlot = -1;
    if (readNext) {
        readSlot = parsing ? (current_ + 1) % 3 : current_;
        if (parsing)
            follow(*parsing, parsing->end, LineState::Start, blocks_[readSlot]);
        planRead(blocks_[readSlot]);
        plan.reading = &blocks_[readSlot];
        plan.slices = slices_.data();
    } else {
        slices_.clear();
    }
    plan.readEnd = slices_.size();

    if (parsing) {
        const std::size_t span = parsing->end - parsing->start;
        parsing->chunkSize = options_.chunkSize > 0 ? options_.chunkSize
                                                    : std::max(kMinChunkSize, span / (workers_ * 2) + 1);
        parsing->chunks = parsing->open ? 1
                                        : std::max<std::size_t>(1, (span + parsing->chunkSize - 1)
                                                                       / parsing->chunkSize);
        if (results_[current_].size() < parsing->chunks)
            results_[current_].resize(parsing->chunks);
        plan.parsing = parsing;
        plan.parsed = results_[current_].data();
    }
    plan.parseEnd = plan.readEnd + (parsing ? parsing->chunks : 0);
    return readSlot;
}

// Hands the numbers placed so far to the consumer; false when it stops the
// reading, whose report is then that of the lines handed over.
bool FileReading::handOver()
{
    NumberFileReport soFar = report_;
    soFar.lines = placedLines_;
    soFar.cutLines = placedCutLines_;
    soFar.firstCuts.resize(placedCutsKept_);
    handed_ += target_.size() - before_;
    soFar.numbers = handed_;
    const bool goOn = options_.handOver(target_, soFar);
    before_ = target_.size();
    populatedTo_ = target_.size();
    if (goOn)
        return true;
    report_ = std::move(soFar);  // the lines handed over are all that was read
    report_.error = "stopped";
    return false;
}

// Room for the numbers to place and their copies' tasks, and the pages that
// the round after will fill. Returns the number of copy tasks.
std::size_t FileReading::planPlacement(RoundPlan &plan, std::size_t placing, const Block *parsing)
{
    makeRoom(placing);
    const std::size_t placedFrom = target_.size();
    plan.base = target_.data();
    std::size_t offset = placedFrom, placeTasks = 0;
    for (std::size_t k = 0; k < toPlace_.size(); ++k) {
        const int slot = toPlace_[k];
        plan.places[k] = {results_[slot].data(), placeAt_[slot].data(), blocks_[slot].chunks, offset};
        offset += placeCount_[slot];
        placeTasks += blocks_[slot].chunks;
    }
    const double perByte = bytesParsed_ > 0
                               ? double(handed_ + target_.size() - before_ + placing) / double(bytesParsed_)
                               : 0.125;
    const std::size_t expected = parsing
                                     ? std::size_t(perByte * double(parsing->end - parsing->start) * 1.125)
                                     : 0;
    plan.populateFrom = std::max(populatedTo_, placedFrom + placing);
    plan.populateTo = std::min(target_.capacity(), placedFrom + placing + expected);
    const std::size_t populateTasks = plan.populateTo > plan.populateFrom
                                          ? (plan.populateTo - plan.populateFrom + kPopulateSlice - 1)
                                                / kPopulateSlice
                                          : 0;
    populatedTo_ = std::max(populatedTo_, plan.populateTo);
    plan.populateEnd = plan.parseEnd + populateTasks;
    return placeTasks;
}

// Takes in what the round parsed and read, and moves on to the next block;
// false when the reading stops (a signal, a cancel).
bool FileReading::finishRound(bool parse, Block *parsing, int readSlot)
{
    // The late parse of the round before is done now.
    if (late_ >= 0) {
        collect(late_);
        late_ = -1;
    }
    if (parse && parsing->open) {
        const ChunkResult &first = results_[current_][0];
        if (first.exit == LineState::Inside && first.resume == parsing->data.get() + parsing->start) {
            // A token longer than the block: parsed again once it holds all of it.
            growAndReadOn(*parsing);
            return true;
        }
        collect(current_);
        const int nextSlot = (current_ + 1) % 3;
        follow(*parsing, std::size_t(first.resume - parsing->data.get()), first.exit, blocks_[nextSlot]);
        current_ = nextSlot;
        haveCurrent_ = false;
    } else if (parse) {
        late_ = current_;
    }
    if (readSlot >= 0) {
        finishRead(blocks_[readSlot]);
        layOut(blocks_[readSlot]);
        current_ = readSlot;
        haveCurrent_ = true;
    } else if (parse && !parsing->open) {
        haveCurrent_ = false;
        inputDone_ = true;
    }
    if (interruptionSignal() != 0) {
        report_.error = "interrupted";
        return false;
    }
    if (options_.stopRequested && options_.stopRequested()) {
        report_.error = "cancelled";
        return false;
    }
    return true;
}

// Reads `b` after what it holds already, in this round's read tasks:
// slices for a file read at offsets, one task for a stream.
void FileReading::planRead(Block &b)
{
    slices_.clear();
    const std::size_t room = b.capacity - b.have;
    const std::size_t parts = atOffsets_ ? std::max<std::size_t>(1, room / kReadSlice) : 1;
    for (std::size_t s = 0; s < parts; ++s)
        slices_.push_back({b.have + room * s / parts, b.have + room * (s + 1) / parts, 0, 0});
}

// What the read tasks gave: the bytes that arrived without a gap.
void FileReading::finishRead(Block &b)
{
    for (const ReadSlice &s : slices_) {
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
        report_.error = std::strerror(b.error);
}

// Starts `to` where `from` stops being parsed at `resumeAt`.
void FileReading::follow(const Block &from, std::size_t resumeAt, LineState entry, Block &to)
{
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
    if (!atOffsets_) {  // a stream cannot be read again: keep what is left
        to.have = from.have - resumeAt;
        std::memcpy(to.data.get(), from.data.get() + resumeAt, to.have);
    }
}

// A single token longer than the block: reads on into a larger one.
void FileReading::growAndReadOn(Block &b)
{
    if (b.capacity > (SIZE_MAX >> 2))
        throw ReaderOutOfMemory("the read buffers", SIZE_MAX);
    LargeBuffer<char> larger = textBuffer(2 * b.capacity);
    std::memcpy(larger.get(), b.data.get(), b.have);
    b.data = std::move(larger);
    b.capacity *= 2;
    int error = 0;
    const std::size_t wanted = b.capacity - b.have;
    const std::size_t got = readInto(file_.get(), atOffsets_, rangeEnd_, b, b.have, b.capacity, &error);
    b.have += got;
    if (error != 0) {
        b.error = error;
        report_.error = std::strerror(error);
    } else if (got < wanted) {
        b.atEnd = true;
    }
    layOut(b);
}

// Room in the target for `count` more numbers, estimated for the rest of
// a regular file, so that the sequence seldom regrows and copies itself.
void FileReading::makeRoom(std::size_t count)
{
    const std::size_t need = target_.size() + count;
    if (need <= target_.capacity())
        return;
    std::size_t room = need;
    if (atOffsets_ && bytesParsed_ > 0 && fileSize_ > bytesParsed_) {
        const double perByte = double(handed_ + target_.size() - before_ + count) / double(bytesParsed_);
        room += std::size_t(perByte * double(fileSize_ - bytesParsed_) * 1.02) + 1024;
    } else if (!atOffsets_) {
        room = std::max(need, 2 * target_.capacity());
    }
    if (handsOver_)  // no more than a hand-over's worth, but for a block that holds more
        room = std::max(need, std::min(room, options_.handOverAt > SIZE_MAX - before_
                                                 ? SIZE_MAX
                                                 : before_ + options_.handOverAt));
    try {
        target_.reserve(room);
    } catch (const std::bad_alloc &) {
        throw ReaderOutOfMemory("holding its numbers", room * sizeof(double));
    } catch (const std::length_error &) {
        throw ReaderOutOfMemory("holding its numbers", room * sizeof(double));
    }
    // The target is left in small pages. Huge ones would fault in with
    // fewer faults, but on a virtual machine they come from memory the
    // host has taken back, and the first touch of each costs more than
    // all the faults it saves: a 4.8M-entry run after a few idle seconds
    // took 480-560 ms in huge pages, 320-380 ms in small ones.
    populatedTo_ = target_.size();
}

// Takes in a parsed block's counts and cut lines, in file order, and
// finds each chunk's place among the block's numbers.
void FileReading::collect(int slot)
{
    const Block &b = blocks_[slot];
    const std::vector<ChunkResult> &parsed = results_[slot];
    std::vector<std::size_t> &at = placeAt_[slot];
    at.resize(b.chunks);
    std::size_t count = 0;
    for (std::size_t c = 0; c < b.chunks; ++c) {
        const ChunkResult &r = parsed[c];
        if (r.outOfMemory)
            throw ReaderOutOfMemory("parsing one block", (r.count + r.count / 2 + 1024) * sizeof(double));
        for (std::size_t k = 0; k < r.cutsKept && report_.firstCuts.size() < kCutLinesKept; ++k)
            report_.firstCuts.push_back({report_.lines + r.cuts[k].line, r.cuts[k].why,
                                         shownToken(r.cuts[k].token, r.cuts[k].lineEnd)});
        report_.lines += r.lines;
        report_.cutLines += r.cutLines;
        at[c] = count;
        count += r.count;
    }
    placeCount_[slot] = count;
    bytesParsed_ += (b.open ? std::size_t(parsed[0].resume - b.data.get()) : b.end) - b.start;
    toPlace_.push_back(slot);
}

}  // namespace

NumberFileReport readNumberFile(const std::string &path, NumberSequence &target, ReaderOptions options)
{
    return FileReading(target, std::move(options)).read(path);
}

void mergeRangeReport(NumberFileReport &whole, const NumberFileReport &next)
{
    if (!whole.complete)
        return;
    for (const CutLine &cut : next.firstCuts) {
        if (whole.firstCuts.size() >= kCutLinesKept)
            break;
        whole.firstCuts.push_back({whole.lines + cut.line, cut.why, cut.token});
    }
    whole.opened = next.opened;
    whole.complete = next.complete;
    whole.error = next.error;
    whole.numbers += next.numbers;
    whole.lines += next.lines;
    whole.cutLines += next.cutLines;
}
