// SPDX-License-Identifier: MPL-2.0
// Faults injected into console runs: a map linked to a full device, a disk
// that fills up inside a map, a file size limit, named pipes and a closed
// console, SIGINT and SIGTERM while matching and while the maps are written,
// SIGHUP under nohup, SIGKILL at any moment, runs on one directory at once
// with some failing, and too little memory for the input. Every map must end
// as it was or with whole rows of the run appended, all five alike, and the
// run must end with a clear message.
#include "support/consoleFixture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <QRandomGenerator>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Two entries, samples all 0 and all 1. On an image near the first
// (imageNearLevelZero) the maps get the values 100, 10, 1, 0 and 1000: 4, 3,
// 2, 2 and 5 bytes a pixel, on which the file sizes and limits below are set.
QByteArray twoEntries() { return dictionaryText({{0, {100, 10, 1, 0, 1000}}, {1, {200, 20, 2, 5, 2000}}}); }

// The map holds seed, then exactly rows lines of columns values each.
bool seedThenWholeRows(const QByteArray &map, int rows, int columns)
{
    if (!map.startsWith(seedRow()))
        return false;
    const QList<QByteArray> lines = map.mid(seedRow().size()).split('\n');
    if (lines.size() != rows + 1 || !lines.last().isEmpty())
        return false;
    for (int i = 0; i < rows; ++i)
        if (!lines[i].endsWith(' ') || lines[i].count(' ') != columns)
            return false;
    return true;
}

// The maps of a run of twoEntries() on an imageNearLevelZero(): the
// seed row, then rows whole rows, for every map but those in cutBack, which
// hold the seed row alone.
void verifyMaps(const QString &dir, int rows, int columns, const QStringList &cutBack = {})
{
    for (const QString &map : mapNames()) {
        const QByteArray content = readFile(dir + "/" + map);
        if (cutBack.contains(map))
            QVERIFY2(content == seedRow(), qPrintable(map));
        else
            QVERIFY2(seedThenWholeRows(content, rows, columns), qPrintable(map));
    }
}

// Rows of every map after the seed, or -1 where a map does not hold whole rows.
QList<int> wholeRowsAfterSeed(const QString &dir, int columns)
{
    QList<int> counts;
    for (const QString &map : mapNames()) {
        const QByteArray content = readFile(dir + "/" + map);
        const int rows = content.count('\n') - 1;
        counts << (seedThenWholeRows(content, rows, columns) ? rows : -1);
    }
    return counts;
}

QProcess *startConsole(QObject *parent, const QString &dir,
                       const QProcessEnvironment &environment = programEnvironment(),
                       const QString &program = QStringLiteral(RELAXOGRAM_BINARY),
                       const QStringList &before = {})
{
    auto *process = new QProcess(parent);
    startProgram(*process, program, before + QStringList{"--directory", dir}, environment);
    return process;
}

QProcessEnvironment oneThread()
{
    QProcessEnvironment environment = programEnvironment();
    environment.insert("RELAXOGRAM_THREADS", "1");
    return environment;
}

// Sets a data directory up for one row of a table.
using Prepare = bool (*)(const QString &dir);

bool nothingMore(const QString &) { return true; }

bool t2MapIsAPipe(const QString &dir)
{
    return QFile::remove(dir + "/T2map.txt")
           && ::mkfifo(QFile::encodeName(dir + "/T2map.txt").constData(), 0600) == 0;
}

// The two inputs for a rows x columns image and seeded maps in dir, with the
// map `name` a named pipe. Returns the pipe's reader, opened without blocking,
// or -1 when the directory cannot be set up.
int directoryWithPipeMap(const QString &dir, int rows, int columns, const QString &name)
{
    const QByteArray pipePath = QFile::encodeName(dir + "/" + name);
    if (!writeDataDirectory(dir, twoEntries(), imageNearLevelZero(rows, columns)) || !seedMaps(dir)
        || !QFile::remove(dir + "/" + name) || ::mkfifo(pipePath.constData(), 0600) != 0)
        return -1;
    return ::open(pipePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// The bytes in the pipe of reader once it holds capacity, or after a minute:
// a full pipe means the program is blocked inside the write of that map.
int bytesOnceFull(int reader, int capacity)
{
    QElapsedTimer clock;
    clock.start();
    int waiting = 0;
    while ((::ioctl(reader, FIONREAD, &waiting) != 0 || waiting < capacity) && clock.elapsed() < 60000)
        QTest::qWait(5);
    return waiting;
}

}  // namespace

Q_DECLARE_METATYPE(Prepare)

class TestFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mapLinkedToAFullDeviceIsRefused();
    void diskFillsInsideAMap();
    void interruptedWhileMatching_data();
    void interruptedWhileMatching();
    void interruptedWhileWriting();
    void memoryLimit_data();
    void memoryLimit();
    void writeFailuresAreNamed_data();
    void writeFailuresAreNamed();
    void pipeReaderGoesAway();
    void nohupKeepsHangUpsIgnored();
    void concurrentRunsOneFailing();
    void manyConcurrentRunsAThirdFailing();
    void waitForTheLockCanBeInterrupted();
    void killedWhileWritingIsRolledBack();
    void killedAtRandomMomentsIsRestored();
};

