// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "match/fittedKernels.h"
#include "match/matchMode.h"
#include "match/pixelMatch.h"
#include "match/sampleTable.h"
#include "match/sampleTree.h"
#include "match/scanKernels.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

// How the matcher searches. Every way gives the result of matchPixelPlain,
// or of matchPixelFitted with M0 fitted.
enum class MatchStrategy {
    Automatic,   // the tree where it pays, measured on a sample of the pixels
    BruteForce,  // every entry, SIMD across entries
    Tree,        // the kd-tree wherever the data allow it
};

class WorkerPool;

struct MatcherOptions {
    MatchMode mode = MatchMode::Exact;
    MatchStrategy strategy = MatchStrategy::Automatic;
    ScanKernel kernel = bestScanKernel();
    // The threads that prepare the dictionary (check it, build the tree,
    // probe): the run's pool, or when there is none a pool of `threads`
    // started for the preparation alone.
    WorkerPool *pool = nullptr;
    unsigned threads = 1;
};

// The dictionary prepared once per run for fast matching, exact or with M0
// fitted (options.mode): every entry's energy is taken once, here. Thread-safe
// for concurrent match calls once built. The dictionary must outlive it.
class DictionaryMatcher {
public:
    // probe: some pixel records (stride doubles apart) on which the automatic
    // strategy measures whether the tree pays; may be empty.
    DictionaryMatcher(const double *dictionary, std::size_t entries, MatcherOptions options,
                      const double *probe = nullptr, std::size_t probeStride = 0,
                      std::size_t probeCount = 0);
    ~DictionaryMatcher();

    PixelMatch match(const double *pixel) const;
    // Matches `count` pixel records starting at `records`, `stride` doubles apart.
    void matchRange(const double *records, std::size_t stride, std::size_t count,
                    PixelMatch *out) const;

    // Continues searches begun elsewhere: the dictionary is entries
    // entryOffset, entryOffset + 1, ... of a larger one whose earlier entries
    // gave `from` (or states[k]); the result is exactly resumePixelPlain's,
    // (or resumePixelFitted's) with global entry numbers. So a dictionary
    // matched block after block,
    // each block continuing the states of the one before, gives the result
    // of matching it whole.
    PixelMatch match(const double *pixel, PixelMatch from, std::size_t entryOffset) const;
    void matchRange(const double *records, std::size_t stride, std::size_t count,
                    PixelMatch *states, std::size_t entryOffset) const;

    // Gives the memory of the tree back on the pool's threads, faster than
    // the destructor can on one; nothing can be matched afterwards.
    void release(WorkerPool &pool);

    bool usesTree() const { return tree_ != nullptr; }
    // Entries the automatic choice's probes looked at, in all.
    std::size_t probeExamined() const { return probeExamined_; }
    ScanKernel kernel() const { return kernel_; }
    // True when some dictionary sample is NaN and the match exact: every
    // pixel then goes the plain way.
    bool plainOnly() const { return plainOnly_; }
    MatchMode mode() const { return mode_; }

private:
    bool fitted() const { return mode_ == MatchMode::FittedM0; }
    void buildTree(MatchStrategy strategy, const double *probe, std::size_t probeStride, std::size_t probeCount,
                   WorkerPool &pool);
    PixelMatch plain(const double *pixel, PixelMatch from, std::size_t entryOffset) const;
    PixelMatch bruteForce(const double *pixel, PixelMatch best) const;
    PixelMatch treeSearch(const double *pixel, const PixelMatch &start, std::size_t *examined = nullptr,
                          std::size_t limit = std::numeric_limits<std::size_t>::max()) const;
    bool treeTakes(const double *pixel) const;
    double keyOf(const double *entry, const double *pixel) const;
    void scanBlock(std::size_t begin, std::size_t end, const std::vector<const double *> &pixels,
                   const std::vector<double> &energies, std::vector<PixelMatch> &best) const;
    bool treePays(const double *probe, std::size_t probeStride, std::size_t probeCount,
                  WorkerPool &pool) const;

    const double *dictionary_;
    std::size_t entries_;
    MatchMode mode_;
    ScanKernel kernel_;
    ScanFunction scan_;
    FittedScanFunction fittedScan_;
    bool plainOnly_ = false;
    mutable std::size_t probeExamined_ = 0;
    SampleTable table_;
    std::unique_ptr<SampleTree> tree_;
};
