#include "app/consoleRun.h"

#include "base/memoryBudget.h"
#include "maps/dataDirectory.h"
#include "run/consoleFlow.h"
#include "run/dictionarySearch.h"
#include "run/streamedSearch.h"

int runConsole(const QString &directoryValue, bloch &engine)
{
    // A dictionary that would not fit the memory budget is streamed from
    // disk in blocks that do; the output is the same either way.
    const std::size_t budget = memoryBudget();
    if (!directoryValue.isEmpty()
        && !dictionaryFits(DataDirectory(directoryValue.toStdString()).database, budget)) {
        StreamedSearch streamed(budget);
        return runConsoleFlow(directoryValue, engine, streamed);
    }
    InMemorySearch inMemory;
    return runConsoleFlow(directoryValue, engine, inMemory);
}