// A map that is a link to a full device is refused, not followed: no map
// gets a row, and the link stays what it was.
void TestFaults::mapLinkedToAFullDeviceIsRefused()
{
    if (!QFileInfo::exists("/dev/full"))
        QSKIP("this system has no /dev/full");
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    QVERIFY(writeTwoByTwo(dir));
    QVERIFY(seedMaps(dir));
    QVERIFY(QFile::remove(dir + "/rozptyl.txt"));
    QVERIFY(QFile::link("/dev/full", dir + "/rozptyl.txt"));

    const Outcome o = runConsole(dir);
    QVERIFY(o.finished);
    QCOMPARE(o.exitStatus, QProcess::NormalExit);
    QCOMPARE(o.exitCode, 2);
    QVERIFY2(o.err.contains("Error: No maps were made: cannot open map file " + dir.toUtf8()
                            + "/rozptyl.txt: it is a symbolic link, which is never followed.\n"),
             o.err.constData());
    QCOMPARE(QFileInfo(dir + "/rozptyl.txt").symLinkTarget(), QString("/dev/full"));
    for (const QString &name : mapNames())
        if (name != "rozptyl.txt")
            QCOMPARE(readFile(dir + "/" + name), seedRow());
}

// A file size limit stands in for a disk that fills up in the middle of one
// map: the write stops partway, and that map and the one written before it
// must go back to their rows from before the run; the maps after it are not
// written at all.
void TestFaults::diskFillsInsideAMap()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    const int rows = 75, columns = 100;  // the run adds at most 38 kB to a map
    QVERIFY(writeDataDirectory(dir, twoEntries(), imageNearLevelZero(rows, columns)));
    QVERIFY(seedMaps(dir));
    const QByteArray fullMap = seedRow().repeated(12000);  // 60 kB of earlier rows
    QVERIFY(writeFile(dir + "/T2map.txt", fullMap));

    // Files may grow to 64 kB; with SIGXFSZ ignored, a write past that stops short.
    const Outcome o = runProgram("bash",
                                 {"-c", "trap '' XFSZ && ulimit -f 64 && exec \"$0\" --directory \"$1\"",
                                  QStringLiteral(RELAXOGRAM_BINARY), dir});
    QVERIFY(o.finished);
    QCOMPARE(o.exitStatus, QProcess::NormalExit);
    QVERIFY2(o.exitCode == 2, o.err.constData());
    QVERIFY2(o.err.contains("map file " + dir.toUtf8() + "/T2map.txt was not written: File too large"),
             o.err.constData());
    QVERIFY2(o.err.contains("; every map went back to its size before this run."), o.err.constData());
    QCOMPARE(readFile(dir + "/T2map.txt"), fullMap);
    for (const QString &map : mapNames())
        if (map != "T2map.txt")
            QCOMPARE(readFile(dir + "/" + map), seedRow());
    QVERIFY(!QFile::exists(dir + "/.relaxogram-journal"));
}

void TestFaults::interruptedWhileMatching_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGINT, as Ctrl-C sends it") << int(SIGINT) << "SIGINT";
    QTest::newRow("SIGTERM, as a shutdown sends it") << int(SIGTERM) << "SIGTERM";
}

