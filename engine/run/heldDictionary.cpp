// SPDX-License-Identifier: MPL-2.0
#include "run/heldDictionary.h"

#include "base/memoryBudget.h"
#include "run/directorySteps.h"
#include "run/searchChoice.h"

// Decides once, at load, whether the dictionary is held or streamed; compute follows that stored
// choice, so load must run first.
bool HeldDictionary::load(bloch &engine, const DataDirectory &files)
{
    choice_ = chooseSearch(files.database, memoryBudget(*engine.messages));
    if (!choice_.streamed) {
        const bool read = loadDictionary(engine, files);
        numbers_ = engine.databaseData.size();
        return read;
    }
    StreamedSearch counting(choice_.budget, 0, StreamedSearch::Use::Count);
    const bool read = loadDictionary(engine, files, counting);
    // The search supplies the count here, where the held case takes databaseData's size.
    numbers_ = counting.numbers();
    return read;
}

MapsResult HeldDictionary::compute(bloch &engine, const DataDirectory &files) const
{
    if (!choice_.streamed)
        return computeMaps(engine, files);
    // Its reading was reported when it was loaded.
    const std::unique_ptr<DictionarySearch> search = makeSearch(choice_);
    // Must precede computeMaps: this new search has no winners until it has read the file.
    search->read(files.database, engine);
    return computeMaps(engine, files, *search);
}
