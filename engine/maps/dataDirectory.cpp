#include "dataDirectory.h"

#include "mapWriting.h"
#include "vocabulary.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <iostream>

DataDirectory::DataDirectory(const std::string &directory)
    : directory(directory),
      dicomData(directory + "/" + kPixelInput.fileName),
      database(directory + "/" + kDictionaryInput.fileName),
      maps(mapPathsIn(directory))
{
}

void createMapFiles(const std::string &directory)
{
    // A lock that is free is taken here and held until the maps are written.
    // One that another run holds is waited for by the matcher, where a
    // cancel can end the wait; meanwhile creating a missing map changes no
    // content. A lock that cannot be taken, or a rollback that fails, is
    // reported by the matcher, which then leaves the maps alone.
    beginMapWriting(directory, false);
    const DataDirectory files(directory);
    for (MapId map : kCreationOrder) {
        // Read and write access creates a missing file and never truncates.
        QFile file(QString::fromStdString(files.maps[map]));
        file.open(QIODevice::ReadWrite);
        file.close();
    }
}

namespace {

std::string leftOver(std::size_t n)
{
    return n == 1 ? "1 number is left over" : std::to_string(n) + " numbers are left over";
}

bool loadRecords(bloch &engine, const std::string &path, std::vector<double> &target,
                 std::vector<NumberSource> &sources, const InputFile &input)
{
    const std::size_t recordSize = input.recordSize;
    const std::size_t before = target.size();
    // Sources beyond the numbers held went with numbers that were dropped.
    sources.erase(std::remove_if(sources.begin(), sources.end(),
                                 [&](const NumberSource &s) { return s.first + s.count > before; }),
                  sources.end());
    const bool read = engine.readDataFile(path, target);
    const std::size_t added = target.size() - before;
    if (added > 0)
        sources.push_back({path, before, added});
    if (added % recordSize != 0)
        std::cerr << "Warning: " << path << " holds " << added
                  << " numbers, not a whole number of " << input.recordName << " of " << recordSize
                  << " numbers; " << leftOver(added % recordSize) << "." << std::endl;
    return read;
}

}  // namespace

bool loadPixelRecords(bloch &engine, const DataDirectory &files)
{
    return loadRecords(engine, files.dicomData, engine.siemensData, engine.siemensSources, kPixelInput);
}

bool loadDictionary(bloch &engine, const DataDirectory &files)
{
    return loadRecords(engine, files.database, engine.databaseData, engine.databaseSources,
                       kDictionaryInput);
}

MapsResult computeMaps(bloch &engine, const DataDirectory &files)
{
    return engine.makeMaps(files.maps);
}
