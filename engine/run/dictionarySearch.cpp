#include "dictionarySearch.h"

#include "bloch.h"

DictionaryReading InMemorySearch::read(const std::string &path, bloch &engine)
{
    const std::size_t before = engine.databaseData.size();
    DictionaryReading result;
    result.reading = readInput(path, engine.databaseData);
    result.numbers = engine.databaseData.size() - before;
    return result;
}
