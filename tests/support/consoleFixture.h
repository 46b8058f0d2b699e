// SPDX-License-Identifier: MPL-2.0
#pragma once
// The console fixture: small data directories whose maps are known, a seed
// row that shows what a run changed in them, and the console binary run on
// them (in the tests built with PROGRAMS relaxogram).

#include "base/vocabulary.h"
#include "support/programRun.h"
#include "support/testFiles.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <utility>
#include <vector>

// A dictionary entry whose eleven samples are all equal to level.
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

// Pixels whose samples are all equal to a level, listed row by row with
// their coordinates: levels[r][c] is the level of the pixel in row r, column c.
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

// The 2 x 2 fixture: four entries at levels 0..3 with distinct parameters
// (one too large and one too small for plain decimals), and a 2 x 2 image
// whose pixels lie nearest to entries 2, 0, 3 and 1.
inline std::vector<FixtureEntry> fourEntries()
{
    return {{0, {100, 10, 1, -5, 0.5}},
            {1, {200, 20, 2, 0, 1}},
            {2, {1234567, 0.00001, 3, 5, 1.5}},
            {3, {400, 40, 4, 10, 2}}};
}

inline std::vector<std::vector<double>> twoByTwo() { return {{2.1, 0.2}, {2.9, 1.2}}; }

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

// The maps one run makes of fourEntries() matched against twoByTwo().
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

inline bool writeDataDirectory(const QString &dir, const QByteArray &dictionary, const QByteArray &pixels)
{
    return writeFile(dir + "/Database.txt", dictionary) && writeFile(dir + "/DicomData.txt", pixels);
}

// The 2 x 2 fixture's two inputs in dir.
inline bool writeTwoByTwo(const QString &dir)
{
    return writeDataDirectory(dir, dictionaryText(fourEntries()), pixelText(twoByTwo()));
}

// A rows x columns image listed row by row, one record a line, every pixel
// within 0.1 of level 0 (entry 0 of fourEntries()).
inline QByteArray imageNearLevelZero(int rows, int columns)
{
    QByteArray text;
    text.reserve(rows * columns * 32);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            text += "0.1 0 0 0 0 0 0 0 0 0 0 " + QByteArray::number(r) + " " + QByteArray::number(c) + "\n";
    return text;
}

// A dictionary of identical entries: no entry can be dropped early, so every
// pixel costs entries x 11 squared differences and a run on one worker
// thread takes seconds, long enough to signal it or plant files meanwhile.
inline QByteArray slowDictionary(int entries)
{
    const QByteArray entry = "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 1000 50 1 0 1\n";
    return entry.repeated(entries);
}

// Content put into every map before a run, so that a change shows.
inline QByteArray seedRow() { return "7 7 \n"; }

inline bool seedMaps(const QString &dir)
{
    for (const QString &name : mapNames())
        if (!writeFile(dir + "/" + name, seedRow()))
            return false;
    return true;
}

// The maps in dir, in the order of names (a missing one reads "<unreadable>").
inline QList<QByteArray> readMaps(const QString &dir, const QStringList &names = mapNames())
{
    QList<QByteArray> maps;
    for (const QString &name : names)
        maps << readFile(dir + "/" + name);
    return maps;
}

// The maps in dir, read and then removed, so that the next run starts
// without them.
inline QList<QByteArray> takeMaps(const QString &dir, const QStringList &names = mapNames())
{
    const QList<QByteArray> maps = readMaps(dir, names);
    for (const QString &name : names)
        QFile::remove(dir + "/" + name);
    return maps;
}

// The console's standard output with its run time, the one figure that
// differs from run to run, written as <ms>.
inline QByteArray withoutRuntime(QByteArray out)
{
    const QByteArray marker = "T1 map finished with runtime: ";
    const int at = out.lastIndexOf(marker);
    if (at < 0)
        return out;
    const int end = out.indexOf('\n', at);
    return out.left(at + marker.size()) + "<ms>" + (end < 0 ? QByteArray() : out.mid(end));
}

#ifdef RELAXOGRAM_BINARY
// The console run on one directory.
inline Outcome runConsole(const QString &dir, int timeoutMs = 120000,
                          const QProcessEnvironment &environment = programEnvironment())
{
    return runProgram(QStringLiteral(RELAXOGRAM_BINARY), {"--directory", dir}, timeoutMs, environment);
}

// A console run beyond the default: the arguments after --directory, the
// memory budget and the worker threads (each unset when empty, whatever the
// tests' own environment holds), a limit on the address space in kB (none
// at 0), and how long it may take.
struct ConsoleOptions {
    ConsoleOptions(QStringList arguments = {}, QString memory = {}, QString threads = {}, int addressSpaceKb = 0,
                   int timeoutMs = 120000)
        : arguments(std::move(arguments)), memory(std::move(memory)), threads(std::move(threads)),
          addressSpaceKb(addressSpaceKb), timeoutMs(timeoutMs)
    {
    }

    QStringList arguments;
    QString memory;
    QString threads;
    int addressSpaceKb;
    int timeoutMs;
};

inline Outcome runConsole(const QString &dir, const ConsoleOptions &options)
{
    QProcessEnvironment environment = programEnvironment();
    environment.remove("RELAXOGRAM_MEMORY");
    environment.remove("RELAXOGRAM_THREADS");
    if (!options.memory.isEmpty())
        environment.insert("RELAXOGRAM_MEMORY", options.memory);
    if (!options.threads.isEmpty())
        environment.insert("RELAXOGRAM_THREADS", options.threads);
    const QStringList arguments = QStringList{"--directory", dir} + options.arguments;
    if (options.addressSpaceKb <= 0)
        return runProgram(QStringLiteral(RELAXOGRAM_BINARY), arguments, options.timeoutMs, environment);
    // The limit holds for the program alone: the shell sets it, then becomes the program.
    return runProgram("bash",
                      QStringList{"-c", QString("ulimit -v %1 && exec \"$@\"").arg(options.addressSpaceKb),
                                  "bash", QStringLiteral(RELAXOGRAM_BINARY)}
                          + arguments,
                      options.timeoutMs, environment);
}
#endif
