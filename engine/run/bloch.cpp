// SPDX-License-Identifier: MPL-2.0
#include "run/bloch.h"

#include "base/runPool.h"
#include "read/inputLoading.h"
#include "run/mapsRun.h"

// Ties the engine object's public members to the code that reads files and makes maps. Both
// readDataFile calls go through readAndReport, and every makeMaps call ends in the one that takes
// winners, which hands the loaded numbers and options to runMaps. While that runs, its progress
// callback writes the current match back into the members through this table. The table is indexed
// by MapId, so its order must follow that enumeration.
const std::array<double bloch::*, kMapCount> bloch::kParameterMembers = {&bloch::T1, &bloch::T2, &bloch::rozptyl,
                                                                         &bloch::offresonance, &bloch::M0};

bloch::bloch() : QObject(nullptr) {}

bloch::~bloch() = default;

// Integer division drops an incomplete last record: 27 numbers count as 2 records of 13.
std::size_t bloch::siemensDataSize() const { return siemensData.size() / kRecordSize; }

bool bloch::readDataFile(std::string path, NumberSequence &target)
{
    return readAndReport(path, target, runPool, *messages);
}

// Reads into a sequence of its own first, then appends whatever was read, so target can grow even
// when the result is false.
bool bloch::readDataFile(std::string path, std::vector<double> &target)
{
    NumberSequence numbers;
    const bool complete = readAndReport(path, numbers, runPool, *messages);
    target.insert(target.end(), numbers.begin(), numbers.end());
    return complete;
}

// The strings arrive in an order unlike that of the maps, with T2 last, so each is stored by its
// MapId; the compiler would not notice two swapped paths.
MapsResult bloch::makeMaps(std::string t1Path, std::string rozptylPath,
                           std::string offresonancePath, std::string m0Path, std::string t2Path)
{
    MapPaths maps;
    maps.paths[T1Map] = std::move(t1Path);
    maps.paths[T2Map] = std::move(t2Path);
    maps.paths[RozptylMap] = std::move(rozptylPath);
    maps.paths[OffresonanceMap] = std::move(offresonancePath);
    maps.paths[M0Map] = std::move(m0Path);
    return makeMaps(maps);
}

MapsResult bloch::makeMaps(const MapPaths &paths) { return makeMaps(paths, nullptr); }

MapsResult bloch::makeMaps(const MapPaths &paths, const FoundWinners *winners)
{
    const MapsRunProgress progress{
        [this](const double *entry, double best) {
            // A call without an entry leaves the match state as it was but still emits the signal
            // below.
            if (entry) {
                bestSum = best;
                for (MapId p : kMapIds)
                    this->*kParameterMembers[p] = entry[kMaps[p].entryIndex];
            }
            Q_EMIT progressAdvanced();
        },
        &cancelRequested_, messages};
    WorkerPool *const pool = runPool && !winners ? &runPool->threads(*messages) : nullptr;
    // The sequences are passed a second time, by pointer, only where the caller has declared them
    // spent; null means that their memory must be kept.
    return runMaps({databaseData, siemensData, databaseSources, siemensSources, winners, pool, mapsOptions,
                    &pixelRanges, pixelsSpentByMaps ? &siemensData : nullptr,
                    dictionarySpentByMaps ? &databaseData : nullptr, matchStrategy, scanKernel},
                   paths, progress);
}
