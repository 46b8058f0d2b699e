// SPDX-License-Identifier: MPL-2.0
#include "mpi/shardedSearch.h"

#include "base/memoryBudget.h"
#include "base/vocabulary.h"
#include "mpi/dictionaryShard.h"
#include "mpi/mpiBytes.h"
#include "mpi/pixelShare.h"
#include "mpi/rangeBroadcast.h"
#include "mpi/rankFailure.h"
#include "mpi/shardMatching.h"
#include "read/inputLoading.h"
#include "run/bloch.h"

#include <algorithm>
#include <new>

namespace {

// Runs one dictionary search on all ranks in step. The root's read() broadcasts a command that the
// others await in serve(); then all go through work(), which hands out the path, ranges and pixels
// and splits either the dictionary or the pixels. Each collective call has to be met by every rank
// in the same order, so the ranks agree on matching failures before any of them leaves early. Only
// the root passes a reading, and a null one marks the other ranks; the root alone collects
// winners_.
constexpr int kRoot = 0;
enum Command : int { Finish = 0, Read = 1 };

// Two reasons come out as "rank 1: ...; rank 3: ...", and an empty list as an empty string.
std::string joined(const std::vector<std::string> &reasons)
{
    std::string all;
    for (const std::string &r : reasons)
        all += (all.empty() ? "" : "; ") + r;
    return all;
}

// A reading that some rank's failure ended: no numbers, the reasons as its error.
void endReading(DictionaryReading &reading, const std::string &reasons)
{
    // The root's own reading may have gone well when another rank failed, so these fields are set
    // anew whatever they held.
    reading.reading.outOfMemory = false;
    reading.reading.report.opened = true;
    reading.reading.report.complete = false;
    reading.reading.report.error = reasons;
    reading.numbers = 0;
}

// The entries of the winners that this rank holds, once each, gathered on
// the root into every pixel's copy of its winner's numbers.
void fetchEntries(const DictionaryShard &shard, const std::vector<Winner> &winners,
                  FoundWinners *found, MPI_Comm comm)
{
    std::vector<std::size_t> mine;
    // A pixel for which no entry was accepted keeps the entry its winner
    // names: entry 0, or its range's first.
    for (const Winner &w : winners)
        if (shard.holds(std::size_t(w.entry)))
            mine.push_back(std::size_t(w.entry));
    // Many pixels can share a winner: 7, 3, 7 is sent as 3, 7. Sorting comes first because unique
    // drops only neighbours, and the root's binary search needs the order too.
    std::sort(mine.begin(), mine.end());
    mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
    ByteWriter out;
    out.u64(mine.size());
    for (std::size_t e : mine) {
        out.u64(e);
        out.doubles(shard.entry(e), kEntrySize);
    }
    // A rank that holds no winner still takes part, with a count of 0.
    const std::vector<std::string> parts = gatherBytes(out.bytes(), kRoot, comm);
    if (!found)
        return;

    // The ranks hold ascending ranges of entries: in rank order the ids are sorted.
    std::vector<std::size_t> ids;
    std::vector<double> numbers;
    for (const std::string &part : parts) {
        ByteReader in(part);
        const std::size_t n = std::size_t(in.u64());
        for (std::size_t j = 0; j < n; ++j) {
            ids.push_back(std::size_t(in.u64()));
            numbers.resize(numbers.size() + kEntrySize);
            in.doubles(numbers.data() + numbers.size() - kEntrySize, kEntrySize);
        }
    }
    // A winner whose entry no rank sent keeps these zeros.
    found->entries.assign(winners.size() * kEntrySize, 0.0);
    for (std::size_t k = 0; k < winners.size(); ++k) {
        const std::size_t e = std::size_t(winners[k].entry);
        // The position in ids is also the position in numbers, counted in entries: with ids 3 and
        // 7, entry 7 is at 1, so its numbers start at kEntrySize.
        const auto at = std::lower_bound(ids.begin(), ids.end(), e);
        if (at != ids.end() && *at == e)
            std::copy_n(numbers.data() + std::size_t(at - ids.begin()) * kEntrySize, kEntrySize,
                        found->entries.data() + k * kEntrySize);
    }
}

}  // namespace