void TestFaults::interruptedWhileMatching()
{
    QFETCH(int, signal);
    QFETCH(QString, name);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    QVERIFY(writeDataDirectory(dir, slowDictionary(40000), imageNearLevelZero(100, 200)));
    QVERIFY(seedMaps(dir));

    // Equal entries defeat every shortcut of the search; on one worker thread
    // the run lasts seconds, long after the signal has arrived.
    QProcess process;
    startProgram(process, QStringLiteral(RELAXOGRAM_BINARY), {"--directory", dir}, oneThread());
    QVERIFY(process.waitForStarted());
    QByteArray out;
    QVERIFY2(waitForOutput(process, out, "T1 map making started.\n", 60000), out.constData());
    QVERIFY(signalProgram(process, signal));
    QVERIFY(process.waitForFinished(120000));
    out += process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();

    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 128 + signal);
    QVERIFY2(err.contains("interrupted by " + name.toUtf8() + " while matching"), err.constData());
    QVERIFY2(!out.contains("T1 map finished"), out.constData());  // stopped mid-run
    for (const QString &map : mapNames())
        QCOMPARE(readFile(dir + "/" + map), seedRow());
}

// The T1 map is a named pipe that the test reads only once the program is
// stuck writing into it; SIGTERM arrives twice right then. The pipe must still
// receive every row whole, and the other maps must be complete.
void TestFaults::interruptedWhileWriting()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    const int rows = 200, columns = 200;  // 40000 values of "100 ": more than a pipe holds
    const int reader = directoryWithPipeMap(dir, rows, columns, "T1map.txt");
    QVERIFY(reader >= 0);
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    QVERIFY(capacity > 0);

    QProcess process;
    startProgram(process, QStringLiteral(RELAXOGRAM_BINARY), {"--directory", dir});
    QVERIFY(process.waitForStarted());

    QCOMPARE(bytesOnceFull(reader, capacity), capacity);
    // Twice: a second request ends the process at once, unless the signals
    // are held back until the maps are written.
    for (int i = 0; i < 2; ++i) {
        QVERIFY(signalProgram(process, SIGTERM));
        QTest::qWait(50);  // let it land while the writer is still blocked
    }

    QByteArray received;
    char buf[65536];
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const ssize_t n = ::read(reader, buf, sizeof buf);
        if (n > 0) {
            received.append(buf, int(n));
        } else if (n == 0 && process.state() == QProcess::NotRunning) {
            break;  // the writer has closed its end and is gone
        } else {
            QVERIFY(clock.elapsed() < 60000);
            process.waitForFinished(5);
        }
    }
    ::close(reader);
    const QByteArray err = process.readAllStandardError();

    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 128 + SIGTERM);
    QVERIFY2(err.contains("SIGTERM arrived while the maps were being written"), err.constData());
    QByteArray row;
    for (int c = 0; c < columns; ++c)
        row += "100 ";
    row += '\n';
    QCOMPARE(received, row.repeated(rows));
    for (const QString &map : mapNames())
        if (map != "T1map.txt")
            QVERIFY2(seedThenWholeRows(readFile(dir + "/" + map), rows, columns),
                     qPrintable(map));
}

void TestFaults::memoryLimit_data()
{
    QTest::addColumn<QByteArray>("block");   // the pixel file is this block written 48 times
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("a small run fits the limit") << QByteArray() << 0 << QByteArray();
    QTest::newRow("24 million numbers do not fit")
        << QByteArray("1\n").repeated(1 << 19) << 2
        << QByteArray("Error: not enough memory to read ");
    QTest::newRow("a line of 100 MB of numbers does not fit")
        << QByteArray("1 ").repeated(1 << 20) << 2 << QByteArray("Error: not enough memory to read ");
    // One token of 192 MB: too long for a number, skipped as it streams by.
    QTest::newRow("a token of 192 MB is cut, not held")
        << QByteArray("1").repeated(1 << 22) << 2 << QByteArray("Warning: ");
    // Its first token is out of range: the line is skipped, not held.
    QTest::newRow("a line of 100 MB cut short fits")
        << QByteArray("1").repeated(1 << 21) + QByteArray(" ").repeated(1 << 20) << 2
        << QByteArray("Warning: ");
}

