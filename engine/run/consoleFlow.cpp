#include "run/consoleFlow.h"

#include "base/interruption.h"
#include "base/pageRelease.h"
#include "base/runPool.h"
#include "run/bloch.h"
#include "run/dictionarySearch.h"
#include "run/directorySteps.h"

#include <QTextStream>

#include <cstdio>
#include <iostream>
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
    QTextStream out(stdout);
    out << "console mode" << Qt::endl;

    // An empty value would put every path directly under the file system root.
    if (directoryValue.isEmpty()) {
        std::cerr << "Error: the directory option has an empty value; give the data directory, "
                     "for example --directory=/data/scan1."
                  << std::endl;
        return 2;
    }

    const std::string directory = directoryValue.toStdString();
    std::cout << " directory is:  " << directory << std::endl;

    const DataDirectory files(directory);
    createMapFiles(directory);
    // Both inputs are read, and a dictionary held in memory is matched, on
    // one set of worker threads, started once. A search that matches while
    // it reads keeps threads of its own.
    RunPool pool;
    const RunPoolUse poolUse{engine, search.matchesWhileReading() ? nullptr : &pool};
    const bool pixelsRead = loadPixelRecords(engine, files);
    // Ctrl-C or a termination request while matching ends the run with the
    // maps untouched; during the writes it waits until they are done. A
    // search that matches while it reads is matching from its start.
    std::optional<InterruptionGuard> guard;
    if (search.matchesWhileReading())
        guard.emplace();
    const bool dictionaryRead = loadDictionary(engine, files, search);
    if (!guard)
        guard.emplace();
    const MapsResult maps = computeMaps(engine, files, search);
    guard.reset();
    // The run is done with its dictionary: its pages go back on every
    // thread rather than on the one that frees it as the program ends.
    if (!search.matchesWhileReading() && !engine.databaseData.empty()) {
        returnPages(engine.databaseData.data(), engine.databaseData.capacity() * sizeof(double),
                    pool.threads());
        NumberSequence().swap(engine.databaseData);
    }
    if (const int signal = interruptionSignal()) {
        if (maps.ok())
            std::cerr << "Error: " << interruptionSignalName(signal)
                      << " arrived while the maps were being written; they were completed first."
                      << std::endl;
        else
            std::cerr << "Error: the run did not complete. " << maps.problem << std::endl;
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
    std::cerr << "Error: the run did not complete." << reasons << std::endl;
    return 2;
}
