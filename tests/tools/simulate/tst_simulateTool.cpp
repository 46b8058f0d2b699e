// relaxogram-simulate as a user runs it.

#include "base/workerThreads.h"
#include "read/numberFileReader.h"
#include "simulate/pairSignals.h"
#include "simulate/sequenceFile.h"
#include "support/programRun.h"
#include "support/testFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What the tool printed, as text.
struct Run {
    int status = -1;
    QString out, err;
};

Run simulate(const QStringList &arguments, int timeoutMs = 60000,
             const QProcessEnvironment &environment = programEnvironment())
{
    const Outcome o = runProgram(SIMULATE_BINARY, arguments, timeoutMs, environment);
    return {o.status(), QString::fromUtf8(o.out), QString::fromUtf8(o.err)};
}

const QStringList kSmallGrid = {"--t1", "100:1000:x2", "--t2", "10:100:x2", "--rozptyl", "0",
                                "--offresonance", "-5:5:5", "--m0", "1"};

}  // namespace

class TestSimulateTool : public QObject {
    Q_OBJECT

private slots:
    void helpShowsEveryDefault();
    void badCommandLinesAreRefusedWithAReason_data();
    void badCommandLinesAreRefusedWithAReason();
    void optionsWithoutEffectAreNamed_data();
    void optionsWithoutEffectAreNamed();
    void threadsBeyondTheCoresAreCapped_data();
    void threadsBeyondTheCoresAreCapped();
    void writesDictionaryPhantomAndTruth();
    void sequenceFileSetsTheDictionarysSamples();
    void cramerRaoBoundsTellTheSequencesApart();
};

void TestSimulateTool::helpShowsEveryDefault()
{
    const Run run = simulate({"--help"});
    QCOMPARE(run.status, 0);
    for (const char *text : {"--phantom", "--offresonance", "--sequence", "--crlb", "TR in ms of the phase-cycled bSSFP.\n"
                             "                            Default 5.",
                             "Default 15.", "Default 100.", "Default 1.", "Default 0", "Default 0.85:1.05:0.05",
                             "Default: the current one"})
        QVERIFY2(run.out.contains(text), text);
}

void TestSimulateTool::badCommandLinesAreRefusedWithAReason_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    QTest::newRow("an unknown option") << QStringList{"--colour"} << "Unknown option 'colour'";
    QTest::newRow("a range that is not one") << QStringList{"--t1", "1:x"} << "--t1: \"1:x\"";
    QTest::newRow("no pair with T2 below T1") << QStringList{"--t1", "10", "--t2", "20"} << "T2 < T1";
    QTest::newRow("a flip angle of 200 degrees") << QStringList{"--flip", "200"} << "--flip";
    QTest::newRow("a phantom of 2 pixels") << QStringList{"--phantom", "2"} << "--phantom";
    QTest::newRow("a negative SNR") << QStringList{"--phantom", "8", "--snr", "-1"} << "--snr";
    QTest::newRow("a stray argument") << QStringList{"extra"} << "unexpected argument \"extra\"";
    QTest::newRow("M0 of 0") << QStringList{"--m0", "0"} << "--m0: every M0 must be positive";
    QTest::newRow("M0 of -1") << QStringList{"--m0", "-1"} << "--m0: every M0 must be positive";
    QTest::newRow("M0 from 0") << QStringList{"--m0", "0:1:0.5"} << "--m0: every M0 must be positive";
    QTest::newRow("a negative seed") << QStringList{"--phantom", "8", "--seed", "-1"}
                                     << "--seed: \"-1\" is not a seed; give a whole number from 0 to 18446744073709551615";
    QTest::newRow("no sequence file") << QStringList{"--sequence", "/nonexistent/hybrid.json"}
                                      << "--sequence: cannot read /nonexistent/hybrid.json";
    QTest::newRow("a faulty sequence file") << QStringList{"--sequence", SEQUENCE_DIR "/../../tests/CMakeLists.txt"}
                                            << "CMakeLists.txt: not valid JSON";
    QTest::newRow("a range for --crlb") << QStringList{"--crlb", "--t1", "100:200:50"}
                                        << "--t1: --crlb takes one tissue, so a single value";
    QTest::newRow("no noise for --crlb") << QStringList{"--crlb", "--snr", "0"} << "--snr: --crlb needs a positive SNR";
}

void TestSimulateTool::badCommandLinesAreRefusedWithAReason()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const Run run = simulate(QStringList{"--output", dir.path()} + arguments);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    QVERIFY(!QFile::exists(dir.filePath("Database.txt")));
}

void TestSimulateTool::optionsWithoutEffectAreNamed_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("warning");
    QTest::newRow("--snr without a phantom") << QStringList{"--snr", "30"} << "--snr has no effect without --phantom";
    QTest::newRow("--seed without a phantom") << QStringList{"--seed", "4"} << "--seed has no effect without --phantom";
    QTest::newRow("--tr with a sequence") << QStringList{"--sequence", SEQUENCE_DIR "/hybrid.json", "--tr", "6"}
                                          << "--tr has no effect with --sequence";
    QTest::newRow("--flip with a sequence") << QStringList{"--sequence", SEQUENCE_DIR "/hybrid.json", "--flip", "6"}
                                            << "--flip has no effect with --sequence";
}

void TestSimulateTool::optionsWithoutEffectAreNamed()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    const Run run = simulate(QStringList{"--output", dir.path()} + kSmallGrid + arguments);
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.contains("relaxogram-simulate: " + warning), qPrintable(run.err));
    QVERIFY(QFile::exists(dir.filePath("Database.txt")));
    // Without the option there is no such line.
    QTemporaryDir plain;
    const Run quiet = simulate(QStringList{"--output", plain.path()} + kSmallGrid);
    QVERIFY2(!quiet.err.contains("no effect"), qPrintable(quiet.err));
}

