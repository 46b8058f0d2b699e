// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/messageSink.h"
#include "base/vocabulary.h"
#include "match/dictionaryMatcher.h"
#include "match/matchMode.h"
#include "match/pixelRanges.h"
#include "read/numberSource.h"
#include "run/bloch.h"
#include "run/foundWinners.h"

#include <atomic>
#include <functional>
#include <vector>

class WorkerPool;

// The numbers a run makes maps from: the dictionary, the pixel records and
// the files they came from (for refusals that name a file and line). With
// `winners` the dictionary is not in memory: the winners were found by the
// caller (one per whole pixel record), `dictionary` is not read, and the
// dictionary's size is winners->dictionaryNumbers.
struct MapsRunInputs {
    const NumberSequence &dictionary;
    const NumberSequence &pixels;
    const std::vector<NumberSource> &dictionarySources;
    const std::vector<NumberSource> &pixelSources;
    const FoundWinners *winners = nullptr;
    // The workers to match on; null: the run starts its own, one per usable
    // CPU. A run with given winners formats them on its own thread.
    WorkerPool *pool = nullptr;
    // The match (given winners were found by it too) and the residual map.
    MapsOptions options = {};
    // The entries each pixel record is matched against (given winners were
    // found within them); null or without ranges: every entry.
    const PixelRanges *ranges = nullptr;
    // The pixel records again, for a caller that reads them no more after the
    // run: the pages of each block's records go back to the system once the
    // block is handed out, and they read as zeros after (pageRelease.h). A
    // large image's records are most of a run's memory per pixel.
    NumberSequence *spentPixels = nullptr;
    // The dictionary again, for a caller that reads it no more after the run:
    // once every pixel is matched its pages go back on the pool's workers
    // while the maps are written, and it reads as zeros after. Without a pool
    // it stays as it is.
    NumberSequence *spentDictionary = nullptr;
    // How the matcher searches and which kernel it scans with: the automatic
    // choice and this processor's best unless a caller that times each one
    // (the bench) forces it. The maps are the same either way.
    MatchStrategy strategy = MatchStrategy::Automatic;
    ScanKernel kernel = bestScanKernel();
};

// How a run tells its caller how far it is, and how the caller stops it.
struct MapsRunProgress {
    // Called once before the first pixel with entry null, then after every
    // pixel with the numbers it receives (those of the entry it matched,
    // with its M0 factor applied when M0 is fitted) and its sum of squares
    // (its key when M0 is fitted).
    std::function<void(const double *entry, double bestSum)> pixelDone;
    // Set, the run stops before its next pixel (or its wait for the lock).
    const std::atomic<bool> *stop = nullptr;
    // Where the run's report goes.
    MessageSink *messages = &consoleMessages();
};

// Matches every pixel record against the dictionary and appends one row per
// image row to each of the maps, under the lock of the maps' directory and
// with a rollback journal (mapWriting.h, mapJournal.h), giving its report to
// progress.messages. The residual map (kResidualMap, beside the T1 map) is
// written with them when options.residual asks for it, and whenever it is
// there already as a regular file, so that its rows stay those of the maps.
MapsResult runMaps(const MapsRunInputs &inputs, const MapPaths &maps, const MapsRunProgress &progress);
