#pragma once

#include "numberFileReader.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// A run of whole lines of a number file: each line ends at a line feed, the
// last one possibly at the end of the file instead.
using LineChunk = std::pair<const char *, const char *>;

// What one chunk gave; line numbers count from the chunk's first line.
struct ChunkResult {
    std::vector<double> numbers;
    std::size_t lines = 0;
    std::size_t cutLines = 0;
    std::vector<CutLine> firstCuts;
    bool outOfMemory = false;  // the parse ran out of memory
};

void parseChunk(const LineChunk &chunk, ChunkResult &out);

// Cuts [begin, end), a run of whole lines, into chunks of about chunkSize
// bytes, each ending just after a line feed (the last one at end).
void appendChunks(const char *begin, const char *end, std::size_t chunkSize,
                  std::vector<LineChunk> &chunks);

// Adds a chunk's numbers and counts to target and report, after the lines
// already there. Throws std::bad_alloc for a chunk that ran out of memory.
void appendChunkResult(ChunkResult &result, std::vector<double> &target, NumberFileReport &report);

// Worker threads that parse the chunks of one block after another. The caller
// hands over a block's chunks with start and collects each result in order
// with waitFor, while the workers go on with the later chunks.
class ChunkParsers {
public:
    explicit ChunkParsers(unsigned threads);
    ~ChunkParsers();
    ChunkParsers(const ChunkParsers &) = delete;
    ChunkParsers &operator=(const ChunkParsers &) = delete;

    // Parses chunks[c] into results[c]. The chunk list is copied; results and
    // the text must stay untouched until every chunk has been waited for.
    void start(const std::vector<LineChunk> &chunks, std::vector<ChunkResult> &results);
    void waitFor(std::size_t chunk);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable chunkDone_;
    std::vector<LineChunk> chunks_;
    std::vector<ChunkResult> *results_ = nullptr;
    std::size_t next_ = 0;
    std::vector<unsigned char> done_;
    bool quit_ = false;
    std::vector<std::thread> workers_;
};
