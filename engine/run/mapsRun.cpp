// SPDX-License-Identifier: MPL-2.0
#include "run/mapsRun.h"

#include "base/directoryEntry.h"
#include "base/pageRelease.h"
#include "base/interruption.h"
#include "base/workerPool.h"
#include "base/workerThreads.h"
#include "maps/mapFile.h"
#include "maps/mapGeometry.h"
#include "maps/mapJournal.h"
#include "maps/mapWriting.h"
#include "maps/pixelTexts.h"
#include "match/dictionaryMatcher.h"
#include "match/orderedMatches.h"
#include "match/rangedMatcher.h"
#include "read/dictionaryInfo.h"
#include "run/dictionaryFit.h"

#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A map value at its longest, with its space: "-1.23457e+308 ".
constexpr std::size_t kLongestValue = 14;

using MapFiles = std::array<std::unique_ptr<MapFile>, kMapCount>;  // by MapId

// A map being written and its text, in the order the maps are written.
struct MapWrite {
    MapFile &map;
    const std::string &text;
};

// Whether the map at path is one of the maps of directory, which its journal
// covers: a map's own name, right in it.
bool inJournal(const std::string &path, const std::string &directory)
{
    return directoryOf(path) == directory && isJournalName(entryNameOf(path));
}

// Opens the maps for appending: those of the locked directory through its
// descriptor, any other in its own directory. Returns, in the open order,
// why each that cannot be opened cannot be, or an empty string.
std::string openMaps(const MapPaths &paths, const std::string &directory, int directoryFd, MapFiles &maps)
{
    std::string problems;
    for (MapId map : kOpenOrder) {
        const std::string &path = paths[map];
        maps[map] = inJournal(path, directory)
                        ? std::make_unique<MapFile>(directoryFd, entryNameOf(path), path)
                        : std::make_unique<MapFile>(path);
        if (!maps[map]->isOpen())
            problems += (problems.empty() ? "" : "; ") + ("cannot open map file " + path + ": ")
                        + maps[map]->error();
    }
    return problems;
}

// Appends each map's text in one write and flushes it to disk, then closes
// it. The flushes run at once on the pool's threads when there is a pool, so
// that the file system can commit them together. A map that cannot be
// written stops the writing, and every map goes back to its size before the
// run: a run leaves all its rows or none. Returns the maps that could not be
// written, with their reasons, or an empty string; `restored` says whether
// every map could be cut back.
std::string appendRows(const std::vector<MapWrite> &writes, WorkerPool *pool, bool &restored, MessageSink &messages)
{
    std::vector<char> failed(writes.size(), 0);
    bool anyFailed = false;
    for (std::size_t k = 0; k < writes.size(); ++k)
        if (!anyFailed && !writes[k].map.append(writes[k].text))
            anyFailed = (failed[k] = 1) != 0;
    if (!anyFailed) {
        const auto sync = [&](std::size_t k) { failed[k] = !writes[k].map.sync(); };
        if (pool) {
            pool->forEachPart(writes.size(), sync);
        } else {
            for (std::size_t k = 0; k < writes.size(); ++k)
                sync(k);
        }
        for (char f : failed)
            anyFailed = anyFailed || f;
    }
    std::string failures;
    restored = true;
    for (std::size_t k = 0; k < writes.size(); ++k) {
        MapFile &map = writes[k].map;
        if (failed[k])
            messages.errLine("Error: map file " + map.path() + " was not written: " + map.error());
        const bool cutBack = !anyFailed || map.cutBack();
        if (!cutBack)
            messages.errLine("Error: map file " + map.path() + ": " + map.error());
        restored = restored && cutBack;
        if (!map.close() || failed[k] || !cutBack)
            failures += (failures.empty() ? "" : "; ") + map.path() + " (" + map.error() + ")";
    }
    if (anyFailed)
        failures += restored ? "; every map went back to its size before this run"
                             : "; the next run cuts the maps back to their sizes before this run";
    return failures;
}