void TestFaults::memoryLimit()
{
#ifdef RELAXOGRAM_SANITIZED
    QSKIP("AddressSanitizer reserves far more address space than the limit allows");
#endif
    QFETCH(QByteArray, block);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    QVERIFY(writeTwoByTwo(dir));
    QVERIFY(seedMaps(dir));
    if (!block.isEmpty()) {
        QFile file(dir + "/DicomData.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < 48; ++i)
            QCOMPARE(file.write(block), qint64(block.size()));
    }

    // 200 MB of address space: the program itself needs well under half.
    const Outcome o = runProgram("bash", {"-c", "ulimit -v 204800 && exec \"$0\" --directory \"$1\"",
                                          QStringLiteral(RELAXOGRAM_BINARY), dir});
    QVERIFY(o.finished);
    QCOMPARE(o.exitStatus, QProcess::NormalExit);
    QVERIFY2(o.exitCode == exitCode, o.err.constData());
    if (!message.isEmpty())
        QVERIFY2(o.err.contains(message + dir.toUtf8() + "/DicomData.txt"), o.err.constData());
    for (const QString &name : mapNames())
        QCOMPARE(readFile(dir + "/" + name), exitCode == 0 ? seedRow() + expectedMap(name) : seedRow());
}

// Each fault comes back as a named failure of the map it hit (status 2), or,
// for the console, as no failure at all; never as a signal that ends the run.
void TestFaults::writeFailuresAreNamed_data()
{
    QTest::addColumn<QString>("command");  // bash; $0 is the program, $1 the directory
    QTest::addColumn<Prepare>("prepare");
    QTest::addColumn<int>("size");          // of the square image
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QStringList>("cutBack");  // maps that keep the seed row alone

    // T1 (4 bytes a value) and M0 (5 bytes) pass 1000 kB (bash counts
    // ulimit -f in kB), T2 (3 bytes) does not: T1, written first, fails, and
    // no map keeps a row.
    QTest::newRow("a file size limit, as ulimit -f sets it, is a named write error")
        << "ulimit -f 1000 && exec \"$0\" --directory \"$1\"" << Prepare(nothingMore) << 512 << 2
        << QByteArray("T1map.txt was not written: File too large") << mapNames();
    // Only M0 (1.31 MB), written last, passes 1100 kB: the four maps written
    // before it are cut back.
    QTest::newRow("a file size limit that the last map passes takes every map back")
        << "ulimit -f 1100 && exec \"$0\" --directory \"$1\"" << Prepare(nothingMore) << 512 << 2
        << QByteArray("M0mapa.txt was not written: File too large") << mapNames();
    // Not even the journal can be written: no map may get a byte.
    QTest::newRow("a file size limit of nothing stops the run before any map")
        << "ulimit -f 0 && exec \"$0\" --directory \"$1\"" << Prepare(nothingMore) << 2 << 2
        << QByteArray(".relaxogram-journal.new (File too large).") << mapNames();
    QTest::newRow("a map that is a named pipe nobody reads fails at once")
        << "exec \"$0\" --directory \"$1\"" << Prepare(t2MapIsAPipe) << 2 << 2
        << QByteArray("T2map.txt: it is a named pipe that nobody reads.") << mapNames();
    // 40000 progress lines: far more than the pipe holds once head has gone.
    QTest::newRow("a console pipe that closes after one line leaves the maps whole")
        << "\"$0\" --directory \"$1\" | head -1 >/dev/null; exit \"${PIPESTATUS[0]}\""
        << Prepare(nothingMore) << 200 << 0 << QByteArray() << QStringList{};
}

void TestFaults::writeFailuresAreNamed()
{
    QFETCH(QString, command);
    QFETCH(Prepare, prepare);
    QFETCH(int, size);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);
    QFETCH(QStringList, cutBack);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    QVERIFY(writeDataDirectory(dir, twoEntries(), imageNearLevelZero(size, size)));
    QVERIFY(seedMaps(dir));
    QVERIFY(prepare(dir));

    const Outcome o = runProgram("bash", {"-c", command, QStringLiteral(RELAXOGRAM_BINARY), dir}, 60000);
    QVERIFY2(o.finished, "the run hung");
    QCOMPARE(o.exitStatus, QProcess::NormalExit);
    QVERIFY2(o.exitCode == exitCode, o.err.constData());
    if (!message.isEmpty())
        QVERIFY2(o.err.contains(dir.toUtf8() + "/" + message), o.err.constData());
    for (const QString &map : mapNames()) {
        if (QFileInfo(dir + "/" + map).isFile())
            continue;
        QVERIFY(cutBack.contains(map));  // the named pipe stays what it was
        QVERIFY(QFile::remove(dir + "/" + map) && writeFile(dir + "/" + map, seedRow()));
    }
    verifyMaps(dir, size, size, cutBack);
}

