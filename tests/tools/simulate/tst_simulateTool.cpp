// SPDX-License-Identifier: MPL-2.0
// relaxogram-simulate as a user runs it.

#include "base/workerThreads.h"
#include "read/numberFileReader.h"
#include "simulate/pairSignals.h"
#include "simulate/sequenceFile.h"
#include "support/programRun.h"
#include "support/testFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What the tool printed, as text.
struct Run {
    // Starts at -1, a value none of the tests expects, so a Run that was not filled in fails the
    // status checks.
    int status = -1;
    QString out, err;
};

// Runs the built program as a child process and keeps its two streams apart, because the tests
// look for results on standard output and for warnings and refusals on standard error. The default
// environment is an argument expression, so it is made anew at each call.
Run simulate(const QStringList &arguments, int timeoutMs = 60000,
             const QProcessEnvironment &environment = programEnvironment())
{
    const Outcome o = runProgram(SIMULATE_BINARY, arguments, timeoutMs, environment);
    // The braces fill Run by position: status, out and err must keep the order in which the struct
    // declares them.
    return {o.status(), QString::fromUtf8(o.out), QString::fromUtf8(o.err)};
}

// The tests count on the size of this grid: 16 T1/T2 pairs times the off-resonances -5, 0 and 5
// make 48 entries, and three B1 values make 144. Whoever changes a range here must change those
// numbers in the tests of the dictionary and of B1.
const QStringList kSmallGrid = {"--t1", "100:1000:x2", "--t2", "10:100:x2", "--rozptyl", "0",
                                "--offresonance", "-5:5:5", "--m0", "1"};

}  // namespace

// Qt Test calls a slot once for each row that the slot of the same name ending in _data has set
// up. The slots share no state: each one that has the tool write files gives it a temporary
// directory of its own, so they can run alone or in another order.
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
    void cramerRaoBoundsWithB1FreeFollowTheKnownOnes();
    void symmetricSequenceIsSaidOnceAndGetsAHalfGrid_data();
    void symmetricSequenceIsSaidOnceAndGetsAHalfGrid();
    void b1DictionaryAndPhantomFieldAreWrittenAndSaid();
};

// A text that is missing from the help is itself the failure message, so the log names the default
// that went astray.
void TestSimulateTool::helpShowsEveryDefault()
{
    const Run run = simulate({"--help"});
    QCOMPARE(run.status, 0);
    // The entry for TR contains the line break and the indentation of the second line, so it also
    // pins how the help wraps and aligns its text. A change to the width of the option column
    // fails here.
    for (const char *text : {"--phantom", "--offresonance", "--sequence", "--crlb", "TR in ms of the phase-cycled bSSFP.\n"
                             "                            Default 5.",
                             "Default 15.", "Default 100.", "Default 1.", "Default 0", "Default 0.85:1.05:0.05",
                             "Default: the current one"})
        QVERIFY2(run.out.contains(text), text);
}

