// SPDX-License-Identifier: MPL-2.0
#include "app/consoleRun.h"

#include "base/memoryBudget.h"
#include "maps/dataDirectory.h"
#include "run/consoleFlow.h"
#include "run/searchChoice.h"

int runConsole(const QString &directoryValue, bloch &engine)
{
    // A dictionary that would not fit the memory budget is streamed from
    // disk in blocks that do; the output is the same either way. An empty
    // value is the flow's to refuse.
    const std::size_t budget = memoryBudget();
    const SearchChoice choice = directoryValue.isEmpty()
                                    ? SearchChoice{false, budget}
                                    : chooseSearch(DataDirectory(directoryValue.toStdString()).database,
                                                   budget);
    const std::unique_ptr<DictionarySearch> search = makeSearch(choice);
    return runConsoleFlow(directoryValue, engine, *search);
}
