#include "dataDirectory.h"

#include "mapWriting.h"
#include "recordLayout.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <iostream>

DataDirectory::DataDirectory(const std::string &directory)
    : directory(directory),
      dicomData(directory + "/DicomData.txt"),
      database(directory + "/Database.txt"),
      t1Map(directory + "/T1map.txt"),
      t2Map(directory + "/T2map.txt"),
      rozptylMap(directory + "/rozptyl.txt"),
      m0Map(directory + "/M0mapa.txt"),
      offresonanceMap(directory + "/OffresonanceMapa.txt")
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
    for (const std::string *path :
         {&files.t1Map, &files.t2Map, &files.rozptylMap, &files.m0Map, &files.offresonanceMap}) {
        // Read and write access creates a missing file and never truncates.
        QFile file(QString::fromStdString(*path));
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
                 std::vector<NumberSource> &sources, std::size_t recordSize, const char *recordName)
{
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
                  << " numbers, not a whole number of " << recordName << " of " << recordSize
                  << " numbers; " << leftOver(added % recordSize) << "." << std::endl;
    return read;
}

}  // namespace

bool loadPixelRecords(bloch &engine, const DataDirectory &files)
{
    return loadRecords(engine, files.dicomData, engine.siemensData, engine.siemensSources, kRecordSize, "pixel records");
}

bool loadDictionary(bloch &engine, const DataDirectory &files)
{
    return loadRecords(engine, files.database, engine.databaseData, engine.databaseSources,
                       kEntrySize,
                       "dictionary entries");
}

MapsResult computeMaps(bloch &engine, const DataDirectory &files)
{
    return engine.makeMaps(files.t1Map, files.rozptylMap, files.offresonanceMap, files.m0Map,
                           files.t2Map);
}
