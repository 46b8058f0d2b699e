#pragma once

#include "base/vocabulary.h"
#include "support/testFiles.h"

#include <QDir>
#include <QString>

#include <vector>

// A small data directory: a dictionary of entries whose eleven samples are
// all equal to a level, and pixels whose samples are all equal to a level,
// laid out row by row with their coordinates.
struct FixtureEntry {
    double level;
    std::array<double, kMapCount> parameters;  // by MapId
};

inline QByteArray dictionaryText(const std::vector<FixtureEntry> &entries)
{
    QByteArray text;
    for (const FixtureEntry &e : entries) {
        for (int i = 0; i < 11; ++i)
            text += QByteArray::number(e.level, 'g', 17) + ' ';
        for (double v : e.parameters)
            text += QByteArray::number(v, 'g', 17) + ' ';
        text += '\n';
    }
    return text;
}

// levels[r][c] is the sample level of the pixel in row r, column c.
inline QByteArray pixelText(const std::vector<std::vector<double>> &levels)
{
    QByteArray text;
    for (std::size_t r = 0; r < levels.size(); ++r)
        for (std::size_t c = 0; c < levels[r].size(); ++c) {
            for (int i = 0; i < 11; ++i)
                text += QByteArray::number(levels[r][c], 'g', 17) + ' ';
            text += QByteArray::number(qulonglong(r)) + ' ' + QByteArray::number(qulonglong(c)) + '\n';
        }
    return text;
}

// Four entries at levels 0..3 with distinct parameters, and a 2 x 2 image
// whose pixels lie nearest to entries 2, 0, 3 and 1.
inline std::vector<FixtureEntry> fourEntries()
{
    return {{0, {100, 10, 1, -5, 0.5}},
            {1, {200, 20, 2, 0, 1}},
            {2, {1234567, 0.00001, 3, 5, 1.5}},
            {3, {400, 40, 4, 10, 2}}};
}

inline std::vector<std::vector<double>> twoByTwo() { return {{2.1, 0.2}, {2.9, 1.2}}; }

inline bool writeDataDirectory(const QString &dir, const QByteArray &dictionary, const QByteArray &pixels)
{
    return writeFile(dir + "/Database.txt", dictionary) && writeFile(dir + "/DicomData.txt", pixels);
}

inline const QStringList &mapNames()
{
    static const QStringList names = [] {
        QStringList list;
        for (const MapInfo &map : kMaps)
            list << QString::fromUtf8(map.fileName);
        return list;
    }();
    return names;
}

// The expected maps of fourEntries() matched against twoByTwo().
inline QByteArray expectedMap(const QString &name)
{
    if (name == "T1map.txt")
        return "1.23457e+06 100 \n400 200 \n";
    if (name == "T2map.txt")
        return "1e-05 10 \n40 20 \n";
    if (name == "rozptyl.txt")
        return "3 1 \n4 2 \n";
    if (name == "OffresonanceMapa.txt")
        return "5 -5 \n10 0 \n";
    return "1.5 0.5 \n2 1 \n";
}
