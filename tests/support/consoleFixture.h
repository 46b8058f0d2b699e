#pragma once
// Small data directories and a way to run the console binary on them, shared
// by the bad-input and fault tests.

#include "support/dataFixture.h"
#include "support/testFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <initializer_list>

namespace fixture {

using ::mapNames;
using ::readFile;
using ::writeFile;

// Two dictionary entries: samples all 0 (T1 100, T2 10, rozptyl 1, off 0,
// M0 1000) and samples all 1 (T1 200, T2 20, rozptyl 2, off 5, M0 2000).
inline QByteArray dictionary()
{
    return "0 0 0 0 0 0 0 0 0 0 0 100 10 1 0 1000\n"
           "1 1 1 1 1 1 1 1 1 1 1 200 20 2 5 2000\n";
}

// A 2 x 2 image listed row by row; its pixels lie near entry 0, 1, 1, 0.
inline QByteArray pixelRecords()
{
    return "0.1 0 0 0 0 0 0 0 0 0 0 0 0\n"
           "0.9 1 1 1 1 1 1 1 1 1 1 0 1\n"
           "1 1 1 1 1 1 1 1 1 1 0.8 1 0\n"
           "0 0 0.2 0 0 0 0 0 0 0 0 1 1\n";
}

// What each map gains from one run on the 2 x 2 image.
inline QByteArray expectedRows(const QString &map)
{
    if (map == "T1map.txt")
        return "100 200 \n200 100 \n";
    if (map == "T2map.txt")
        return "10 20 \n20 10 \n";
    if (map == "rozptyl.txt")
        return "1 2 \n2 1 \n";
    if (map == "M0mapa.txt")
        return "1000 2000 \n2000 1000 \n";
    return "0 5 \n5 0 \n";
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

struct Outcome {
    bool finished = false;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline QProcessEnvironment consoleEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LC_ALL", "C.UTF-8");
    return env;
}

// Runs program with arguments (in workingDirectory when given) to its end
// and collects what it printed.
inline Outcome run(const QString &program, const QStringList &arguments, int timeoutMs = 120000,
                   const QProcessEnvironment &environment = consoleEnvironment(),
                   const QString &workingDirectory = QString())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    Outcome o;
    o.finished = process.waitForFinished(timeoutMs);
    if (!o.finished) {
        process.kill();
        process.waitForFinished();
    }
    o.exitStatus = process.exitStatus();
    o.exitCode = process.exitCode();
    o.out = process.readAllStandardOutput();
    o.err = process.readAllStandardError();
    return o;
}

// The console run on one directory.
inline Outcome runConsole(const QString &dir, int timeoutMs = 120000)
{
    return run(QStringLiteral(RELAXOGRAM_BINARY), {"--directory", dir}, timeoutMs);
}

}  // namespace fixture
