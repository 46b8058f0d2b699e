// SPDX-License-Identifier: MPL-2.0
#include "run/directorySteps.h"

#include "read/inputLoading.h"
#include "run/b1Matching.h"
#include "run/dictionarySearch.h"

// Moves a data directory's inputs into the engine, then starts the matching on them. Pixel records
// load first, because the B1 map is loaded against their count. The dictionary passes through a
// search, which either fills databaseData or carries winners that computeMaps hands on.
bool loadPixelRecords(bloch &engine, const DataDirectory &files)
{
    return loadInput(files.dicomData, kPixelInput, engine.siemensData, engine.siemensSources, engine.runPool,
                     *engine.messages);
}

std::string loadB1Map(bloch &engine, const DataDirectory &files)
{
    B1Loading loading = loadB1(files, engine.siemensDataSize(), *engine.messages);
    // Replaced even when a problem is returned, so the caller must check that text before
    // matching.
    engine.pixelRanges = std::move(loading.ranges);
    return loading.problem;
}

bool loadDictionary(bloch &engine, const DataDirectory &files)
{
    InMemorySearch search;
    return loadDictionary(engine, files, search);
}

bool loadDictionary(bloch &engine, const DataDirectory &files, DictionarySearch &search)
{
    MessageSink &messages = *engine.messages;
    messages.outLine("Reading file " + files.database);
    // Taken before the read because an in-memory search appends; the count comes from the search,
    // since databaseData need not grow.
    const std::size_t before = engine.databaseData.size();
    const DictionaryReading result = search.read(files.database, engine);
    const bool read = printReading(files.database, result.reading, messages);
    noteInputNumbers(files.database, kDictionaryInput, before, result.numbers, engine.databaseSources,
                     messages);
    return read;
}

MapsResult computeMaps(bloch &engine, const DataDirectory &files)
{
    return engine.makeMaps(files.maps);
}

MapsResult computeMaps(bloch &engine, const DataDirectory &files, const DictionarySearch &search)
{
    return engine.makeMaps(files.maps, search.winners());
}
