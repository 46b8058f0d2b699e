// SPDX-License-Identifier: MPL-2.0
// The console program streams a dictionary that does not fit its memory
// budget: the same bytes as the in-memory run, and a dictionary several times
// the budget matched exactly under a limit of the address space.
#include "base/memoryBudget.h"
#include "run/searchChoice.h"
#include "support/consoleFixture.h"
#include "support/flowCases.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <random>
#include <string>

namespace {

// The large dictionaries take their time.
Outcome runWith(const QString &dir, const QString &memory, int limitKb = 0)
{
    return runConsole(dir, {{}, memory, {}, limitKb, 300000});
}

// entries of curves that differ in their decay and scale, with every 1000th
// entry repeated 400,000 entries later (ties far apart), and a 24 x 24 image
// on and between them.
void writeLargeCase(const QString &dir, std::size_t entries)
{
    std::string text;
    text.reserve(entries * 120);
    char buffer[64];
    for (std::size_t e = 0; e < entries; ++e) {
        const std::size_t shape = e % 1000 == 7 && e > 400000 ? e - 400000 : e;
        const double decay = double(shape % 997) / 997.0, scale = 0.5 + double(shape / 997) / 997.0;
        for (int i = 0; i < 11; ++i) {
            std::snprintf(buffer, sizeof buffer, "%.6g ", scale * std::exp(-decay * i));
            text += buffer;
        }
        std::snprintf(buffer, sizeof buffer, "%zu %zu 2 %d 1.5\n", 100 + e, 10 + e % 50, int(e % 11) - 5);
        text += buffer;
    }
    QVERIFY(writeFile(dir + "/Database.txt", QByteArray::fromStdString(text)));
    std::string pixels;
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c) {
            const std::size_t shape = std::size_t(r * 24 + c) * 1000 + 7;
            const double decay = double(shape % 997) / 997.0, scale = 0.5 + double(shape / 997) / 997.0;
            for (int i = 0; i < 11; ++i) {
                std::snprintf(buffer, sizeof buffer, "%.6g ",
                              scale * std::exp(-decay * i) + (c % 2 ? 1e-3 * i : 0.0));
                pixels += buffer;
            }
            pixels += std::to_string(r) + " " + std::to_string(c) + "\n";
        }
    QVERIFY(writeFile(dir + "/DicomData.txt", QByteArray::fromStdString(pixels)));
}

}  // namespace

class TestStreamedRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void memorySizes_data();
    void memorySizes();
    void theEstimateDecidesWhatStreams();
    void streamedProgramIsTheInMemoryProgram_data();
    void streamedProgramIsTheInMemoryProgram();
    void aDictionaryFourTimesTheBudgetUnderALimit_data();
    void aDictionaryFourTimesTheBudgetUnderALimit();
    void anInvalidBudgetIsNamedOnce();
    void anInterruptionStopsTheStreaming();
};

void TestStreamedRun::memorySizes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qulonglong>("bytes");  // 0: not a size
    QTest::newRow("plain bytes") << "1073741824" << (qulonglong(1) << 30);
    QTest::newRow("megabytes") << "512M" << (qulonglong(512) << 20);
    QTest::newRow("gigabytes, lower case, with B") << "2gb" << (qulonglong(2) << 30);
    QTest::newRow("kilobytes") << "64K" << (qulonglong(64) << 10);
    QTest::newRow("terabytes") << "1T" << (qulonglong(1) << 40);
    QTest::newRow("a B alone") << "4096B" << qulonglong(4096);
    QTest::newRow("zero") << "0" << qulonglong(0);
    QTest::newRow("a word") << "lots" << qulonglong(0);
    QTest::newRow("a negative size") << "-1G" << qulonglong(0);
    QTest::newRow("a fraction") << "1.5G" << qulonglong(0);
    QTest::newRow("an unknown unit") << "3X" << qulonglong(0);
    QTest::newRow("a blank inside") << "3 G" << qulonglong(0);
    QTest::newRow("beyond 64 bits") << "99999999999T" << qulonglong(0);
}

void TestStreamedRun::memorySizes()
{
    QFETCH(QString, text);
    QFETCH(qulonglong, bytes);
    const std::optional<std::size_t> size = parseMemorySize(text.toStdString());
    if (bytes == 0)
        QVERIFY(!size);
    else
        QCOMPARE(qulonglong(size.value_or(0)), bytes);
}

// 386 entries of some 290 bytes each in memory: about 112 kB.
void TestStreamedRun::theEstimateDecidesWhatStreams()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString path = root.path() + "/Database.txt";
    QVERIFY(writeFile(path, flowcases::twinsAndTies(300, 1)));
    QVERIFY(dictionaryFits(utf8(path), 200000));
    QVERIFY(!dictionaryFits(utf8(path), 60000));
    QVERIFY(dictionaryFits(utf8(root.path() + "/missing.txt"), 1));  // the run names the problem
    QVERIFY(dictionaryFits("/dev/zero", 1));                         // no byte ranges there
}

