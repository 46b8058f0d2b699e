// SPDX-License-Identifier: MPL-2.0
#include "import/dictionaryCheck.h"

#include "base/vocabulary.h"
#include "read/numberFileReader.h"
#include "read/tokenText.h"

#include <memory>

#include <algorithm>
#include <cmath>

namespace {

// Folds entries into curves as they are read; gives up (folds() false) at the
// first entry that does not fit the pattern.
class Folder {
public:
    explicit Folder(DictionaryCurves &out) : out_(out) {}

    bool folds() const { return folds_; }

    // The first entry of a run sets its curve, and each later one must be that curve times its own
    // M0. With M0 5 and a sample of 10 the curve keeps 2; at M0 10 the same sample must then be
    // 20.
    void take(const double *entry)
    {
        ++out_.entries;
        if (!folds_)
            return;
        const double *tissue = entry + kSamples;
        const double m0 = entry[kM0Index];
        // Written as a negation so that NaN fails too; the samples are divided by M0 below, so
        // zero must not pass.
        if (!(m0 > 0.0) || !std::isfinite(m0)) {
            folds_ = false;
            return;
        }
        // The four numbers after the samples must match exactly. The test of inRun_ covers the
        // first entry: tissue_ starts as zeros, and an entry with four zeros would otherwise look
        // for its curve in an empty list.
        const bool sameRun = inRun_ > 0 && std::equal(tissue, tissue + 4, tissue_);
        if (!sameRun) {
            if (inRun_ > 0 && !endRun())
                return;
            std::copy(tissue, tissue + 4, tissue_);
            inRun_ = 0;
            const std::size_t at = out_.curves.size();
            out_.curves.resize(at + kEntrySize);
            for (std::size_t s = 0; s < kSamples; ++s)
                out_.curves[at + s] = entry[s] / m0;
            std::copy(tissue, tissue + 4, &out_.curves[at + kSamples]);
            out_.curves[at + kM0Index] = 1.0;
        } else {
            // The same curve, scaled: within a few roundings of the first.
            const double *curve = &out_.curves[out_.curves.size() - kEntrySize];
            // NaN fails this negated test as well; the tiny absolute term leaves room for rounding
            // in samples close to zero.
            for (std::size_t s = 0; s < kSamples; ++s)
                if (!(std::fabs(entry[s] - curve[s] * m0) <= 1e-9 * std::fabs(entry[s]) + 1e-300)) {
                    folds_ = false;
                    return;
                }
        }
        // The first run collects the levels; later runs must repeat them exactly and in order.
        // With levels 1, 2, 3, a run of 1, 3 fails at its second entry, and a fourth entry fails
        // because inRun_ has reached the size of the list.
        if (firstRun_)
            out_.levels.push_back(m0);
        else if (inRun_ >= out_.levels.size() || out_.levels[inRun_] != m0)
            folds_ = false;
        ++inRun_;
    }

    // After the last entry: whether the dictionary folded.
    bool finish() { return folds_ && (inRun_ == 0 || endRun()); }

private:
    // Catches a run that is too short, which shows only once the run is over; finish calls it for
    // the last run, which no further entry closes.
    bool endRun()
    {
        if (!firstRun_ && inRun_ != out_.levels.size())
            folds_ = false;
        firstRun_ = false;
        return folds_;
    }

    DictionaryCurves &out_;
    bool folds_ = true;
    bool firstRun_ = true;
    std::size_t inRun_ = 0;
    double tissue_[4] = {};
};

// Takes the whole entries at the front of numbers, leaving the rest.
void takeEntries(Folder *folder, NumberSequence &numbers)
{
    // Rounded down to whole entries: with 16 numbers to an entry, 32 of 40 are taken and the last
    // 8 stay. The taken ones are erased even without a folder, which keeps memory small when only
    // the count is wanted.
    const std::size_t whole = numbers.size() / kEntrySize * kEntrySize;
    if (folder && folder->folds())
        for (std::size_t e = 0; e < whole; e += kEntrySize)
            folder->take(numbers.data() + e);
    numbers.erase(numbers.begin(), numbers.begin() + std::ptrdiff_t(whole));
}

}  // namespace

bool checkDictionary(const std::string &path, DictionaryCurves *curves, WorkerPool *pool, std::string &error,
                     std::size_t *entries)
{
    std::unique_ptr<Folder> folder;
    if (curves) {
        *curves = DictionaryCurves();
        folder = std::make_unique<Folder>(*curves);
    }
    NumberSequence numbers;
    ReaderOptions options;
    options.pool = pool;
    options.handOverAt = std::size_t(1) << 20;
    options.handOver = [&](NumberSequence &handed, const NumberFileReport &) {
        takeEntries(folder.get(), handed);
        return true;
    };
    NumberFileReport report;
    try {
        report = readNumberFile(path, numbers, options);
        takeEntries(folder.get(), numbers);
        // A dictionary that does not fold is read again, whole.
        if (folder && report.complete && report.numbers % kEntrySize == 0 && !folder->finish()) {
            ReaderOptions whole;
            whole.pool = pool;
            // The folded curves are dropped before the second read, which fills the same sequence
            // with the entries at their own M0. report is replaced too, so the checks below judge
            // the second read.
            curves->curves.clear();
            curves->levels = {1.0};
            curves->folded = false;
            report = readNumberFile(path, curves->curves, whole);
            curves->entries = curves->curves.size() / kEntrySize;
        }
    } catch (const ReaderOutOfMemory &shortage) {
        error = "--dictionary: not enough memory to read " + path + " (" + shortage.step() + ")";
        return false;
    }
    const std::string where = "--dictionary: " + path;
    if (!report.opened || !report.complete) {
        error = where + " cannot be read: " + report.error;
        return false;
    }
    // Zero is a multiple of the entry size, so an empty file needs its own test.
    if (report.numbers > 0 && report.numbers % kEntrySize == 0) {
        if (entries)
            *entries = report.numbers / kEntrySize;
        return true;
    }
    const std::string entry =
        " of " + std::to_string(kEntrySize) + " numbers (eleven samples, T1, T2, rozptyl, off-resonance, M0)";
    error = report.numbers == 0 ? where + " holds no numbers, not a single entry" + entry
                                : where + " holds " + std::to_string(report.numbers) +
                                      " numbers, not a whole number of entries" + entry;
    if (!report.firstCuts.empty()) {
        const CutLine &cut = report.firstCuts.front();
        error += "; line " + std::to_string(cut.line) + ": \"" + cut.token + "\" " + scanProblem(cut.why);
    }
    return false;
}