// The communicator is kept as given, not duplicated, so it must stay valid as long as the search
// is used.
ShardedSearch::ShardedSearch(ShardMode mode, MatchMode match, MPI_Comm comm)
    : comm_(comm), mode_(mode), match_(match), budget_(memoryBudget())
{
    MPI_Comm_rank(comm_, &rank_);
    MPI_Comm_size(comm_, &ranks_);
}

void ShardedSearch::finish()
{
    // After the first call the other ranks have left serve(), and a second broadcast would have no
    // partner.
    if (finished_)
        return;
    finished_ = true;
    int command = Finish;
    MPI_Bcast(&command, 1, MPI_INT, kRoot, comm_);
}

void ShardedSearch::serve()
{
    for (;;) {
        int command = Finish;
        MPI_Bcast(&command, 1, MPI_INT, kRoot, comm_);
        if (command == Finish)
            return;
        // These empty arguments are placeholders: work() gets the path, ranges and pixels from the
        // root's broadcasts.
        work({}, nullptr, 0, nullptr, nullptr);
    }
}

DictionaryReading ShardedSearch::read(const std::string &path, bloch &engine)
{
    // Wakes the ranks waiting in serve(), which then enter work() alongside the root.
    int command = Read;
    MPI_Bcast(&command, 1, MPI_INT, kRoot, comm_);
    DictionaryReading reading;
    // Numbers left over after the last whole record are not matched: 30 numbers at 13 a record
    // make 2 records.
    const std::size_t records = engine.siemensData.size() / kRecordSize;
    // Ranges that are not the records' are refused by the run that takes the
    // winners; meanwhile the search goes over every entry.
    const PixelRanges none;
    work(path, engine.siemensData.data(), records,
         engine.pixelRanges.rangeOf.size() == records ? &engine.pixelRanges : &none, &reading);
    return reading;
}

void ShardedSearch::work(std::string path, const double *rootPixels, std::size_t rootRecords,
                         const PixelRanges *rootRanges, DictionaryReading *reading)
{
    broadcastBytes(path, kRoot, comm_);
    // Null on the other ranks, whose ranges_ the broadcast below fills.
    if (rootRanges)
        ranges_ = *rootRanges;
    broadcastRanges(ranges_, kRoot, comm_);
    // Cleared before anything can return early, so that a failed read does not offer the winners
    // of the one before.
    haveWinners_ = false;
    // The pixels are read once, by the root, and go to every rank.
    std::vector<double> received;
    // The span may point into received, which therefore has to last until the search below is
    // over.
    const DoubleSpan pixels =
        broadcastDoubles(rootPixels, rootRecords * kRecordSize, received, kRoot, comm_);
    if (mode_ == ShardMode::Dictionary)
        searchDictionaryShards(path, pixels.data, pixels.count / kRecordSize, reading);
    else
        searchPixelShares(path, pixels.data, pixels.count / kRecordSize, reading);
}

// Each rank matches all the pixels against its own entries; the reduction then picks the best of
// each pixel's candidates, and the root gathers the numbers of the winning entries.
void ShardedSearch::searchDictionaryShards(const std::string &path, const double *pixels,
                                           std::size_t records, DictionaryReading *reading)
{
    DictionaryShards shards = readDictionaryShards(path, comm_);
    if (reading) {
        reading->reading.report = std::move(shards.report);
        reading->numbers = shards.failed ? 0 : shards.shard.totalNumbers;
    }
    if (shards.failed)
        return;
    const DictionaryShard &shard = shards.shard;

    std::string failure;
    std::vector<Winner> winners;
    try {
        winners = matchAgainstEntries(shard.entryData(), shard.entries, shard.firstEntry, pixels, records,
                                      match_, ranges_);
    } catch (const std::bad_alloc &) {
        failure = "not enough memory to match the pixels against its "
                  + std::to_string(shard.entries) + " dictionary entries";
        winners.assign(records, Winner());
    }
    // Has to come before the reduction: a rank that left alone after running out of memory would
    // keep the others waiting there.
    const RankFailures failed = agreeOnFailures(failure, kRoot, comm_);
    if (failed.any) {
        if (reading)
            endReading(*reading, joined(failed.reasons));
        return;
    }
    reduceWinners(winners, comm_);
    FoundWinners *found = reading ? &winners_ : nullptr;
    // The reduction leaves the same winners on every rank, so each can tell by itself which of
    // their entries it must send.
    fetchEntries(shard, winners, found, comm_);
    if (!found)
        return;
    found->dictionaryNumbers = shard.totalNumbers;
    found->matches.resize(records);
    for (std::size_t k = 0; k < records; ++k)
        found->matches[k] = matchOf(winners[k]);
    haveWinners_ = true;
}

