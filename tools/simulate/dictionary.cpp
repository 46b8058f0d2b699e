#include "simulate/dictionary.h"

#include "base/fileDescriptor.h"
#include "base/orderedRun.h"
#include "base/workerPool.h"
#include "simulate/pairSignals.h"
#include "simulate/recordText.h"
#include "toolkit/outputFiles.h"

#include <cerrno>
#include <cstring>
#include <string>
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
    if (!file.open(dir.get(), name, path, error))
        return false;
    const auto pairs = relaxationPairs(grid);
    WorkerPool pool(threads);
    const bool written = runOrdered(
        pool, pairs.size(),
        [&](std::size_t i) { return dictionaryLinesForPair(acquisition, grid, pairs[i].first, pairs[i].second); },
        [&](std::size_t i, std::string &text) {
            if (!file.write(text.data(), text.size(), error))
                return false;
            if (progress)
                progress(i + 1, pairs.size());
            return true;
        });
    return written && file.commit(error);
}
