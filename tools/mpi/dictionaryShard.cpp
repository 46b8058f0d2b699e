// SPDX-License-Identifier: MPL-2.0
#include "mpi/dictionaryShard.h"

#include "mpi/mpiBytes.h"
#include "mpi/reportTransfer.h"
#include "read/inputLoading.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace {

// What each rank tells all others about its reading.
struct PartCount {
    std::uint64_t numbers = 0;
    std::uint64_t opened = 0;
    std::uint64_t ok = 0;  // read to its end, with memory enough
};

std::size_t fileSize(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? std::size_t(info.st_size) : 0;
}

// [from, to) of the global numbers, intersected with [a, b).
std::size_t overlap(std::size_t from, std::size_t to, std::size_t a, std::size_t b)
{
    const std::size_t lo = std::max(from, a), hi = std::min(to, b);
    return hi > lo ? hi - lo : 0;
}

// Global numbers [begin, end).
struct NumberRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

std::size_t ceilEntries(std::size_t numbers) { return (numbers + kEntrySize - 1) / kEntrySize; }

// The whole file's report, as one reading would have made it, from each
// rank's report and reason. A rank that failed (or could not open the file
// that rank 0 opened) ends it where its part begins, with its reason.
NumberFileReport wholeReport(const std::string &path, const std::vector<std::string> &gathered)
{
    NumberFileReport whole;
    for (std::size_t r = 0; r < gathered.size(); ++r) {
        ByteReader in(gathered[r]);
        NumberFileReport part = unpackReport(in.text());
        std::string reason = in.text();
        if (reason.empty() && !part.opened)
            reason = "cannot open " + path + ": " + part.error;
        if (!reason.empty()) {
            part = NumberFileReport();
            part.opened = true;
            part.error = "rank " + std::to_string(r) + ": " + reason;
        }
        if (r == 0)
            whole = part;
        else
            mergeRangeReport(whole, part);
    }
    return whole;
}

// Gives every rank the numbers of the entries that start among its own, part
// of one entry at most from each later rank, and drops the numbers beyond
// the file's last whole entry.
void completeEntries(DictionaryShard &shard, const std::vector<PartCount> &parts, int rank, int ranks,
                     MPI_Comm comm)
{
    // Global numbers: rank r holds [first[r], first[r] + count[r]).
    std::vector<std::size_t> first(std::size_t(ranks) + 1, 0);
    for (int r = 0; r < ranks; ++r)
        first[std::size_t(r) + 1] = first[std::size_t(r)] + std::size_t(parts[std::size_t(r)].numbers);
    shard.totalNumbers = first[std::size_t(ranks)];
    const std::size_t wholeEntries = shard.totalNumbers / kEntrySize;
    // Rank q holds the entries that start among its numbers, and needs their
    // numbers [need[q].begin, need[q].end), some of them from later ranks.
    std::vector<NumberRange> need(static_cast<std::size_t>(ranks));
    for (int q = 0; q < ranks; ++q) {
        const std::size_t from = std::min(wholeEntries, ceilEntries(first[std::size_t(q)]));
        const std::size_t to = std::min(wholeEntries, ceilEntries(first[std::size_t(q) + 1]));
        need[std::size_t(q)] = {from * kEntrySize, std::max(from, to) * kEntrySize};
    }

    const std::size_t myFirst = first[std::size_t(rank)], myEnd = first[std::size_t(rank) + 1];
    std::vector<int> sendCounts(std::size_t(ranks), 0), sendAt(std::size_t(ranks), 0);
    std::vector<int> receiveCounts(std::size_t(ranks), 0), receiveAt(std::size_t(ranks), 0);
    int received = 0;
    for (int q = 0; q < ranks; ++q) {
        if (q == rank)
            continue;
        const NumberRange &theirs = need[std::size_t(q)];
        // Part of one entry at most (its last) goes from one rank to another.
        sendCounts[std::size_t(q)] = int(overlap(myFirst, myEnd, theirs.begin, theirs.end));
        if (sendCounts[std::size_t(q)] > 0)
            sendAt[std::size_t(q)] = int(std::max(myFirst, theirs.begin) - myFirst);
        receiveCounts[std::size_t(q)] = int(overlap(first[std::size_t(q)], first[std::size_t(q) + 1],
                                                    need[std::size_t(rank)].begin,
                                                    need[std::size_t(rank)].end));
        receiveAt[std::size_t(q)] = received;
        received += receiveCounts[std::size_t(q)];
    }
    std::vector<double> tail(std::size_t(received) + 1);
    MPI_Alltoallv(shard.numbers.data(), sendCounts.data(), sendAt.data(), MPI_DOUBLE, tail.data(),
                  receiveCounts.data(), receiveAt.data(), MPI_DOUBLE, comm);

    const NumberRange &mineNeeded = need[std::size_t(rank)];
    shard.entries = (mineNeeded.end - mineNeeded.begin) / kEntrySize;
    shard.firstEntry = mineNeeded.begin / kEntrySize;
    if (shard.entries == 0) {
        NumberSequence().swap(shard.numbers);
        return;
    }
    // Numbers beyond the last whole entry of the file belong to no entry.
    shard.numbers.resize(std::min(shard.numbers.size(), mineNeeded.end - myFirst));
    // Received numbers come from the ranks after this one, in rank order.
    shard.numbers.insert(shard.numbers.end(), tail.begin(), tail.begin() + received);
    shard.offset = mineNeeded.begin - myFirst;
}

}  // namespace

