// Faults injected into console runs: a map on a full device, a disk that
// fills up inside a map, SIGINT and SIGTERM while matching and while the maps
// are written, and too little memory for the input. Every map must end as it was or with whole rows of
// the run appended, and the run must end with a clear message.
#include "consoleFixture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixture;

namespace {

// Pixel records of a rows x columns image listed row by row, all close to
// dictionary entry 0 of fixture::dictionary().
QByteArray imageRecords(int rows, int columns)
{
    QByteArray text;
    text.reserve(rows * columns * 32);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            text += "0.1 0 0 0 0 0 0 0 0 0 0 " + QByteArray::number(r) + " "
                    + QByteArray::number(c) + "\n";
    return text;
}

// A dictionary of identical entries: no entry can be dropped early, so every
// pixel costs entries x 11 squared differences and the matching takes seconds.
QByteArray slowDictionary(int entries)
{
    const QByteArray entry = "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 1000 50 1 0 1\n";
    QByteArray text;
    text.reserve(entries * entry.size());
    for (int e = 0; e < entries; ++e)
        text += entry;
    return text;
}

// Reads standard output until it holds text or the process ends.
bool waitForOutput(QProcess &process, QByteArray &out, const QByteArray &text, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!out.contains(text)) {
        if (process.state() == QProcess::NotRunning || clock.elapsed() > timeoutMs)
            return false;
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
    }
    return true;
}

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

}  // namespace

class TestFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mapOnFullDevice();
    void diskFillsInsideAMap();
    void interruptedWhileMatching_data();
    void interruptedWhileMatching();
    void interruptedWhileWriting();
    void memoryLimit_data();
    void memoryLimit();
};

void TestFaults::mapOnFullDevice()
{
    if (!QFileInfo::exists("/dev/full"))
        QSKIP("this system has no /dev/full");
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    QVERIFY(writeFile(dir + "/Database.txt", dictionary()));
    QVERIFY(writeFile(dir + "/DicomData.txt", pixelRecords()));
    QVERIFY(seedMaps(dir));
    QVERIFY(QFile::remove(dir + "/rozptyl.txt"));
    QVERIFY(QFile::link("/dev/full", dir + "/rozptyl.txt"));

    const Outcome o = runConsole(dir);
    QVERIFY(o.finished);
    QCOMPARE(o.exitStatus, QProcess::NormalExit);
    QCOMPARE(o.exitCode, 2);
    QVERIFY2(o.err.contains("map file " + dir.toUtf8()
                            + "/rozptyl.txt was not written: No space left on device"),
             o.err.constData());
    for (const QString &name : mapNames())
        if (name != "rozptyl.txt")
            QCOMPARE(readFile(dir + "/" + name), seedRow() + expectedRows(name));
}

// A file size limit stands in for a disk that fills up in the middle of one
// map: the write stops partway, and the map must be cut back to its rows from
// before the run, while the smaller maps are written in full.
void TestFaults::diskFillsInsideAMap()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    const int rows = 75, columns = 100;  // the run adds at most 38 kB to a map
    QVERIFY(writeFile(dir + "/Database.txt", dictionary()));
    QVERIFY(writeFile(dir + "/DicomData.txt", imageRecords(rows, columns)));
    QVERIFY(seedMaps(dir));
    const QByteArray fullMap = seedRow().repeated(12000);  // 60 kB of earlier rows
    QVERIFY(writeFile(dir + "/T2map.txt", fullMap));

    // Files may grow to 64 kB; with SIGXFSZ ignored, a write past that stops short.
    const Outcome o = run("bash", {"-c", "trap '' XFSZ && ulimit -f 64 && exec \"$0\" --directory \"$1\"",
                                   QStringLiteral(RELAXOGRAM_BINARY), dir});
    QVERIFY(o.finished);
    QCOMPARE(o.exitStatus, QProcess::NormalExit);
    QVERIFY2(o.exitCode == 2, o.err.constData());
    QVERIFY2(o.err.contains("map file " + dir.toUtf8() + "/T2map.txt was not written: File too large"),
             o.err.constData());
    QCOMPARE(readFile(dir + "/T2map.txt"), fullMap);
    for (const QString &map : mapNames())
        if (map != "T2map.txt")
            QVERIFY2(seedThenWholeRows(readFile(dir + "/" + map), rows, columns),
                     qPrintable(map));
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
    QVERIFY(writeFile(dir + "/Database.txt", slowDictionary(40000)));
    QVERIFY(writeFile(dir + "/DicomData.txt", imageRecords(100, 200)));
    QVERIFY(seedMaps(dir));

    // Equal entries defeat every shortcut of the search; on one worker thread
    // the run lasts seconds, long after the signal has arrived.
    QProcessEnvironment environment = consoleEnvironment();
    environment.insert("RELAXOGRAM_THREADS", "1");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(RELAXOGRAM_BINARY), {"--directory", dir});
    QVERIFY(process.waitForStarted());
    QByteArray out;
    QVERIFY2(waitForOutput(process, out, "T1 map making started.\n", 60000), out.constData());
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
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
    QVERIFY(writeFile(dir + "/Database.txt", dictionary()));
    QVERIFY(writeFile(dir + "/DicomData.txt", imageRecords(rows, columns)));
    QVERIFY(seedMaps(dir));
    const QByteArray pipePath = QFile::encodeName(dir + "/T1map.txt");
    QVERIFY(QFile::remove(dir + "/T1map.txt"));
    QCOMPARE(::mkfifo(pipePath.constData(), 0600), 0);
    const int reader = ::open(pipePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    QVERIFY(capacity > 0);

    QProcess process;
    process.setProcessEnvironment(consoleEnvironment());
    process.start(QStringLiteral(RELAXOGRAM_BINARY), {"--directory", dir});
    QVERIFY(process.waitForStarted());

    // A full pipe means the program is blocked inside the write of the map.
    QElapsedTimer clock;
    clock.start();
    int waiting = 0;
    while ((::ioctl(reader, FIONREAD, &waiting) != 0 || waiting < capacity)
           && clock.elapsed() < 60000)
        QTest::qWait(5);
    QCOMPARE(waiting, capacity);
    // Twice: a second request ends the process at once, unless the signals
    // are held back until the maps are written.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
        QTest::qWait(50);  // let it land while the writer is still blocked
    }

    QByteArray received;
    char buf[65536];
    clock.restart();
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
    QVERIFY(writeFile(dir + "/Database.txt", dictionary()));
    QVERIFY(seedMaps(dir));
    if (block.isEmpty()) {
        QVERIFY(writeFile(dir + "/DicomData.txt", pixelRecords()));
    } else {
        QFile file(dir + "/DicomData.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < 48; ++i)
            QCOMPARE(file.write(block), qint64(block.size()));
    }

    // 200 MB of address space: the program itself needs well under half.
    const Outcome o = run("bash", {"-c", "ulimit -v 204800 && exec \"$0\" --directory \"$1\"",
                                   QStringLiteral(RELAXOGRAM_BINARY), dir});
    QVERIFY(o.finished);
    QCOMPARE(o.exitStatus, QProcess::NormalExit);
    QVERIFY2(o.exitCode == exitCode, o.err.constData());
    if (!message.isEmpty())
        QVERIFY2(o.err.contains(message + dir.toUtf8() + "/DicomData.txt"), o.err.constData());
    for (const QString &name : mapNames())
        QCOMPARE(readFile(dir + "/" + name),
                 exitCode == 0 ? seedRow() + expectedRows(name) : seedRow());
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
