// SPDX-License-Identifier: MPL-2.0
#include "run/dictionarySearch.h"

#include "base/runPool.h"
#include "run/bloch.h"

DictionaryReading InMemorySearch::read(const std::string &path, bloch &engine)
{
    const std::size_t before = engine.databaseData.size();
    DictionaryReading result;
    ReaderOptions options;
    options.pool = engine.runPool ? &engine.runPool->threads(*engine.messages) : nullptr;
    // A window may cancel while the dictionary is read, as while it is matched.
    options.stopRequested = [&engine] { return engine.cancelRequested(); };
    result.reading = readInput(path, engine.databaseData, options);
    result.numbers = engine.databaseData.size() - before;
    return result;
}