void TestStreamedRun::streamedProgramIsTheInMemoryProgram_data() { addFlowCaseRows(); }

// A budget of 4 kB streams every dictionary of more than a dozen entries in
// blocks of a few lines; the program prints and writes what it does with
// the dictionary in memory.
void TestStreamedRun::streamedProgramIsTheInMemoryProgram()
{
    QFETCH(int, index);
    const FlowCase c = flowCases()[std::size_t(index)];
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(writeFlowCase(root.path(), c));
    const Outcome inMemory = runWith(root.path(), "");
    const QList<QByteArray> expected = takeMaps(root.path());
    const Outcome streamed = runWith(root.path(), "4K");
    QVERIFY(streamed.finished);
    QCOMPARE(streamed.exitCode, inMemory.exitCode);
    QCOMPARE(streamed.err, inMemory.err);
    QCOMPARE(withoutRuntime(streamed.out), withoutRuntime(inMemory.out));
    QCOMPARE(takeMaps(root.path()), expected);
}

void TestStreamedRun::aDictionaryFourTimesTheBudgetUnderALimit_data()
{
    QTest::addColumn<QString>("memory");
    QTest::newRow("RELAXOGRAM_MEMORY=32M") << "32M";
    QTest::newRow("the default: half of what the limit leaves") << "";
}

// 480,000 entries need 139 MB in memory, over four times a budget of 32 MB.
// Under a 150 MB limit of the address space (the program itself takes some
// 60 to 80 MB of it) the in-memory run cannot hold them; the streamed run
// matches them exactly.
void TestStreamedRun::aDictionaryFourTimesTheBudgetUnderALimit()
{
#ifdef RELAXOGRAM_SANITIZED
    QSKIP("AddressSanitizer reserves far more address space than the limit allows");
#endif
    QFETCH(QString, memory);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    const std::size_t entries = 480000;
    QVERIFY(entries * 290 > 4 * (std::size_t(32) << 20));
    writeLargeCase(dir, entries);
    const int limitKb = 150000;

    const Outcome reference = runWith(dir, "");
    QCOMPARE(reference.exitCode, 0);
    const QList<QByteArray> expected = takeMaps(dir);
    QCOMPARE(expected[0].count('\n'), 24);

    const Outcome held = runWith(dir, "100G", limitKb);
    QVERIFY2(held.exitCode == 2 && held.err.contains("not enough memory"), held.err.constData());
    takeMaps(dir);

    const Outcome streamed = runWith(dir, memory, limitKb);
    QVERIFY2(streamed.exitCode == 0, streamed.err.constData());
    QCOMPARE(streamed.err, reference.err);
    QCOMPARE(withoutRuntime(streamed.out), withoutRuntime(reference.out));
    QCOMPARE(takeMaps(dir), expected);
}

void TestStreamedRun::anInvalidBudgetIsNamedOnce()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(writeFlowCase(root.path(), flowCases()[1]));
    const Outcome o = runWith(root.path(), "1.5G");
    QCOMPARE(o.exitCode, 0);
    QCOMPARE(o.err.count("RELAXOGRAM_MEMORY"), 1);
    QVERIFY2(o.err.contains("Warning: RELAXOGRAM_MEMORY=\"1.5G\" is not a size such as 512M, 2G or "
                            "a number of bytes; using the default of "),
             o.err.constData());
    QVERIFY(o.err.contains(", half of the memory available.\n"));
}

// SIGINT while a large dictionary streams in small blocks: the run stops
// reading and matching, ends with 128 + 2, and every map is as it was.
void TestStreamedRun::anInterruptionStopsTheStreaming()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    writeLargeCase(dir, 480000);
    QVERIFY(seedMaps(dir));
    QProcess process;
    QProcessEnvironment env = programEnvironment();
    env.insert("RELAXOGRAM_MEMORY", "64K");  // blocks of about 100 entries: more than a second
    startProgram(process, QStringLiteral(RELAXOGRAM_BINARY), {"--directory", dir}, env);
    QVERIFY(process.waitForStarted());
    // Until the dictionary is being read.
    QByteArray out;
    QVERIFY2(waitForOutput(process, out, "Database.txt", 20000), out.constData());
    QTest::qWait(200);
    QCOMPARE(process.state(), QProcess::Running);
    signalProgram(process, SIGINT);
    QVERIFY(process.waitForFinished(20000));
    // The run takes the signal from before it reads the dictionary.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.contains("stopped after line") && err.contains(": interrupted\n")
                 && err.contains("interrupted by SIGINT while matching"),
             err.constData());
    for (const QString &name : mapNames())
        QCOMPARE(readFile(dir + "/" + name), seedRow());
}

QTEST_GUILESS_MAIN(TestStreamedRun)
#include "tst_streamedRun.moc"