// The T1 map is a named pipe whose reader leaves once the run has opened it:
// the write gets EPIPE, named, instead of a SIGPIPE that ends the run. The
// T1 map's rows are more than the pipe holds, so the write cannot end before
// the reader has gone, whenever it starts; and as T1 is written first, no
// map gets a row.
void TestFaults::pipeReaderGoesAway()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    const QByteArray pipePath = QFile::encodeName(dir + "/T1map.txt");
    QVERIFY(QFile::remove(dir + "/T1map.txt") || !QFile::exists(dir + "/T1map.txt"));
    QCOMPARE(::mkfifo(pipePath.constData(), 0600), 0);
    const int reader = ::open(pipePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    QVERIFY(capacity > 0);
    const int size = int(std::sqrt(capacity / 4.0)) + 8;  // "100 " for every pixel of T1
    ::close(reader);
    QVERIFY(QFile::remove(dir + "/T1map.txt"));
    const int again = directoryWithPipeMap(dir, size, size, "T1map.txt");
    QVERIFY(again >= 0);

    QProcess *process = startConsole(this, dir);
    QVERIFY(process->waitForStarted());
    QByteArray out;
    const bool started = waitForOutput(*process, out, "T1 map making started.\n", 60000);
    ::close(again);  // the maps are open by now; nobody reads the pipe any more
    QVERIFY2(started, out.constData());
    QVERIFY(process->waitForFinished(60000));
    const QByteArray err = process->readAllStandardError();
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QVERIFY2(process->exitCode() == 2, err.constData());
    QVERIFY2(err.contains("map file " + pipePath + " was not written: Broken pipe"), err.constData());
    QVERIFY(QFile::remove(dir + "/T1map.txt") && writeFile(dir + "/T1map.txt", seedRow()));
    verifyMaps(dir, size, size, mapNames());
}

// A hang-up that nohup ignores for the program stays ignored, so the run
// outlives the closed terminal.
void TestFaults::nohupKeepsHangUpsIgnored()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    QVERIFY(writeDataDirectory(dir, slowDictionary(40000), imageNearLevelZero(10, 200)));
    QVERIFY(seedMaps(dir));

    QProcess *process = startConsole(this, dir, oneThread(), "nohup",
                                     {QStringLiteral(RELAXOGRAM_BINARY)});
    QVERIFY(process->waitForStarted());
    QByteArray out;
    QVERIFY2(waitForOutput(*process, out, "T1 map making started.\n", 60000), out.constData());
    QVERIFY(signalProgram(*process, SIGHUP));
    QVERIFY(process->waitForFinished(120000));
    out += process->readAllStandardOutput();
    const QByteArray err = process->readAllStandardError();
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QVERIFY2(process->exitCode() == 0, err.constData());
    QVERIFY2(out.contains("T1 map finished"), out.constData());
    verifyMaps(dir, 10, 200);
}

// Run A holds the directory while it matches, then fails to write T2map.txt
// (a file size limit that only T2, seeded large, passes) after it wrote
// T1map.txt; run B, started meanwhile, waits for A, says so once, and writes
// after it. A's cut-back must not take B's rows, and every map must hold B's
// rows alone after what it held before.
void TestFaults::concurrentRunsOneFailing()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    const int rows = 10, columns = 200;  // T1 gains 10 x 1001 bytes ("1000 "), the others less
    QVERIFY(writeDataDirectory(dir, slowDictionary(40000), imageNearLevelZero(rows, columns)));
    QVERIFY(seedMaps(dir));
    const QByteArray largeT2 = seedRow().repeated(3277);  // 16385 bytes: past the 16 kB limit
    QVERIFY(writeFile(dir + "/T2map.txt", largeT2));

    QProcess *a = new QProcess(this);
    startProgram(
        *a, "bash",
        {"-c", "ulimit -f 16 && exec \"$0\" --directory \"$1\"", QStringLiteral(RELAXOGRAM_BINARY), dir},
        oneThread());
    QVERIFY(a->waitForStarted());
    QByteArray outA;
    QVERIFY2(waitForOutput(*a, outA, "T1 map making started.\n", 60000), outA.constData());
    QProcess *b = startConsole(this, dir, oneThread());
    QVERIFY(b->waitForStarted());

    QVERIFY(a->waitForFinished(120000));
    QVERIFY(b->waitForFinished(120000));
    const QByteArray errA = a->readAllStandardError();
    const QByteArray errB = b->readAllStandardError();
    QVERIFY2(a->exitCode() == 2, errA.constData());
    QVERIFY2(errA.contains("T2map.txt was not written: File too large"), errA.constData());
    QVERIFY2(b->exitCode() == 0, errB.constData());
    QCOMPARE(errB.count("Waiting: another run is writing the maps in " + dir.toUtf8()), 1);

    const QByteArray t2 = readFile(dir + "/T2map.txt");
    QVERIFY(t2.startsWith(largeT2));
    QVERIFY(writeFile(dir + "/T2map.txt", seedRow() + t2.mid(largeT2.size())));
    QCOMPARE(wholeRowsAfterSeed(dir, columns), (QList<int>{rows, rows, rows, rows, rows}));
}

