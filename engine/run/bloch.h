// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/messageSink.h"
#include "base/numberSequence.h"
#include "base/vocabulary.h"
#include "match/dictionaryMatcher.h"
#include "match/matchMode.h"
#include "match/pixelRanges.h"
#include "read/numberSource.h"

#include <QObject>

#include <atomic>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

// How a matching run ended, in words a user can act on.
struct MapsResult {
    enum class Status {
        Written,      // every pixel matched, all five maps written
        Refused,      // the loaded numbers cannot make maps; no map was touched
        WriteFailed,  // a map could not be opened or written; no map keeps rows of the run
        Interrupted,  // stopped by a signal before any map was touched
        OutOfMemory,  // not enough memory to match or to hold the rows; no map was touched
        Cancelled,    // stopped by requestCancel() before any map was touched
    };
    MapsResult(Status status = Status::Refused, std::string problem = {}, std::string warning = {})
        : status(status), problem(std::move(problem)), warning(std::move(warning))
    {
    }
    Status status;
    std::string problem;  // empty when Written
    std::string warning;  // a doubt about maps that were made (the data off the dictionary); empty for none
    bool ok() const { return status == Status::Written; }
};

// The engine object: the loaded numbers, the match state of the pixel being
// matched, and the calls that read files (read/inputLoading.h) and make the
// maps (run/mapsRun.h). A thin object: its name, members and signal are the
// interface the window, the console run and users' code have always used, so
// they stay as they are.
struct FoundWinners;
class RunPool;

class bloch : public QObject {
    Q_OBJECT

public:
    bloch();
    ~bloch() override;

    // The names siemensData and databaseData are kept: callers have always used them.
    NumberSequence siemensData;        // pixel records from DicomData.txt
    NumberSequence databaseData;       // dictionary entries from Database.txt
    // The files that the numbers came from, so that a refusal can name the
    // file and line where they go wrong. Filled by the data directory's loads.
    std::vector<NumberSource> siemensSources;
    std::vector<NumberSource> databaseSources;

    // Worker threads that the inputs' reading and makeMaps share, kept by a
    // caller for a whole run (the console run starts them once instead of
    // once per step); null: each step starts its own.
    RunPool *runPool = nullptr;

    // Where the engine's messages go: the console, unless a caller (the
    // window) gives a sink of its own for as long as the engine lives.
    MessageSink *messages = &consoleMessages();

    // How makeMaps matches (exact, or with M0 fitted) and whether it writes
    // the residual map; a search that matches elsewhere follows it too.
    MapsOptions mapsOptions;

    // The entries each pixel record is matched against: without ranges every
    // entry; with them (from a B1 map, loadB1Map) only those of its own
    // range, in makeMaps and in every search.
    PixelRanges pixelRanges;

    // Whether makeMaps may give the pixel records' memory back to the system
    // as it goes, leaving siemensData reading as zeros: for a console run,
    // which reads them no more.
    bool pixelsSpentByMaps = false;
    // The same for the dictionary: once every pixel is matched, makeMaps may
    // give databaseData's pages back while it writes the maps (on the run's
    // pool), leaving it reading as zeros.
    bool dictionarySpentByMaps = false;

    // How makeMaps searches and scans: the automatic choice and this
    // processor's best kernel, unless a caller that times each (the bench)
    // forces one. The maps are the same either way.
    MatchStrategy matchStrategy = MatchStrategy::Automatic;
    ScanKernel scanKernel = bestScanKernel();

    // Match state of the current pixel; after a run, that of the last pixel.
    // With M0 fitted, M0 is the entry's times the pixel's factor and bestSum
    // the entry's key.
    double M0 = 0.0;
    double offresonance = 0.0;
    double rozptyl = 0.0;
    double T2 = 0.0;
    double T1 = 0.0;
    double bestSum = std::numeric_limits<double>::max();

    // Appends the numbers of the text file at path to target and reports on
    // the console. True when the file was read to its end.
    bool readDataFile(std::string path, NumberSequence &target);
    // The same for a sequence of the caller's own: read as above, then
    // appended to it.
    bool readDataFile(std::string path, std::vector<double> &target);

    // Matches every pixel record against the dictionary and appends one row
    // per image row to each of the five maps, under the lock of the maps'
    // directory and with a rollback journal (mapWriting.h, mapJournal.h).
    MapsResult makeMaps(const MapPaths &maps);
    // The same with every pixel's winner found elsewhere (foundWinners.h),
    // for a dictionary that is not held in databaseData; null: as above.
    MapsResult makeMaps(const MapPaths &maps, const FoundWinners *winners);
    // The same with the five paths one by one, in the order callers have
    // always passed them.
    MapsResult makeMaps(std::string t1Path, std::string rozptylPath, std::string offresonancePath,
                        std::string m0Path, std::string t2Path);

    // Asks a makeMaps under way on another thread to stop before its next
    // pixel; it then returns Cancelled with every map untouched. A reading of
    // the dictionary (loadDictionary) stops at its next block, incomplete. The
    // request stays until clearCancelRequest(), so one made before the run
    // reaches its first pixel stops it too.
    void requestCancel() { cancelRequested_ = true; }
    void clearCancelRequest() { cancelRequested_ = false; }
    bool cancelRequested() const { return cancelRequested_; }

    // Whole pixel records held.
    std::size_t siemensDataSize() const;

    // The members above of the five parameters, by MapId.
    static const std::array<double bloch::*, kMapCount> kParameterMembers;

signals:
    void progressAdvanced();

private:
    std::atomic<bool> cancelRequested_{false};
};