std::string partFailure(const std::string &path, const InputReading &reading, std::size_t begin,
                        bool whole)
{
    const std::string part = whole ? path : "its part of " + path;
    if (reading.outOfMemory)
        return "not enough memory to read " + part + reading.shortage;
    if (reading.report.opened && !reading.report.complete)
        return "reading " + part + (whole ? std::string() : " (from byte " + std::to_string(begin) + ")") + " stopped after "
               + std::to_string(reading.report.lines) + " lines: " + reading.report.error;
    return {};
}

ByteRange byteRangeOf(std::size_t size, int rank, int ranks)
{
    const auto cut = [&](int r) {
        return std::size_t((unsigned __int128)size * unsigned(r) / unsigned(ranks));
    };
    // The last range runs to the file's end, wherever that is when it is read.
    return {cut(rank), rank + 1 == ranks ? kWholeFile : cut(rank + 1)};
}

DictionaryShards readDictionaryShards(const std::string &path, MPI_Comm comm)
{
    int rank = 0, ranks = 1;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &ranks);
    DictionaryShards result;
    DictionaryShard &shard = result.shard;

    const ByteRange range = byteRangeOf(fileSize(path), rank, ranks);
    ReaderOptions options;
    options.begin = range.begin;
    options.end = range.end;
    const InputReading reading = readInput(path, shard.numbers, options);
    const NumberFileReport &report = reading.report;
    const std::string failure = partFailure(path, reading, range.begin, false);
    if (!failure.empty())
        NumberSequence().swap(shard.numbers);

    // A rank that ran short of memory did open the file.
    PartCount mine{shard.numbers.size(), report.opened || !failure.empty(),
                   failure.empty() && report.complete};
    std::vector<PartCount> parts(static_cast<std::size_t>(ranks));
    MPI_Allgather(&mine, 3, MPI_UINT64_T, parts.data(), 3, MPI_UINT64_T, comm);
    ByteWriter said;
    said.text(packReport(report));
    said.text(failure);
    const std::vector<std::string> gathered = gatherBytes(said.bytes(), 0, comm);

    // The file as rank 0 found it decides: one it could not open is the
    // run's to report, as any reading of it would.
    if (!parts[0].opened) {
        if (rank == 0)
            result.report = report;
        NumberSequence().swap(shard.numbers);
        return result;
    }
    if (rank == 0)
        result.report = wholeReport(path, gathered);
    for (int r = 0; r < ranks; ++r)
        if (!parts[std::size_t(r)].opened || !parts[std::size_t(r)].ok)
            result.failed = true;
    if (result.failed) {
        NumberSequence().swap(shard.numbers);
        return result;
    }
    completeEntries(shard, parts, rank, ranks, comm);
    return result;
}