// Fifty runs at once on one directory, every third under a file size limit
// that only M0mapa.txt (seeded large, written last) passes: each of those
// fails after it has appended to the four other maps. Every run must leave
// all its rows or none, so every map ends with the rows of the runs that
// succeeded and no others.
void TestFaults::manyConcurrentRunsAThirdFailing()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    const int size = 16, runs = 50;
    QVERIFY(writeDataDirectory(dir, twoEntries(), imageNearLevelZero(size, size)));
    QVERIFY(seedMaps(dir));
    const int limitKb = 128;  // the other maps stay below it after 50 runs
    const QByteArray largeM0 = seedRow().repeated(limitKb * 1024 / seedRow().size() + 1);
    QVERIFY(writeFile(dir + "/M0mapa.txt", largeM0));

    QList<QProcess *> processes;
    for (int k = 0; k < runs; ++k) {
        auto *process = new QProcess(this);
        process->setStandardOutputFile(QProcess::nullDevice());
        const QString limit = k % 3 == 0 ? QString("ulimit -f %1 && ").arg(limitKb) : QString();
        startProgram(*process, "bash",
                     {"-c", limit + "exec \"$0\" --directory \"$1\"", QStringLiteral(RELAXOGRAM_BINARY), dir},
                     oneThread());
        processes << process;
    }
    int failed = 0;
    for (int k = 0; k < runs; ++k) {
        QProcess *process = processes[k];
        QVERIFY(process->waitForFinished(240000));
        const QByteArray err = process->readAllStandardError();
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        if (k % 3 == 0) {
            QVERIFY2(process->exitCode() == 2, err.constData());
            QVERIFY2(err.contains("M0mapa.txt was not written: File too large"), err.constData());
            ++failed;
        } else {
            QVERIFY2(process->exitCode() == 0, err.constData());
        }
    }
    QCOMPARE(failed, 17);

    const QByteArray m0 = readFile(dir + "/M0mapa.txt");
    QVERIFY(m0.startsWith(largeM0));
    QVERIFY(writeFile(dir + "/M0mapa.txt", seedRow() + m0.mid(largeM0.size())));
    const int succeeded = runs - failed;
    QCOMPARE(wholeRowsAfterSeed(dir, size),
             (QList<int>{succeeded * size, succeeded * size, succeeded * size, succeeded * size,
                         succeeded * size}));
    QVERIFY(!QFile::exists(dir + "/.relaxogram-journal"));
}

// A run that waits for another run's lock (here the test's own) says so
// once, and Ctrl-C ends the wait like a run: status 130, no map touched.
void TestFaults::waitForTheLockCanBeInterrupted()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    QVERIFY(writeTwoByTwo(dir));
    QVERIFY(seedMaps(dir));
    const int other = ::open(QFile::encodeName(dir + "/.relaxogram-lock").constData(),
                             O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(other >= 0);
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);

    QProcess *process = startConsole(this, dir);
    QVERIFY(process->waitForStarted());
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    while (!err.contains("Waiting: another run is writing the maps in " + dir.toUtf8() + ";")
           && clock.elapsed() < 60000 && process->state() == QProcess::Running) {
        process->waitForReadyRead(50);
        err += process->readAllStandardError();
    }
    QTest::qWait(200);  // still waiting, and it has said so once only
    QVERIFY(signalProgram(*process, SIGINT));
    QVERIFY(process->waitForFinished(60000));
    ::close(other);
    err += process->readAllStandardError();
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QVERIFY2(process->exitCode() == 128 + SIGINT, err.constData());
    QCOMPARE(err.count("Waiting: another run"), 1);
    QVERIFY2(err.contains("interrupted by SIGINT while it waited for another run"), err.constData());
    for (const QString &map : mapNames())
        QCOMPARE(readFile(dir + "/" + map), seedRow());
}