// Each reason is a fragment looked for inside the error output, so a row may give just the start
// of a longer message.
void TestSimulateTool::badCommandLinesAreRefusedWithAReason_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    QTest::newRow("an unknown option") << QStringList{"--colour"} << "Unknown option 'colour'";
    QTest::newRow("a range that is not one") << QStringList{"--t1", "1:x"} << "--t1: \"1:x\"";
    // The one pair these values make is T1 10 with T2 20, which breaks T2 < T1 and leaves the
    // dictionary without an entry.
    QTest::newRow("no pair with T2 below T1") << QStringList{"--t1", "10", "--t2", "20"} << "T2 < T1";
    QTest::newRow("a flip angle of 200 degrees") << QStringList{"--flip", "200"} << "--flip";
    QTest::newRow("a phantom of 2 pixels") << QStringList{"--phantom", "2"} << "--phantom";
    // --snr, --seed and --b1-field have no effect without a phantom, so the rows that give them a
    // bad value also ask for a small one.
    QTest::newRow("a negative SNR") << QStringList{"--phantom", "8", "--snr", "-1"} << "--snr";
    QTest::newRow("a stray argument") << QStringList{"extra"} << "unexpected argument \"extra\"";
    QTest::newRow("M0 of 0") << QStringList{"--m0", "0"} << "--m0: every M0 must be positive";
    QTest::newRow("M0 of -1") << QStringList{"--m0", "-1"} << "--m0: every M0 must be positive";
    // The range stands for 0, 0.5 and 1: a single value that is not positive is enough to refuse
    // the whole of it.
    QTest::newRow("M0 from 0") << QStringList{"--m0", "0:1:0.5"} << "--m0: every M0 must be positive";
    // The upper limit in the message is 2^64 - 1, the largest unsigned 64-bit number.
    QTest::newRow("a negative seed") << QStringList{"--phantom", "8", "--seed", "-1"}
                                     << "--seed: \"-1\" is not a seed; give a whole number from 0 to 18446744073709551615";
    QTest::newRow("no sequence file") << QStringList{"--sequence", "/nonexistent/hybrid.json"}
                                      << "--sequence: cannot read /nonexistent/hybrid.json";
    // A file that exists and can be read but is no JSON, so the refusal has to come from parsing
    // it and not from opening it as in the row before.
    QTest::newRow("a faulty sequence file") << QStringList{"--sequence", SEQUENCE_DIR "/../../tests/CMakeLists.txt"}
                                            << "CMakeLists.txt: not valid JSON";
    // 100:200:50 stands for three values, 100, 150 and 200, while the bounds are computed for one
    // tissue.
    QTest::newRow("a range for --crlb") << QStringList{"--crlb", "--t1", "100:200:50"}
                                        << "--t1: --crlb takes one tissue, so a single value";
    QTest::newRow("no noise for --crlb") << QStringList{"--crlb", "--snr", "0"} << "--snr: --crlb needs a positive SNR";
    QTest::newRow("a B1 of 0") << QStringList{"--b1", "0:1:0.5"}
                               << "--b1: every B1 must lie above 0 and at most 3";
    // B1 is a factor and not a percentage: 70:130:5 lies far above the limit of 3, and divided by
    // 100, as the message advises, it would be 0.7:1.3:0.05.
    QTest::newRow("B1 in percent")
        << QStringList{"--b1", "70:130:5"}
        << "--b1: every B1 must lie above 0 and at most 3: it scales the flip angles, 1 "
           "nominal (a map in percent: divide by 100)";
    QTest::newRow("a B1 range for --crlb")
        << QStringList{"--crlb", "--b1", "0.9:1.1:0.1"} << "--b1: --crlb takes one tissue, so a single value";
    // A B1 field is given as LOW:HIGH or as one value, unlike the START:END:STEP of the
    // dictionary's ranges, so three parts are refused too.
    QTest::newRow("a B1 field that is no range") << QStringList{"--phantom", "8", "--b1-field", "0.8:x"}
                                                 << "--b1-field: \"0.8:x\" is neither LOW:HIGH nor one value";
    QTest::newRow("a B1 field of three parts")
        << QStringList{"--phantom", "8", "--b1-field", "0.8:1:1.2"}
        << "--b1-field: \"0.8:1:1.2\" is neither LOW:HIGH nor one value";
    QTest::newRow("a B1 field backwards") << QStringList{"--phantom", "8", "--b1-field", "1.2:0.8"}
                                          << "--b1-field: \"1.2:0.8\" ends below its start";
    QTest::newRow("a B1 field in percent") << QStringList{"--phantom", "8", "--b1-field", "80:120"}
                                           << "--b1-field: every B1 must lie above 0 and at most 3";
}

void TestSimulateTool::badCommandLinesAreRefusedWithAReason()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // The output directory is named in each run, so that the check for Database.txt below looks
    // where the tool would have written it.
    const Run run = simulate(QStringList{"--output", dir.path()} + arguments);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    QVERIFY(!QFile::exists(dir.filePath("Database.txt")));
}

// The warnings stand here without the program's name, which the test puts in front of them.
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
    QTest::newRow("--b1-field without a phantom")
        << QStringList{"--b1-field", "0.8:1.2"} << "--b1-field has no effect without --phantom";
    QTest::newRow("--free-b1 without --crlb")
        << QStringList{"--free-b1"} << "--free-b1 has no effect without --crlb";
}

