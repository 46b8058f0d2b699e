#include "chunkParser.h"

#include "threadStart.h"

#include <new>

#include "lineParser.h"

#include <cstring>

namespace {

constexpr std::size_t kTokenShown = 24;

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

}  // namespace

void parseChunk(const LineChunk &chunk, ChunkResult &out)
{
    out.numbers.clear();
    out.lines = 0;
    out.cutLines = 0;
    out.firstCuts.clear();
    const char *const end = chunk.second;
    // About one number per 8 bytes or fewer: one allocation for most chunks.
    out.numbers.reserve(std::size_t(end - chunk.first) / 8 + 1);
    const char *line = chunk.first;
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

void appendChunks(const char *begin, const char *end, std::size_t chunkSize,
                  std::vector<LineChunk> &chunks)
{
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
}

void appendChunkResult(ChunkResult &result, std::vector<double> &target, NumberFileReport &report)
{
    if (result.outOfMemory)
        throw std::bad_alloc();
    for (CutLine &cut : result.firstCuts) {
        if (report.firstCuts.size() == kCutLinesKept)
            break;
        cut.line += report.lines;
        report.firstCuts.push_back(std::move(cut));
    }
    report.lines += result.lines;
    report.cutLines += result.cutLines;
    target.insert(target.end(), result.numbers.begin(), result.numbers.end());
}

ChunkParsers::ChunkParsers(unsigned threads)
{
    for (unsigned t = 0; t < threads; ++t) {
        std::thread worker = tryStart([this] { work(); });
        if (!worker.joinable())
            break;  // waitFor parses what no worker takes
        workers_.push_back(std::move(worker));
    }
}

ChunkParsers::~ChunkParsers()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    workAvailable_.notify_all();
    for (std::thread &t : workers_)
        t.join();
}

void ChunkParsers::start(const std::vector<LineChunk> &chunks, std::vector<ChunkResult> &results)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chunks_ = chunks;
        results_ = &results;
        next_ = 0;
        done_.assign(chunks.size(), 0);
    }
    workAvailable_.notify_all();
}

void ChunkParsers::waitFor(std::size_t chunk)
{
    if (workers_.empty()) {
        parseChunk(chunks_[chunk], (*results_)[chunk]);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    chunkDone_.wait(lock, [&] { return done_[chunk] != 0; });
}

void ChunkParsers::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workAvailable_.wait(lock, [&] { return quit_ || next_ < chunks_.size(); });
        if (quit_)
            return;
        const std::size_t c = next_++;
        const LineChunk chunk = chunks_[c];
        ChunkResult &result = (*results_)[c];
        lock.unlock();
        // A worker cannot throw to the reader; the shortage travels with the
        // result and is thrown again on the reader's thread.
        try {
            parseChunk(chunk, result);
        } catch (const std::bad_alloc &) {
            result.numbers = {};
            result.outOfMemory = true;
        }
        lock.lock();
        done_[c] = 1;
        chunkDone_.notify_all();
    }
}