// The sizes before the append of the maps that the directory's journal
// covers: the five in their open order, then the residual map.
std::vector<JournalEntry> journalEntries(const std::vector<MapFile *> &maps, const std::string &directory)
{
    std::vector<JournalEntry> entries;
    for (MapFile *map : maps)
        if (map->noteSize() && inJournal(map->path(), directory))
            entries.push_back({entryNameOf(map->path()), map->device(), map->inode(), map->birth(),
                               map->sizeBefore()});
    return entries;
}

// Whether the directory open as directoryFd holds the residual map as a
// regular file (a link there is never followed).
bool holdsResidualMap(int directoryFd)
{
    struct stat info {};
    return ::fstatat(directoryFd, kResidualMap.fileName, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

// Lets the directory's lock go on every way out of a run.
struct WritingEnd {
    std::string directory;
    ~WritingEnd() { endMapWriting(directory); }
};

// One run, step by step: the maps' geometry, the directory's lock and the
// maps opened, room for their rows, the matching, then the journal, the
// append and the journal's release. A step that cannot go on returns the
// run's result; the steps before it have touched no map.
class MapsRun {
public:
    MapsRun(const MapsRunInputs &inputs, const MapPaths &paths, const MapsRunProgress &progress);
    MapsResult run();

private:
    std::optional<MapsResult> takeGeometry();
    std::optional<MapsResult> checkRanges() const;
    std::optional<MapsResult> lockAndOpen();
    std::optional<MapsResult> makeRoomForRows();
    std::optional<MapsResult> matchAll();
    std::optional<MapsResult> stopBeforePixel(PixelTexts &texts);
    PixelMatch givenMatch(std::size_t k, std::size_t blockSize, PixelTexts &texts,
                          std::vector<PixelMatch> &ownCopies) const;
    const double *received(const double *winner, std::size_t k, const PixelTexts &texts);
    void countFit(WorkerPool::Batch &noise, const double *misfits, const double *energies, std::size_t count);
    void spendRecords(std::size_t handedOut, WorkerPool &pool);
    MapsResult writeRows();
    MapsResult refused(MapsResult::Status status, const std::string &problem) const;
    bool fitted() const { return inputs_.options.mode == MatchMode::FittedM0; }

    const MapsRunInputs &inputs_;
    const MapPaths &paths_;
    const MapsRunProgress &progress_;
    MessageSink &messages_;
    QElapsedTimer clock_;
    // The maps' directory is locked from the creation of the maps (or from
    // here) until they are written.
    const WritingEnd writingEnd_;
    const std::string &directory_;
    const FoundWinners *const given_;
    const PixelRanges &ranges_;
    const std::size_t dictionaryNumbers_;
    // Given winners are formatted from their own copies of the entries, the
    // pixel's index standing for its entry.
    const double *const dictionary_;
    MapGeometry geometry_;
    WritingStart writing_;
    MapFiles maps_;
    std::unique_ptr<MapFile> residual_;  // when the run writes the residual map
    // Each map's rows are collected in memory and appended in one write at the
    // end, so a failure or an interruption never leaves part of a row behind.
    std::array<std::string, kMapCount> text_;  // by MapId
    std::string residualText_;
    // The check that the dictionary describes the data: the image's noise,
    // measured while the matching begins, and every pixel counted against it
    // as its block is handed out.
    ImageNoise noise_;
    std::optional<FitTally> fit_;
    std::array<double, kEntrySize> receivedEntry_{};
    char *spentUpTo_ = nullptr;  // where the records' pages that went back end (spentPixels)
    // The spent dictionary's pages going back while the maps are written;
    // done (or dropped, waiting for the slices under way) before the run ends.
    std::shared_ptr<WorkerPool::Batch> dictionaryRelease_;
};

MapsRun::MapsRun(const MapsRunInputs &inputs, const MapPaths &paths, const MapsRunProgress &progress)
    : inputs_(inputs),
      paths_(paths),
      progress_(progress),
      messages_(*progress.messages),
      writingEnd_{directoryOf(paths[T1Map])},
      directory_(writingEnd_.directory),
      given_(inputs.winners),
      ranges_(inputs.ranges ? *inputs.ranges : noRanges()),
      dictionaryNumbers_(given_ ? given_->dictionaryNumbers : inputs.dictionary.size()),
      dictionary_(given_ ? given_->entries.data() : inputs.dictionary.data())
{
    clock_.start();
}

MapsResult MapsRun::run()
{
    messages_.errLine("DatabaseDataSize = " + std::to_string(dictionaryNumbers_ / kEntrySize));
    messages_.errLine("SiemensDataSize = " + std::to_string(inputs_.pixels.size() / kRecordSize));
    for (auto step :
         {&MapsRun::takeGeometry, &MapsRun::lockAndOpen, &MapsRun::makeRoomForRows, &MapsRun::matchAll})
        if (std::optional<MapsResult> end = (this->*step)())
            return *end;
    MapsResult result = writeRows();
    if (dictionaryRelease_)
        dictionaryRelease_->waitForAll();
    return result;
}

MapsResult MapsRun::refused(MapsResult::Status status, const std::string &problem) const
{
    messages_.errLine("Error: " + problem);
    return {status, problem};
}

std::optional<MapsResult> MapsRun::takeGeometry()
{
    geometry_ = mapGeometry(dictionaryNumbers_, inputs_.pixels, inputs_.dictionarySources,
                            inputs_.pixelSources);
    if (!geometry_.valid)
        return refused(MapsResult::Status::Refused, "No maps were made: " + geometry_.problem + ".");
    return checkRanges();
}

// Ranges that do not tile the dictionary (a description of another one)
// or that are not the pixel records' are refused before any map is touched.
std::optional<MapsResult> MapsRun::checkRanges() const
{
    if (!ranges_.inUse())
        return std::nullopt;
    const std::size_t entries = dictionaryNumbers_ / kEntrySize;
    const std::size_t records = inputs_.pixels.size() / kRecordSize;
    std::string problem;
    if (ranges_.ranges.back().end() != entries)
        problem = "the dictionary's description (" + std::string(kDictionaryInfoFile)
                  + ") gives its B1 values " + std::to_string(ranges_.ranges.back().end())
                  + " entries, but the dictionary holds " + std::to_string(entries);
    else if (ranges_.rangeOf.size() != records)
        problem = "the B1 map holds " + std::to_string(ranges_.rangeOf.size()) + " B1 values, but there are "
                  + std::to_string(records) + " pixel records";
    if (problem.empty())
        return std::nullopt;
    return refused(MapsResult::Status::Refused, "No maps were made: " + problem + ".");
}

// The lock, then every map opened before the matching: a run that could
// not write one of them writes none, and says so before it matches for hours.
std::optional<MapsResult> MapsRun::lockAndOpen()
{
    writing_ = beginMapWriting(directory_, true, progress_.stop, messages_);
    if (!writing_.ok)
        return refused(writing_.interrupted ? MapsResult::Status::Interrupted
                       : writing_.cancelled ? MapsResult::Status::Cancelled
                                            : MapsResult::Status::Refused,
                       "No maps were made: " + writing_.problem + ".");
    std::string problem = openMaps(paths_, directory_, writing_.directory->get(), maps_);
    if (inputs_.options.residual || holdsResidualMap(writing_.directory->get())) {
        residual_ = std::make_unique<MapFile>(writing_.directory->get(), kResidualMap.fileName,
                                              directory_ + "/" + kResidualMap.fileName);
        if (!residual_->isOpen())
            problem += (problem.empty() ? "" : "; ") + ("cannot open map file " + residual_->path() + ": ")
                       + residual_->error();
    }
    if (!problem.empty())
        return refused(MapsResult::Status::WriteFailed, "No maps were made: " + problem + ".");
    return std::nullopt;
}

// Room for the longest possible text up front ("-1.23457e+308" and a space
// per value, a line end per row), so that a shortage shows before hours of
// matching rather than after, and the matching never allocates.
std::optional<MapsResult> MapsRun::makeRoomForRows()
{
    const std::int32_t X = geometry_.columns;
    const std::int32_t Y = geometry_.rows;
    messages_.outLine("SiemensDataXSize is: " + std::to_string(X));
    messages_.outLine("SiemensDataYSize is: " + std::to_string(Y));
    messages_.outLine("T1 map making started.");
    progress_.pixelDone(nullptr, 0.0);
    try {
        const std::size_t pixels = std::size_t(X) * std::size_t(Y);
        for (std::string &t : text_)
            t.reserve(pixels * kLongestValue + std::size_t(Y));
        if (residual_)
            residualText_.reserve(pixels * kLongestValue + std::size_t(Y));
    } catch (const std::bad_alloc &) {
        text_ = {};
        residualText_ = {};
        return refused(MapsResult::Status::OutOfMemory,
                       "No map was changed: there is not enough memory to hold the rows of the maps.");
    }
    return std::nullopt;
}

// Worker threads find the best entries and turn them into text, block by
// block; this thread takes them in pixel order and does all the writing and
// signalling. One pool of workers serves the matcher's preparation and the
// matching; a pool of the run's own is gone before the maps are written.
std::optional<MapsResult> MapsRun::matchAll()
{
    const std::int32_t X = geometry_.columns;
    const std::int32_t Y = geometry_.rows;
    std::optional<WorkerPool> ownPool;
    WorkerPool &pool = inputs_.pool && !given_ ? *inputs_.pool
                                               : ownPool.emplace(given_ ? 1 : workerThreads(messages_));
    const std::size_t pixels = std::size_t(X) * std::size_t(Y);
    MatcherOptions options;
    options.pool = &pool;
    options.mode = inputs_.options.mode;
    options.strategy = inputs_.strategy;
    options.kernel = inputs_.kernel;
    std::array<std::size_t, kMapCount> parameterOfMap;
    for (std::size_t m = 0; m < kMapCount; ++m)
        parameterOfMap[m] = kMaps[m].entryIndex;
    const std::size_t blockSize = OrderedMatches::blockSizeFor(pixels, pool.threads());
    const PixelValues values{inputs_.options.mode, inputs_.pixels.data(), residual_ != nullptr};
    PixelTexts pixelText(dictionary_, parameterOfMap, X, Y, blockSize, values);
    // The noise is measured on a worker while the matcher is prepared; the
    // first block handed out waits for it.
    const PixelImage image{inputs_.pixels.data(), std::size_t(X), std::size_t(Y)};
    const std::shared_ptr<WorkerPool::Batch> noise = pool.start(1, [this, image](std::size_t) { noise_ = imageNoise(image); });
    const BlockValuesOut countBlock = [this, &noise](const double *misfits, const double *energies, std::size_t n) {
        countFit(*noise, misfits, energies, n);
    };
    std::unique_ptr<RangedMatcher> matcher;
    std::unique_ptr<OrderedMatches> matches;
    if (!given_) {
        matcher = std::make_unique<RangedMatcher>(dictionary_, 0, dictionaryNumbers_ / kEntrySize, ranges_,
                                                  inputs_.pixels.data(), kRecordSize, pixels, options);
        matches = std::make_unique<OrderedMatches>(
            *matcher, pool, pixels,
            [&pixelText](std::size_t block, std::size_t first, std::size_t count, const PixelMatch *found) {
                pixelText.format(block, first, count, found);
            });
    }
    std::vector<PixelMatch> ownCopies;  // a block of given winners, each its own entry
    for (std::int32_t r = 0; r < Y; ++r) {
        for (std::int32_t c = 0; c < X; ++c) {
            if (std::optional<MapsResult> stopped = stopBeforePixel(pixelText))
                return stopped;
            const std::int32_t k = r * X + c;
            const PixelMatch match = given_ ? givenMatch(std::size_t(k), blockSize, pixelText, ownCopies)
                                            : matches->next();
            const double *winner = dictionary_ + (given_ ? std::size_t(k) : match.entry) * kEntrySize;
            progress_.pixelDone(received(winner, std::size_t(k), pixelText), match.bestSum);
            // The pixel's percentage line is due; after a block's last
            // pixel the block's lines go out and its values join the maps'
            // text. A stop above writes the lines still due first.
            pixelText.writePixel(std::size_t(k), messages_, text_, residual_ ? &residualText_ : nullptr,
                                 countBlock);
            if ((std::size_t(k) + 1) % blockSize == 0 || std::size_t(k) + 1 == pixels)
                spendRecords(std::size_t(k) + 1, pool);
        }
        if (X == 0) {  // a row without pixels: its line end alone
            for (std::string &t : text_)
                t += '\n';
            if (residual_)
                residualText_ += '\n';
        }
    }
    matches.reset();
    if (matcher)
        matcher->release(pool);  // a large tree's pages go back faster on every thread
    // Nothing reads the dictionary any more: its pages go back on the
    // workers while this thread writes the maps, not after.
    if (inputs_.spentDictionary && inputs_.pool && !given_)
        dictionaryRelease_ = startReturningPages(inputs_.spentDictionary->data(),
                                                 inputs_.spentDictionary->capacity() * sizeof(double), pool);
    countFit(*noise, nullptr, nullptr, 0);  // an image of no pixels
    return std::nullopt;
}

void MapsRun::countFit(WorkerPool::Batch &noise, const double *misfits, const double *energies, std::size_t count)
{
    if (!fit_) {
        noise.waitFor(0);
        fit_.emplace(noise_);
    }
    for (std::size_t j = 0; j < count; ++j)
        fit_->add(misfits[j], energies[j]);
}

// The records of the pixels handed out are read no more, once the image's
// noise is measured: their whole pages go back to the system.
void MapsRun::spendRecords(std::size_t handedOut, WorkerPool &pool)
{
    if (!inputs_.spentPixels || !fit_)
        return;
    char *const records = reinterpret_cast<char *>(inputs_.spentPixels->data());
    char *const end = records + handedOut * kRecordSize * sizeof(double);
    char *const from = std::max(records, spentUpTo_);
    // A megabyte at a time, and the rest at the end: each return interrupts
    // every thread of the process to drop the pages from its view.
    constexpr std::ptrdiff_t kLeastReturned = std::ptrdiff_t(1) << 20;
    if (end - from < kLeastReturned && handedOut * kRecordSize < inputs_.spentPixels->size())
        return;
    returnPages(from, std::size_t(end - from), pool);
    // The page that ends inside the block goes back with the next one.
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    spentUpTo_ = reinterpret_cast<char *>(std::uintptr_t(end) / page * page);
}

// A signal or a cancel stops the run before its next pixel, with every map
// untouched; the percentage lines still due go out first.
std::optional<MapsResult> MapsRun::stopBeforePixel(PixelTexts &texts)
{
    if (const int signal = interruptionSignal()) {
        const std::string problem = std::string("No map was changed: the run was interrupted by ")
                                    + interruptionSignalName(signal) + " while matching.";
        texts.flushLines(messages_);
        messages_.outLine("");
        messages_.errLine("Error: " + problem);
        return MapsResult{MapsResult::Status::Interrupted, problem};
    }
    if (progress_.stop && *progress_.stop) {
        const std::string problem = "No map was changed: the run was cancelled.";
        texts.flushLines(messages_);
        messages_.outLine("");
        messages_.errLine(problem);
        return MapsResult{MapsResult::Status::Cancelled, problem};
    }
    return std::nullopt;
}

// The numbers pixel k receives: its winner's, with M0 times the pixel's
// factor when M0 is fitted (its block is formatted by now).
const double *MapsRun::received(const double *winner, std::size_t k, const PixelTexts &texts)
{
    if (!fitted())
        return winner;
    std::copy(winner, winner + kEntrySize, receivedEntry_.begin());
    receivedEntry_[kM0Index] *= texts.scaleOf(k);
    return receivedEntry_.data();
}

// Pixel k's given winner; the first pixel of a block formats the block, each
// pixel standing for its own copy of its entry.
PixelMatch MapsRun::givenMatch(std::size_t k, std::size_t blockSize, PixelTexts &texts,
                               std::vector<PixelMatch> &ownCopies) const
{
    const std::size_t pixels = std::size_t(geometry_.columns) * std::size_t(geometry_.rows);
    const std::size_t first = k / blockSize * blockSize;
    if (k == first) {
        ownCopies.resize(std::min(blockSize, pixels - first));
        for (std::size_t j = 0; j < ownCopies.size(); ++j)
            ownCopies[j].entry = first + j;
        texts.format(first / blockSize, first, ownCopies.size(), ownCopies.data());
    }
    return given_->matches[k];
}

// The journal, the rows appended, the journal removed, with no signal ending
// the process meanwhile; then the run time and the check that the dictionary
// describes the data.
MapsResult MapsRun::writeRows()
{
    // No signal may end the process while the files are being written; one
    // that arrives meanwhile takes effect once every map is complete.
    const InterruptionBlock holdSignals;
    // The journal is on disk before the first byte goes to a map and is
    // removed once every map is on disk, so that a run cut off in between
    // is rolled back by the next one.
    const int directoryFd = writing_.directory->get();
    std::vector<MapFile *> opened;
    for (MapId id : kOpenOrder)
        opened.push_back(maps_[id].get());
    if (residual_)
        opened.push_back(residual_.get());
    const std::string journalProblem = writeJournal(directoryFd, directory_, journalEntries(opened, directory_));
    if (!journalProblem.empty()) {
        for (MapFile *map : opened)
            map->close();
        const std::string problem = "No map was changed: " + journalProblem + ".";
        messages_.outLine("");
        messages_.errLine("Error: " + problem);
        return {MapsResult::Status::WriteFailed, problem};
    }
    bool restored = true;
    std::vector<MapWrite> writes;
    for (MapId id : kWriteOrder)
        writes.push_back({*maps_[id], text_[id]});
    if (residual_)
        writes.push_back({*residual_, residualText_});
    std::string failures = appendRows(writes, inputs_.pool, restored, messages_);
    // A map that could not be cut back keeps the journal, so the next run rolls it back.
    if (restored) {
        const std::string removal = removeJournal(directoryFd, directory_);
        if (!removal.empty()) {
            messages_.errLine("Error: " + removal + "; the next run will take these rows back.");
            failures += (failures.empty() ? "" : "; ") + removal;
        }
    }

    messages_.outLine("T1 map finished with runtime: " + std::to_string(clock_.elapsed()));
    // The check's warning comes after the run time.
    const std::string warning = fitWarning(fit_->result(), {inputs_.options.mode, residual_ != nullptr});
    if (!warning.empty())
        messages_.errLine("Warning: " + warning);
    if (!failures.empty())
        return {MapsResult::Status::WriteFailed, "These maps could not be written: " + failures + ".", warning};
    return {MapsResult::Status::Written, {}, warning};
}

}  // namespace

MapsResult runMaps(const MapsRunInputs &inputs, const MapPaths &paths, const MapsRunProgress &progress)
{
    return MapsRun(inputs, paths, progress).run();
}
