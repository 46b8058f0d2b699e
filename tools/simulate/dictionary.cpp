// SPDX-License-Identifier: MPL-2.0
#include "simulate/dictionary.h"

#include "base/fileDescriptor.h"
#include "base/orderedRun.h"
#include "base/vocabulary.h"
#include "base/workerPool.h"
#include "simulate/pairSignals.h"
#include "simulate/recordText.h"
#include "toolkit/outputFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

std::string dictionaryLinesForPair(const Acquisition &acquisition, const DictionaryGrid &grid, double t1Ms,
                                   double t2Ms)
{
    const PairSignals signals(acquisition, t1Ms, t2Ms);
    std::string text;
    text.reserve(entriesPerPair(grid) * 320);
    // Each parameter's text is made once, not once per line.
    const std::vector<double> &m0 = grid[M0Map];
    std::vector<std::string> m0Text(m0.size());
    for (std::size_t k = 0; k < m0.size(); ++k)
        appendParameters(m0Text[k], {m0[k]});
    std::string parameters;
    for (double rozptyl : grid[RozptylMap]) {
        for (double off : grid[OffresonanceMap]) {
            const Tissue tissue{t1Ms, t2Ms, rozptyl, off, 1.0};
            const Curve unit = signals.curve(tissue);
            parameters.clear();
            appendParameters(parameters, {t1Ms, t2Ms, rozptyl, off});
            const std::size_t shared = parameters.size();
            for (std::size_t k = 0; k < m0.size(); ++k) {
                Curve curve;
                for (std::size_t i = 0; i < curve.size(); ++i)
                    curve[i] = m0[k] * unit[i];
                parameters.resize(shared);
                parameters += m0Text[k];
                appendDictionaryLine(text, curve, parameters);
            }
        }
    }
    return text;
}

std::string dictionaryLinesForPair(const Sequence &seq, const DictionaryGrid &grid, double t1Ms, double t2Ms)
{
    return dictionaryLinesForPair(phaseCycledBssfp(seq), grid, t1Ms, t2Ms);
}

bool writeDictionary(const std::string &path, const Sequence &seq, const DictionaryGrid &grid, unsigned threads,
                     const std::function<void(std::size_t, std::size_t)> &progress, std::string &error)
{
    return writeDictionary(path, phaseCycledBssfp(seq), grid, threads, progress, error);
}

namespace {

// The entries of every B1 value's pairs into file, B1 outermost; B1 values
// empty: the acquisition as it is.
bool writeEntries(ReplacingFile &file, const Acquisition &acquisition, const DictionaryGrid &grid,
                  const std::vector<double> &b1, unsigned threads,
                  const std::function<void(std::size_t, std::size_t)> &progress, std::uint64_t &bytes,
                  std::string &error)
{
    bytes = 0;
    std::vector<Acquisition> scaled;
    for (double value : b1)
        scaled.push_back(scaledFlipAngles(acquisition, value));
    if (scaled.empty())
        scaled.push_back(acquisition);
    const auto pairs = relaxationPairs(grid);
    const std::size_t total = scaled.size() * pairs.size();
    WorkerPool pool(threads);
    return runOrdered(
        pool, total,
        [&](std::size_t i) {
            const auto &pair = pairs[i % pairs.size()];
            return dictionaryLinesForPair(scaled[i / pairs.size()], grid, pair.first, pair.second);
        },
        [&](std::size_t i, std::string &text) {
            if (!file.write(text.data(), text.size(), error))
                return false;
            bytes += text.size();
            if (progress)
                progress(i + 1, total);
            return true;
        });
}

}  // namespace

bool writeDictionary(const std::string &path, const Acquisition &acquisition, const DictionaryGrid &grid,
                     unsigned threads, const std::function<void(std::size_t, std::size_t)> &progress,
                     std::string &error)
{
    // The dictionary goes to a file of its own and takes the name only when
    // complete: a Database.txt that is a hard link to a user's dictionary (as
    // relaxogram-import makes) or a symbolic link is replaced, never written
    // through, and a failed run leaves the earlier dictionary in place.
    std::string name;
    const FileDescriptor dir(openParentDirectory(path, name));
    if (dir.get() < 0) {
        error = "cannot create " + path + ".partial: " + std::strerror(errno);
        return false;
    }
    ReplacingFile file;
    std::uint64_t bytes = 0;
    return file.open(dir.get(), name, path, error)
           && writeEntries(file, acquisition, grid, {}, threads, progress, bytes, error)
           && file.commit(error);
}

bool describedDictionary(const DictionaryPlan &plan)
{
    return !plan.b1.empty() || !plan.offresonanceSignKnown;
}

std::size_t entryCount(const DictionaryPlan &plan)
{
    return std::max<std::size_t>(1, plan.b1.size()) * entryCount(plan.grid);
}

DictionaryInfo dictionaryInfo(const DictionaryPlan &plan)
{
    DictionaryInfo info;
    info.entries = entryCount(plan);
    info.sequence = plan.sequence;
    info.offresonanceSignKnown = plan.offresonanceSignKnown;
    const std::size_t block = entryCount(plan.grid);
    for (std::size_t n = 0; n < plan.b1.size(); ++n)
        info.b1.push_back({plan.b1[n], n * block, block});
    return info;
}

bool writeDictionaryFiles(const std::string &directory, const DictionaryPlan &plan, unsigned threads,
                          const std::function<void(std::size_t, std::size_t)> &progress, std::string &error)
{
    const FileDescriptor dir(openOutputDirectory(directory, false, error));
    if (dir.get() < 0)
        return false;
    const std::string path = directory + "/" + kDictionaryInput.fileName;
    const std::string infoPath = directory + "/" + kDictionaryInfoFile;
    ReplacingFile file;
    DictionaryInfo info = dictionaryInfo(plan);
    if (!file.open(dir.get(), kDictionaryInput.fileName, path, error)
        || !writeEntries(file, plan.acquisition, plan.grid, plan.b1, threads, progress, info.bytes, error))
        return false;
    if (!describedDictionary(plan)) {
        // Not written; an earlier one goes once the dictionary it does not
        // describe is in place (until then its byte count still tells them apart).
        if (!file.commit(error))
            return false;
        if (::unlinkat(dir.get(), kDictionaryInfoFile, 0) != 0 && errno != ENOENT) {
            error = "cannot remove " + infoPath
                    + ", which describes the dictionary written there before: " + std::strerror(errno);
            return false;
        }
        return true;
    }
    // The description takes its name before the dictionary does: a run cut
    // off between the two leaves it beside the earlier dictionary, whose size
    // in bytes it does not state, so that a reader refuses the pair.
    return replaceFileWhole(dir.get(), kDictionaryInfoFile, infoPath, dictionaryInfoText(info), error)
           && file.commit(error);
}
