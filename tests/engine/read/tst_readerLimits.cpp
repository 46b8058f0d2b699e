// SPDX-License-Identifier: MPL-2.0
// The reader's memory through the console binary: endless input in constant
// memory until a signal ends the run, memory that does not grow with the
// worker threads, and a shortage named by the step that ran short.
#include "support/consoleFixture.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fstream>
#include <sys/types.h>

namespace {

// Resident memory of a process in kB, from /proc; -1 when it is gone.
long residentKb(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Pixel records of a rows x columns image, listed row by row, with samples
// of six decimals as scanners export them: about 110 bytes a pixel.
QByteArray imageRecords(int rows, int columns)
{
    QByteArray text;
    text.reserve(rows * columns * 112);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            for (int i = 0; i < 11; ++i)
                text += QByteArray::number(0.1 + 0.000137 * ((r * 7 + c * 3 + i) % 5000), 'f', 6) + ' ';
            text += QByteArray::number(r) + ' ' + QByteArray::number(c) + '\n';
        }
    return text;
}

}  // namespace

class TestReaderLimits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void endlessInputInConstantMemory_data();
    void endlessInputInConstantMemory();
    void threadsDoNotNeedMoreMemory_data();
    void threadsDoNotNeedMoreMemory();
    void shortageNamesTheStep();
};

void TestReaderLimits::endlessInputInConstantMemory_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// Database.txt is /dev/zero: one line that never ends, cut short by its first
// byte. Reading it must hold nothing of it, and a signal ends the run before
// any map is touched.
void TestReaderLimits::endlessInputInConstantMemory()
{
    QFETCH(int, signal);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    QVERIFY(writeFile(dir + "/DicomData.txt", pixelText(twoByTwo())));
    QVERIFY(QFile::link("/dev/zero", dir + "/Database.txt"));
    QVERIFY(seedMaps(dir));

    QProcess process;
    startProgram(process, QStringLiteral(RELAXOGRAM_BINARY), {"--directory", dir});
    QVERIFY(process.waitForStarted());
    QByteArray out;
    waitForOutput(process, out, "/Database.txt", 60000);
    QVERIFY2(out.contains("Reading file " + dir.toUtf8() + "/Database.txt"), out.constData());

    // Two and a half seconds of reading: the old reader grew by some hundred
    // megabytes a second here.
    QTest::qWait(500);
    const long first = residentKb(process.processId());
    long highest = first;
    for (int i = 0; i < 10; ++i) {
        QTest::qWait(250);
        highest = std::max(highest, residentKb(process.processId()));
    }
    QVERIFY2(first > 0 && process.state() == QProcess::Running, "the run ended on its own");
    QVERIFY2(highest - first < 8 * 1024,
             qPrintable(QString("resident memory grew from %1 kB to %2 kB").arg(first).arg(highest)));
    QVERIFY2(highest < 200 * 1024, qPrintable(QString("%1 kB resident").arg(highest)));

    signalProgram(process, signal);
    QVERIFY(process.waitForFinished(10000));
    // Ended by the signal itself, or by the run reporting it.
    QVERIFY2(process.exitStatus() == QProcess::CrashExit || process.exitCode() == 128 + signal,
             qPrintable(QString("exit code %1").arg(process.exitCode())));
    for (const QString &name : mapNames())
        QCOMPARE(readFile(dir + "/" + name), seedRow());
}

void TestReaderLimits::threadsDoNotNeedMoreMemory_data()
{
    QTest::addColumn<int>("limitKb");
    QTest::addColumn<int>("threads");
    QTest::newRow("300 MB, 15 threads") << 300000 << 15;
    QTest::newRow("200 MB, 15 threads") << 200000 << 15;
    QTest::newRow("200 MB, 1 thread") << 200000 << 1;
}

// A 512 x 512 image (28 MB of text) fits a limit of the address space with
// any number of threads: the workers take no allocator arena of their own
// and no stacks of the default size.
void TestReaderLimits::threadsDoNotNeedMoreMemory()
{
#ifdef RELAXOGRAM_SANITIZED
    QSKIP("AddressSanitizer reserves far more address space than the limit allows");
#endif
    QFETCH(int, limitKb);
    QFETCH(int, threads);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    const int side = 512;
    const QByteArray pixels = imageRecords(side, side);
    QVERIFY(pixels.size() > 20000000);
    QVERIFY(writeFile(dir + "/DicomData.txt", pixels));
    QVERIFY(writeFile(dir + "/Database.txt", dictionaryText(fourEntries())));

    const Outcome o = runProgram(
        "bash", {"-c", "ulimit -v \"$2\" && RELAXOGRAM_THREADS=\"$3\" exec \"$0\" --directory \"$1\"",
                 QStringLiteral(RELAXOGRAM_BINARY), dir, QString::number(limitKb), QString::number(threads)});
    QVERIFY(o.finished);
    QCOMPARE(o.exitStatus, QProcess::NormalExit);
    QVERIFY2(o.exitCode == 0, o.err.constData());
    QCOMPARE(readFile(dir + "/T1map.txt").count('\n'), side);
}

// 24 million numbers do not fit 200 MB: the message names the file, the
// step that ran short and about how much it asked for.
void TestReaderLimits::shortageNamesTheStep()
{
#ifdef RELAXOGRAM_SANITIZED
    QSKIP("AddressSanitizer reserves far more address space than the limit allows");
#endif
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    QVERIFY(writeFile(dir + "/DicomData.txt", QByteArray("1\n").repeated(48 << 19)));
    QVERIFY(writeFile(dir + "/Database.txt", dictionaryText(fourEntries())));
    QVERIFY(seedMaps(dir));

    const Outcome o = runProgram("bash", {"-c", "ulimit -v 204800 && exec \"$0\" --directory \"$1\"",
                                          QStringLiteral(RELAXOGRAM_BINARY), dir});
    QVERIFY(o.finished);
    QCOMPARE(o.exitStatus, QProcess::NormalExit);
    QCOMPARE(o.exitCode, 2);
    const QRegularExpression message(
        "Error: not enough memory to read " + QRegularExpression::escape(dir + "/DicomData.txt")
        + ": holding its numbers needed about (\\d+) MB more; none of its numbers were kept.\n");
    const QRegularExpressionMatch match = message.match(QString::fromUtf8(o.err));
    QVERIFY2(match.hasMatch(), o.err.constData());
    // 25 million doubles take 201 MB.
    const int megabytes = match.captured(1).toInt();
    QVERIFY2(megabytes >= 150 && megabytes <= 400, qPrintable(match.captured(0)));
    for (const QString &name : mapNames())
        QCOMPARE(readFile(dir + "/" + name), seedRow());
}

QTEST_GUILESS_MAIN(TestReaderLimits)
#include "tst_readerLimits.moc"