// Each rank matches its own run of pixels against the whole dictionary, so no reduction is needed
// and the root only joins the runs.
void ShardedSearch::searchPixelShares(const std::string &path, const double *pixels,
                                      std::size_t records, DictionaryReading *reading)
{
    const auto cut = [&](int r) {
        // Neighbouring ranks share a cut, so the runs have no gap or overlap: 10 records on 3
        // ranks are cut at 0, 3, 6 and 10. The 128-bit product cannot overflow.
        return std::size_t((unsigned __int128)records * unsigned(r) / unsigned(ranks_));
    };
    const std::size_t from = cut(rank_), to = cut(rank_ + 1);
    // Pixels are counted from 0 within the share, so the ranges are sliced to match; entry numbers
    // stay global.
    PixelShare share = matchPixelShare(path, pixels + from * kRecordSize, to - from,
                                       ranges_.slice(from, to - from), budget_, match_);

    // The file as rank 0 found it decides: one it could not open is the
    // run's to report. A rank that could not read what rank 0 read has failed.
    int rootOpened = share.reading.report.opened || share.reading.outOfMemory;
    // Replaces each rank's own finding with the root's, so that all take the same branch below.
    MPI_Bcast(&rootOpened, 1, MPI_INT, kRoot, comm_);
    std::string failure;
    if (rootOpened) {
        failure = partFailure(path, share.reading, 0, true);
        if (failure.empty() && !share.reading.report.opened)
            failure = "cannot open " + path + ": " + share.reading.report.error;
        // A reading failure goes ahead of a matching failure, so each rank gives one reason.
        if (failure.empty())
            failure = share.failure;
    }
    const RankFailures failed = agreeOnFailures(failure, kRoot, comm_);
    if (reading) {
        reading->reading = share.reading;
        reading->numbers = share.numbers;
        // Overrides the root's own reading, which may be complete although another rank failed.
        if (failed.any)
            endReading(*reading, joined(failed.reasons));
    }
    if (failed.any)
        return;

    // Every rank's winners with their entries' numbers, in pixel order, on the root.
    ByteWriter out;
    // The count leads, then all the matches, then all the entries' numbers; the root's loop below
    // reads them in this order.
    out.u64(share.matches.size());
    for (const PixelMatch &m : share.matches) {
        out.u64(m.entry);
        out.f64(m.bestSum);
    }
    out.doubles(share.entries.data(), share.entries.size());
    const std::vector<std::string> parts = gatherBytes(out.bytes(), kRoot, comm_);
    if (!reading)
        return;
    FoundWinners &found = winners_;
    found = FoundWinners();
    found.dictionaryNumbers = share.numbers;
    found.matches.reserve(records);
    found.entries.reserve(records * kEntrySize);
    // Parts come in rank order and the runs of pixels rise with the rank, so appending them
    // restores the pixel order.
    for (const std::string &part : parts) {
        ByteReader in(part);
        const std::size_t n = std::size_t(in.u64());
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t entry = std::size_t(in.u64());
            found.matches.push_back({entry, in.f64()});
        }
        const std::size_t before = found.entries.size();
        found.entries.resize(before + n * kEntrySize);
        in.doubles(found.entries.data() + before, n * kEntrySize);
    }
    haveWinners_ = true;
}