// An option without effect is a warning and no refusal: the run must still end with status 0 and
// write its dictionary.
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
    // A second directory and the same grid without the option under test show that the warning
    // comes from that option and not from the grid.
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
    // The variable asks for 1 thread, which would need no cap, so a message that names 100000
    // shows that the option wins over it.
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
    // Starts from the environment of the test itself but drops RELAXOGRAM_THREADS, since a value
    // set outside would otherwise decide the rows that leave it unset.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("RELAXOGRAM_THREADS");
    // Null and empty differ here: a null array leaves the variable unset, while an empty one would
    // set it to an empty text.
    if (!variable.isNull())
        environment.insert("RELAXOGRAM_THREADS", QString::fromUtf8(variable));
    QTemporaryDir dir;
    const Run run = simulate(QStringList{"--output", dir.path(), "--phantom", "8"} + option + kSmallGrid, 60000,
                             environment);
    QCOMPARE(run.status, 0);
    // Asked at run time so that the expected line fits the machine. With 8 cores the first row
    // expects "--threads 100000: using the 8 cores available", and with one core the word is
    // singular.
    const unsigned cores = availableCpus();
    const QString line = "relaxogram-simulate: " + said + ": using the " + QString::number(cores) +
                         (cores == 1 ? " core" : " cores") + " available\n";
    // A count of exactly 1 fails both when the line is missing and when it is repeated.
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
    // Each entry is one line that ends with a line break, so counting the breaks counts the
    // entries.
    QVERIFY(database.open(QIODevice::ReadOnly));
    // T1 100, 200, 400, 800 and T2 10, 20, 40, 80: all 16 pairs have T2 < T1; 3 off-resonances each.
    QCOMPARE(database.readAll().count('\n'), 48);
    // Beside the image in DicomData.txt, a phantom run leaves the true maps under truth/.
    for (const char *file : {"DicomData.txt", "truth/T1map.txt", "truth/T2map.txt", "truth/rozptyl.txt",
                             "truth/OffresonanceMapa.txt", "truth/M0mapa.txt", "truth/tubes.txt"})
        QVERIFY2(QFile::exists(dir.filePath(file)), file);
}

// Compares the dictionary the program wrote with curves computed in the test from the same
// sequence file and tissue, so the command line, the sequence reader and the number format are
// checked together.
void TestSimulateTool::sequenceFileSetsTheDictionarysSamples()
{
    QTemporaryDir dir;
    const Run run = simulate({"--output", dir.path(), "--sequence", SEQUENCE_DIR "/hybrid.json", "--t1", "1930",
                              "--t2", "395", "--rozptyl", "4", "--offresonance", "-6:6:6", "--m0", "0.93"});
    QCOMPARE(run.status, 0);
    NumberSequence numbers;
    QVERIFY(readNumberFile(dir.filePath("Database.txt").toStdString(), numbers).complete);
    // Three off-resonances, -6, 0 and 6, of 16 numbers each. The file is read as one flat list, in
    // which entry e starts at index 16 * e.
    QCOMPARE(numbers.size(), std::size_t(3 * 16));
    Acquisition hybrid;
    std::string error;
    QVERIFY(readSequenceFile(SEQUENCE_DIR "/hybrid.json", hybrid, error));
    for (std::size_t e = 0; e < 3; ++e) {
        const double *entry = &numbers[e * 16];
        // The fields follow the order of the options above: T1, T2, rozptyl, off-resonance, M0.
        // For e = 0, 1, 2 the off-resonance comes to -6, 0 and 6.
        const Curve expected = acquisitionCurve(hybrid, Tissue{1930, 395, 4, -6.0 + 6.0 * double(e), 0.93});
        // Index 14 of an entry holds its off-resonance. QCOMPARE compares doubles relative to
        // their size, so the 0 of the middle entry must be read back as exactly 0.
        QCOMPARE(entry[14], -6.0 + 6.0 * double(e));
        // The tolerance is a few units in the last place of a double, so the text must keep nearly
        // full precision. It scales with the expected sample and therefore presumes samples that
        // are not negative.
        for (std::size_t i = 0; i < kPhaseCycles; ++i)
            QVERIFY(std::fabs(entry[i] - expected[i]) <= 1e-15 * expected[i]);
    }
    // The spoiled samples come first and do not move with off-resonance; the
    // balanced ones do.
    QCOMPARE(numbers[0], numbers[32]);
    // Index 36 is 2 * 16 + 4: the fifth sample at -6 against the same sample at +6. That they
    // differ means this sequence tells the sign of the off-resonance.
    QVERIFY(std::fabs(numbers[4] - numbers[36]) > 1e-3);
}