void TestSimulateTool::threadsBeyondTheCoresAreCapped_data()
{
    QTest::addColumn<QStringList>("option");
    QTest::addColumn<QByteArray>("variable");  // RELAXOGRAM_THREADS; null for none
    QTest::addColumn<QString>("said");
    QTest::newRow("--threads") << QStringList{"--threads", "100000"} << QByteArray() << "--threads 100000";
    QTest::newRow("RELAXOGRAM_THREADS") << QStringList() << QByteArray("5000") << "RELAXOGRAM_THREADS=5000";
    QTest::newRow("--threads before the variable")
        << QStringList{"--threads", "100000"} << QByteArray("1") << "--threads 100000";
}

void TestSimulateTool::threadsBeyondTheCoresAreCapped()
{
    // Said once, in the tool's words: the thread policy's own warning about
    // threads taking turns would not be true here.
    QFETCH(QStringList, option);
    QFETCH(QByteArray, variable);
    QFETCH(QString, said);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("RELAXOGRAM_THREADS");
    if (!variable.isNull())
        environment.insert("RELAXOGRAM_THREADS", QString::fromUtf8(variable));
    QTemporaryDir dir;
    const Run run = simulate(QStringList{"--output", dir.path(), "--phantom", "8"} + option + kSmallGrid, 60000,
                             environment);
    QCOMPARE(run.status, 0);
    const unsigned cores = availableCpus();
    const QString line = "relaxogram-simulate: " + said + ": using the " + QString::number(cores) +
                         (cores == 1 ? " core" : " cores") + " available\n";
    QCOMPARE(run.err.count(line), 1);
    QVERIFY2(!run.err.contains("asks for more threads"), qPrintable(run.err));
    QVERIFY2(run.out.contains("on " + QString::number(cores) + " threads"), qPrintable(run.out));
    QVERIFY(QFile::exists(dir.filePath("DicomData.txt")));
}

void TestSimulateTool::writesDictionaryPhantomAndTruth()
{
    QTemporaryDir dir;
    const Run run = simulate(QStringList{"--output", dir.path(), "--phantom", "8", "--threads", "2"} + kSmallGrid);
    QCOMPARE(run.status, 0);
    QFile database(dir.filePath("Database.txt"));
    QVERIFY(database.open(QIODevice::ReadOnly));
    // T1 100, 200, 400, 800 and T2 10, 20, 40, 80: all 16 pairs have T2 < T1; 3 off-resonances each.
    QCOMPARE(database.readAll().count('\n'), 48);
    for (const char *file : {"DicomData.txt", "truth/T1map.txt", "truth/T2map.txt", "truth/rozptyl.txt",
                             "truth/OffresonanceMapa.txt", "truth/M0mapa.txt", "truth/tubes.txt"})
        QVERIFY2(QFile::exists(dir.filePath(file)), file);
}

void TestSimulateTool::sequenceFileSetsTheDictionarysSamples()
{
    QTemporaryDir dir;
    const Run run = simulate({"--output", dir.path(), "--sequence", SEQUENCE_DIR "/hybrid.json", "--t1", "1930",
                              "--t2", "395", "--rozptyl", "4", "--offresonance", "-6:6:6", "--m0", "0.93"});
    QCOMPARE(run.status, 0);
    NumberSequence numbers;
    QVERIFY(readNumberFile(dir.filePath("Database.txt").toStdString(), numbers).complete);
    QCOMPARE(numbers.size(), std::size_t(3 * 16));
    Acquisition hybrid;
    std::string error;
    QVERIFY(readSequenceFile(SEQUENCE_DIR "/hybrid.json", hybrid, error));
    for (std::size_t e = 0; e < 3; ++e) {
        const double *entry = &numbers[e * 16];
        const Curve expected = acquisitionCurve(hybrid, Tissue{1930, 395, 4, -6.0 + 6.0 * double(e), 0.93});
        QCOMPARE(entry[14], -6.0 + 6.0 * double(e));
        for (std::size_t i = 0; i < kPhaseCycles; ++i)
            QVERIFY(std::fabs(entry[i] - expected[i]) <= 1e-15 * expected[i]);
    }
    // The spoiled samples come first and do not move with off-resonance; the
    // balanced ones do.
    QCOMPARE(numbers[0], numbers[32]);
    QVERIFY(std::fabs(numbers[4] - numbers[36]) > 1e-3);
}

void TestSimulateTool::cramerRaoBoundsTellTheSequencesApart()
{
    const QStringList tissue = {"--crlb", "--t1", "1930", "--t2", "395", "--rozptyl", "4", "--offresonance", "6",
                                "--m0", "0.93"};
    const Run cycles = simulate(tissue);
    QCOMPARE(cycles.status, 0);
    QVERIFY2(cycles.out.contains("T1 (ms)                   1930   unbounded"), qPrintable(cycles.out));
    QVERIFY2(cycles.out.contains("The samples do not change along"), qPrintable(cycles.out));
    const Run hybrid = simulate(QStringList{"--sequence", SEQUENCE_DIR "/hybrid.json"} + tissue);
    QCOMPARE(hybrid.status, 0);
    QVERIFY2(!hybrid.out.contains("unbounded"), qPrintable(hybrid.out));
    QVERIFY2(hybrid.out.contains(QRegularExpression("T1 \\(ms\\) +1930 +[0-9.]+ +[0-9]\\.[0-9]+%")), qPrintable(hybrid.out));
}

QTEST_GUILESS_MAIN(TestSimulateTool)
#include "tst_simulateTool.moc"