// M0mapa.txt, the last map written, is a named pipe that the test never
// reads: the run stops inside its write with the other four maps appended
// and the journal on disk. SIGKILL then, as the kernel's out-of-memory killer
// would send it; the next run must put the four maps back before its own rows.
void TestFaults::killedWhileWritingIsRolledBack()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    const int rows = 200, columns = 200;  // 40000 values of "1000 ": more than a pipe holds
    const int reader = directoryWithPipeMap(dir, rows, columns, "M0mapa.txt");
    QVERIFY(reader >= 0);
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);

    QProcess *process = startConsole(this, dir);
    QVERIFY(process->waitForStarted());
    QCOMPARE(bytesOnceFull(reader, capacity), capacity);
    QVERIFY(QFile::exists(dir + "/.relaxogram-journal"));
    for (const char *map : {"T1map.txt", "T2map.txt", "rozptyl.txt", "OffresonanceMapa.txt"})
        QVERIFY2(readFile(dir + "/" + map).size() > seedRow().size(), map);
    QVERIFY(signalProgram(*process, SIGKILL));
    QVERIFY(process->waitForFinished(10000));
    ::close(reader);
    QVERIFY(QFile::remove(dir + "/M0mapa.txt") && writeFile(dir + "/M0mapa.txt", seedRow()));

    const Outcome next = runConsole(dir);
    QVERIFY2(next.exitCode == 0, next.err.constData());
    QVERIFY2(next.err.contains("was cut off while it wrote the maps"), next.err.constData());
    QVERIFY2(next.err.contains(dir.toUtf8() + "/OffresonanceMapa.txt cut back from "),
             next.err.constData());
    verifyMaps(dir, rows, columns);  // the killed run's rows are gone, the next run's are there
    QVERIFY(!QFile::exists(dir + "/.relaxogram-journal"));
}

// SIGKILL at random moments of runs on a large image, half of them while the
// journal is on disk: the next run always leaves every map with whole rows
// and all five with as many.
void TestFaults::killedAtRandomMomentsIsRestored()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    const int size = 1024;
    QVERIFY(writeDataDirectory(dir, twoEntries(), imageNearLevelZero(size, size)));
    QVERIFY(seedMaps(dir));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runConsole(dir).exitCode, 0);
    const qint64 runMs = clock.elapsed();
    QVERIFY(seedMaps(dir));

    QRandomGenerator random(1020);
    int inWrite = 0;
    int rolledBack = 0;
    const QByteArray journal = QFile::encodeName(dir + "/.relaxogram-journal");
    for (int kill = 0; kill < 6; ++kill) {
        QProcess *process = new QProcess(this);
        process->setStandardOutputFile(QProcess::nullDevice());  // a full pipe would stall the run
        startProgram(*process, QStringLiteral(RELAXOGRAM_BINARY), {"--directory", dir});
        QVERIFY(process->waitForStarted());
        if (kill % 2 == 1) {
            clock.restart();
            while (::access(journal.constData(), F_OK) != 0 && clock.elapsed() < 60000
                   && !process->waitForFinished(0))
                ;
            QThread::usleep(random.bounded(20000));
        } else {
            QThread::msleep(random.bounded(int(runMs)));
        }
        inWrite += QFile::exists(dir + "/.relaxogram-journal");
        // A run that ended before the kill came is as good a case: the next
        // run must find whole rows either way.
        signalProgram(*process, SIGKILL);
        QVERIFY(process->state() == QProcess::NotRunning || process->waitForFinished(10000));

        const Outcome next = runConsole(dir);
        QVERIFY2(next.exitCode == 0, next.err.constData());
        rolledBack += next.err.contains("cut back from");
        const QList<int> rows = wholeRowsAfterSeed(dir, size);
        const bool restored = rows == QList<int>{size, size, size, size, size}
                              || rows == QList<int>{2 * size, 2 * size, 2 * size, 2 * size, 2 * size};
        QVERIFY2(restored,
                 qPrintable(QString("kill %1: rows after the seed %2, %3, %4, %5, %6")
                                .arg(kill).arg(rows[0]).arg(rows[1]).arg(rows[2]).arg(rows[3])
                                .arg(rows[4])));
        QVERIFY(seedMaps(dir));
    }
    qInfo("%d of 6 kills landed while the journal was on disk; %d next runs rolled maps back",
          inWrite, rolledBack);
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