// The same tissue is given to the default phase-cycled acquisition, whose samples leave T1
// undetermined, and to the hybrid sequence, which must bound each parameter.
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
    // One digit before the point keeps the relative bound of T1 below 10 %: 2.6% would match and
    // 12.6% would not.
    QVERIFY2(hybrid.out.contains(QRegularExpression("T1 \\(ms\\) +1930 +[0-9.]+ +[0-9]\\.[0-9]+%")), qPrintable(hybrid.out));
}

void TestSimulateTool::cramerRaoBoundsWithB1FreeFollowTheKnownOnes()
{
    // The remaining tissue parameters are left at their defaults, which the last check of this
    // test spells out.
    const QStringList tissue = {"--crlb", "--sequence", SEQUENCE_DIR "/hybrid.json", "--t1", "1930",
                                "--t2",   "395"};
    const Run known = simulate(tissue);
    const Run free = simulate(tissue + QStringList{"--free-b1"});
    QCOMPARE(known.status, 0);
    QCOMPARE(free.status, 0);
    // The known bounds come first as they were, then the six with B1 free.
    QVERIFY2(free.out.startsWith(known.out + "\nCramer-Rao bounds at noise sigma"), qPrintable(free.out));
    // The SNR of 100 is a default as well, since no --snr is given.
    QVERIFY2(free.out.contains("(SNR 100 of the mean sample), B1 a free parameter too\n"),
             qPrintable(free.out));
    // The line breaks at both ends make the pattern cover a whole line. The value is 1, the
    // nominal B1, because the run sets no --b1.
    QVERIFY2(free.out.contains(QRegularExpression("\nB1 +1 +[0-9.]+ +[0-9.]+%\n")), qPrintable(free.out));
    QVERIFY2(!known.out.contains("B1"), qPrintable(known.out));
    // A B1 of its own is the tissue's, and said.
    const Run atB1 = simulate(tissue + QStringList{"--b1", "0.9"});
    QCOMPARE(atB1.status, 0);
    // 4 Hz, 10 Hz and M0 1 were not given on the command line: a changed default for one of them
    // fails here.
    QVERIFY2(atB1.out.startsWith(
                 "Tissue T1 1930 ms, T2 395 ms, rozptyl 4 Hz, off-resonance 10 Hz, M0 1, B1 0.9; "),
             qPrintable(atB1.out));
}

void TestSimulateTool::symmetricSequenceIsSaidOnceAndGetsAHalfGrid_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");          // after the common part of the message
    QTest::addColumn<QString>("offresonance");  // the values of the dictionary, or empty for --crlb
    // 0:28:4 includes its end, which gives the eight values listed.
    QTest::newRow("the default grid")
        << QStringList{} << "; the default off-resonance grid covers f >= 0 (0:28:4) and the map holds |f|"
        << "0 4 8 12 16 20 24 28";
    // A grid the user gives is kept as it is, both signs included, and the message ends
    // differently.
    QTest::newRow("a grid of both signs")
        << QStringList{"--offresonance", "-5:5:5"} << "; the entries at -f have the samples of those at +f"
        << "-5 0 5";
    // With --crlb the message stops after its common part, and the empty list of values tells the
    // test that there is no dictionary to read.
    QTest::newRow("the bounds") << QStringList{"--crlb"} << ""
                                << "";
}

