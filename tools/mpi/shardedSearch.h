// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "match/pixelRanges.h"
#include "mpi/mpiCommandLine.h"
#include "mpi/winnerReduction.h"
#include "run/dictionarySearch.h"
#include "run/foundWinners.h"

#include <mpi.h>
#include <string>
#include <vector>

// The dictionary search of a console run, shared among the ranks of an MPI
// job. Rank 0 (the root) runs the console flow, which calls read(); every
// other rank serves: it takes part in each read() until the root finishes.
// A rank that fails makes read() return an incomplete reading whose error
// names the rank and the reason, and no winners, so the run makes no maps.
class ShardedSearch : public DictionarySearch {
public:
    // match: how every rank matches, as each one's command line says.
    ShardedSearch(ShardMode mode, MatchMode match, MPI_Comm comm);

    // On the root. Every rank reads its part of the dictionary at path (or,
    // sharing pixels, the whole of it, streamed when it would not fit the
    // memory budget), and every whole pixel record of engine.siemensData is
    // matched against all entries.
    DictionaryReading read(const std::string &path, bloch &engine) override;
    const FoundWinners *winners() const override { return haveWinners_ ? &winners_ : nullptr; }
    // Matching happens inside read(): an interruption meanwhile is held for
    // the run, which then ends with every map untouched.
    bool matchesWhileReading() const override { return true; }

    // On the root: lets the other ranks' serve() return.
    void finish();
    // On every other rank: takes part in the root's reads until finish().
    void serve();

private:
    // The collective part of read(): the root gives the pixel records of
    // its engine, the others nothing; reading and winners are the root's.
    void work(std::string path, const double *pixels, std::size_t records, const PixelRanges *ranges,
              DictionaryReading *reading);
    void searchDictionaryShards(const std::string &path, const double *pixels, std::size_t records,
                                DictionaryReading *reading);
    void searchPixelShares(const std::string &path, const double *pixels, std::size_t records,
                           DictionaryReading *reading);

    MPI_Comm comm_;
    int rank_ = 0;
    int ranks_ = 1;
    ShardMode mode_;
    MatchMode match_;
    std::size_t budget_;  // of every rank's dictionary when sharing the pixels
    bool finished_ = false;
    PixelRanges ranges_;  // of the pixels of the read under way, on every rank
    FoundWinners winners_;
    bool haveWinners_ = false;
};
