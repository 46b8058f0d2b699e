#include "consoleRun.h"

#include "consoleFlow.h"
#include "dictionarySearch.h"

int runConsole(const QString &directoryValue, bloch &engine)
{
    InMemorySearch search;
    return runConsoleFlow(directoryValue, engine, search);
}