void TestSimulateTool::symmetricSequenceIsSaidOnceAndGetsAHalfGrid()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QFETCH(QString, offresonance);
    QTemporaryDir dir;
    const bool bounds = arguments.contains("--crlb");
    // One value for each of the other parameters, so the dictionary has one entry per
    // off-resonance and the list of values below is free of repeats.
    const QStringList tissues = bounds ? QStringList{} : QStringList{"--t1",      "800", "--t2", "80",
                                                                     "--rozptyl", "0",   "--m0", "1"};
    // Takes the directory as an argument because the test runs the tool twice, into two
    // directories. The bounds are printed and need none.
    const auto into = [&](const QTemporaryDir &d) {
        return bounds ? QStringList{} : QStringList{"--output", d.path()};
    };
    const Run run = simulate(QStringList{"--sequence", SEQUENCE_DIR "/ir-bssfp.json"} + into(dir) + tissues
                             + arguments);
    QCOMPARE(run.status, 0);
    const QString message =
        "relaxogram-simulate: the samples of this acquisition are the same at off-resonance f "
        "and -f: its maps cannot tell the sign of the off-resonance"
        + said + "\n";
    // Counts the program's name and not the message, so a second warning of another kind fails as
    // well.
    QCOMPARE(run.err.count("relaxogram-simulate: "), 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    if (offresonance.isEmpty())
        return;
    NumberSequence numbers;
    QVERIFY(readNumberFile(dir.filePath("Database.txt").toStdString(), numbers).complete);
    QStringList values;
    // Collects index 14 of each entry in the order of the file, so the comparison also checks that
    // the off-resonances ascend.
    for (std::size_t e = 0; e * 16 < numbers.size(); ++e)
        values << QString::number(numbers[e * 16 + 14]);
    QCOMPARE(values.join(' '), offresonance);
    const QByteArray info = readFile(dir.filePath("DatabaseInfo.txt"));
    // The line break in front ties each text to the start of a line. The sequence is noted by its
    // file name without the directory, and no b1 line may appear because no --b1 was given.
    QVERIFY2(info.contains("\noffresonance-sign undetermined\n")
                 && info.contains("\nsequence ir-bssfp.json\n") && !info.contains("b1 "),
             info.constData());
    // The hybrid tells the sign: nothing said, the whole default grid, no description.
    QTemporaryDir hybrid;
    const Run told = simulate(QStringList{"--sequence", SEQUENCE_DIR "/hybrid.json"} + into(hybrid) + tissues
                              + arguments);
    QCOMPARE(told.status, 0);
    // A null QString equals an empty one, so this asks for nothing at all on standard error.
    QCOMPARE(told.err, QString());
    QVERIFY(QFile::exists(hybrid.filePath("Database.txt")));
    QVERIFY(!QFile::exists(hybrid.filePath("DatabaseInfo.txt")));
}

void TestSimulateTool::b1DictionaryAndPhantomFieldAreWrittenAndSaid()
{
    QTemporaryDir dir;
    const Run run = simulate(QStringList{"--output", dir.path(), "--sequence", SEQUENCE_DIR "/hybrid.json",
                                         "--b1", "0.9:1.1:0.1", "--phantom", "8", "--b1-field", "0.8:1.2"}
                             + kSmallGrid);
    QCOMPARE(run.status, 0);
    // 16 pairs times 3 off-resonances times 3 B1 values make 144.
    QVERIFY2(run.out.contains("Simulating 144 dictionary entries (16 T1/T2 pairs at 3 B1 values) on "),
             qPrintable(run.out));
    QVERIFY2(run.out.contains("Wrote " + dir.path() + "/Database.txt and " + dir.path()
                              + "/DatabaseInfo.txt (3 B1 values from 0.9 to 1.1)\n"),
             qPrintable(run.out));
    QVERIFY2(run.out.contains("with its B1 field (0.8 to 1.2) in " + dir.path() + "/B1map.txt"),
             qPrintable(run.out));
    const QByteArray info = readFile(dir.filePath("DatabaseInfo.txt"));
    // Each line gives a B1 value, the index of its first entry and its number of entries: the 48
    // entries of the small grid are repeated per B1, so the blocks start at 0, 48 and 96.
    QVERIFY2(info.contains("\nb1 0.9 0 48\nb1 1 48 48\nb1 1.1 96 48\n"), info.constData());
    NumberSequence b1;
    QVERIFY(readNumberFile(dir.filePath("B1map.txt").toStdString(), b1).complete);
    // One value for each pixel of the 8 x 8 phantom.
    QCOMPARE(b1.size(), std::size_t(64));
    QVERIFY(QFile::exists(dir.filePath("truth/B1map.txt")));
    // The dictionary's B1 values are not the phantom's.
    QTemporaryDir phantomOnly;
    const Run only = simulate({"--output", phantomOnly.path(), "--phantom", "8", "--no-dictionary", "--b1", "0.9"});
    QCOMPARE(only.status, 0);
    // Compares the whole of standard error, so any further line fails too.
    QCOMPARE(only.err, QString("relaxogram-simulate: --b1 has no effect with --no-dictionary (the phantom's B1 is "
                               "--b1-field's)\n"));
    QVERIFY(!QFile::exists(phantomOnly.filePath("B1map.txt")));
}

// The guiless main creates a QCoreApplication, so the tests need no display. The class with
// Q_OBJECT is defined in a .cpp, which is why moc's output is included after it.
QTEST_GUILESS_MAIN(TestSimulateTool)
#include "tst_simulateTool.moc"
