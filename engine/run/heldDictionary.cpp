#include "run/heldDictionary.h"

#include "base/memoryBudget.h"
#include "run/directorySteps.h"
#include "run/streamedSearch.h"

bool HeldDictionary::load(bloch &engine, const DataDirectory &files)
{
    budget_ = memoryBudget();
    streamed_ = !dictionaryFits(files.database, budget_);
    if (!streamed_) {
        const bool read = loadDictionary(engine, files);
        numbers_ = engine.databaseData.size();
        return read;
    }
    StreamedSearch counting(budget_, 0, StreamedSearch::Use::Count);
    const bool read = loadDictionary(engine, files, counting);
    numbers_ = counting.numbers();
    return read;
}

MapsResult HeldDictionary::compute(bloch &engine, const DataDirectory &files) const
{
    if (!streamed_)
        return computeMaps(engine, files);
    // Its reading was reported when it was loaded.
    StreamedSearch search(budget_);
    search.read(files.database, engine);
    return computeMaps(engine, files, search);
}
