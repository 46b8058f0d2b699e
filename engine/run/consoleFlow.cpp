// SPDX-License-Identifier: MPL-2.0
#include "run/consoleFlow.h"

#include "base/interruption.h"
#include "base/runPool.h"
#include "run/bloch.h"
#include "run/dictionarySearch.h"
#include "run/directorySteps.h"

#include <optional>

namespace {

// The engine works on the run's threads while the run lasts.
struct RunPoolUse {
    bloch &engine;
    RunPoolUse(bloch &engine, RunPool *pool) : engine(engine) { engine.runPool = pool; }
    ~RunPoolUse() { engine.runPool = nullptr; }
    RunPoolUse(const RunPoolUse &) = delete;
    RunPoolUse &operator=(const RunPoolUse &) = delete;
};

}  // namespace

int runConsoleFlow(const QString &directoryValue, bloch &engine, DictionarySearch &search)
{
    MessageSink &messages = *engine.messages;
    messages.outLine("console mode");

    // An empty value would put every path directly under the file system root.
    if (directoryValue.isEmpty()) {
        messages.errLine("Error: the directory option has an empty value; give the data directory, "
                         "for example --directory=/data/scan1.");
        return 2;
    }

    const std::string directory = directoryValue.toStdString();
    messages.outLine(" directory is:  " + directory);

    const DataDirectory files(directory);
    createMapFiles(directory, messages);
    // Both inputs are read, and a dictionary held in memory is matched, on
    // one set of worker threads, started once. A search that matches while
    // it reads keeps threads of its own.
    RunPool pool;
    const RunPoolUse poolUse{engine, search.matchesWhileReading() ? nullptr : &pool};
    const bool pixelsRead = loadPixelRecords(engine, files);
    // A B1 map that cannot be used ends the run before the dictionary is read.
    if (const std::string b1Problem = pixelsRead ? loadB1Map(engine, files) : std::string();
        !b1Problem.empty()) {
        messages.errLine("Error: the run did not complete. " + b1Problem);
        return 2;
    }
    // Ctrl-C or a termination request while matching ends the run with the
    // maps untouched; during the writes it waits until they are done. A
    // search that matches while it reads is matching from its start.
    std::optional<InterruptionGuard> guard;
    if (search.matchesWhileReading())
        guard.emplace();
    const bool dictionaryRead = loadDictionary(engine, files, search);
    if (!guard)
        guard.emplace();
    // Nothing reads the pixel records after the maps: their pages go back
    // as the matching goes. Nor the dictionary once the pixels are matched:
    // its pages go back on the workers while the maps are written, rather
    // than on the one thread that would free them as the program ends.
    engine.pixelsSpentByMaps = true;
    engine.dictionarySpentByMaps = true;
    const MapsResult maps = computeMaps(engine, files, search);
    guard.reset();
    NumberSequence().swap(engine.databaseData);
    if (const int signal = interruptionSignal()) {
        if (maps.ok())
            messages.errLine(std::string("Error: ") + interruptionSignalName(signal)
                             + " arrived while the maps were being written; they were completed first.");
        else
            messages.errLine("Error: the run did not complete. " + maps.problem);
        return 128 + signal;
    }

    std::string reasons;
    if (!pixelsRead)
        reasons += " " + files.dicomData + " could not be read.";
    if (!dictionaryRead)
        reasons += " " + files.database + " could not be read.";
    if (!maps.ok())
        reasons += " " + maps.problem;
    if (reasons.empty())
        return 0;
    messages.errLine("Error: the run did not complete." + reasons);
    return 2;
}
