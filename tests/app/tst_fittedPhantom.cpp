// SPDX-License-Identifier: MPL-2.0
// The simulator's dictionary for the match with M0 fitted and its shaded
// phantom, as a user runs them, and what they are for: on the demo's tubes
// with M0 shaded from a tenth to ten times, and at M0 0.5 and 1.3 off the
// grid, the fitted match recovers T1 and T2 as on the unshaded phantom, while
// the exact match says which share of the pixels the dictionary does not
// describe. And in a B1 field, with a dictionary of several B1 values and the
// phantom's B1 map, every tube as without the field, where the nominal
// dictionary is off by the flip angle's error.
#include "accuracy/tubeAccuracy.h"
#include "support/consoleFixture.h"
#include "mapio/mapGrid.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>


namespace {

const QString kSimulate = QStringLiteral(SIMULATE_BINARY);
const QString kSequences = QStringLiteral(SEQUENCE_DIR);

Outcome simulate(const QStringList &arguments) { return runProgram(kSimulate, arguments, 240000); }

// The demo's grid without M0, and the IR train's.
const QStringList kHybridGrid = {"--sequence",     kSequences + "/hybrid.json",
                                 "--t1",           "15:3000:x1.05",
                                 "--t2",           "4:1600:x1.05",
                                 "--rozptyl",      "2:6:4",
                                 "--offresonance", "-27.5:27.5:5"};
const QStringList kIrGrid = {"--sequence",     kSequences + "/ir-bssfp.json",
                             "--t1",           "20:2500:x1.03",
                             "--t2",           "5:1500:x1.03",
                             "--rozptyl",      "4",
                             "--offresonance", "-27.5:27.5:5"};

// The worst median error of T1 and of T2 over the tubes (the filler left out).
struct Worst {
    double t1 = 0.0;
    double t2 = 0.0;
};

Worst worstTube(const QString &dir)
{
    const std::string truth = utf8(dir) + "/truth/";
    const MapReadResult labels = readMapFile(truth + "tubes.txt", 0);
    const MapReadResult trueT1 = readMapFile(truth + "T1map.txt", 0),
                        trueT2 = readMapFile(truth + "T2map.txt", 0);
    const MapReadResult t1 = readMapFile(utf8(dir) + "/T1map.txt", labels.grid.rows);
    const MapReadResult t2 = readMapFile(utf8(dir) + "/T2map.txt", labels.grid.rows);
    Worst worst;
    if (!labels.ok || !t1.ok || !t2.ok)
        return {1e9, 1e9};
    int tubes = 0;
    for (const TubeAccuracy &tube : tubeAccuracy(labels.grid, trueT1.grid, trueT2.grid, t1.grid, t2.grid))
        if (tube.label != 0) {
            ++tubes;
            worst.t1 = std::max(worst.t1, tube.t1Error);
            worst.t2 = std::max(worst.t2, tube.t2Error);
        }
    // A phantom without its tubes is no phantom to judge by.
    return tubes == 16 ? worst : Worst{1e9, 1e9};
}

// A phantom of the sequence, shaded, beside its dictionary (hard-linked).
QString phantomWith(const QTemporaryDir &root, const QString &name, const QStringList &grid,
                    const QString &shading, const QString &dictionaryDir)
{
    const QString dir = root.filePath(name);
    const Outcome made = simulate(
        QStringList{"--quiet", "--output", dir, "--no-dictionary", "--phantom", "64", "--shading", shading}
        + grid);
    if (made.exitCode != 0 || !QFile::link(dictionaryDir + "/Database.txt", dir + "/Database.txt"))
        QFile::copy(dictionaryDir + "/Database.txt", dir + "/Database.txt");
    return dir;
}

}  // namespace

class TestFittedPhantom : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fittedDictionaryHoldsOneM0();
    void badOptionsAreRefused_data();
    void badOptionsAreRefused();
    void shadingScalesSamplesAndTruth();
    void fittedMatchIgnoresTheShading_data();
    void fittedMatchIgnoresTheShading();
    void theSmallExampleRaisesNoWarning();
    void theB1MapRemovesTheFlipAngleBias();
};

void TestFittedPhantom::fittedDictionaryHoldsOneM0()
{
    QTemporaryDir dir;
    const QStringList grid = {"--t1",      "100:1000:x2", "--t2",           "10:100:x2",
                              "--rozptyl", "0",           "--offresonance", "0"};
    QCOMPARE(simulate(QStringList{"--quiet", "--output", dir.path(), "--match", "fit"} + grid).exitCode, 0);
    const QList<QByteArray> lines = readFile(dir.filePath("Database.txt")).trimmed().split('\n');
    QCOMPARE(lines.size(), 16);  // 16 T1/T2 pairs, one entry each
    for (const QByteArray &line : lines)
        QVERIFY2(line.endsWith(" 1"), line.constData());
    QCOMPARE(simulate(QStringList{"--quiet", "--output", dir.path(), "--match", "fit", "--m0", "0.5"} + grid)
                 .exitCode,
             0);
    QVERIFY(readFile(dir.filePath("Database.txt")).trimmed().split('\n').front().endsWith(" 0.5"));
}

void TestFittedPhantom::badOptionsAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("several M0 for the fitted match")
        << QStringList{"--match", "fit", "--m0", "0.8:1.2:0.2"}
        << "--m0: a dictionary for --match fit holds one M0, since relaxogram --m0 fit scales every entry to "
           "the pixel";
    QTest::newRow("a match that does not exist")
        << QStringList{"--match", "free"} << "--match: \"free\" is neither exact nor fit";
    QTest::newRow("shading of one factor") << QStringList{"--phantom", "8", "--shading", "2"}
                                           << "--shading: \"2\" is not LOW:HIGH with two positive factors";
    QTest::newRow("shading through zero") << QStringList{"--phantom", "8", "--shading", "0:10"}
                                          << "--shading: \"0:10\" is not LOW:HIGH with two positive factors";
}

void TestFittedPhantom::badOptionsAreRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const Outcome run = simulate(QStringList{"--output", dir.path()} + arguments);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QVERIFY(!QFile::exists(dir.filePath("Database.txt")));

    // Shading without a phantom shades nothing, and says so.
    const Outcome idle = simulate({"--output", dir.path(), "--t1", "500", "--t2", "50", "--shading", "1:2"});
    QCOMPARE(idle.exitCode, 0);
    QVERIFY(idle.err.contains("--shading has no effect without --phantom"));
}

// The shading runs from LOW in the first pixel to HIGH in the last; samples,
// noise and the true M0 follow it, T1 and T2 do not.
void TestFittedPhantom::shadingScalesSamplesAndTruth()
{
    QTemporaryDir plain, shaded;
    const QStringList phantom = {"--quiet", "--no-dictionary", "--phantom", "16", "--seed", "3"};
    QCOMPARE(simulate(phantom + QStringList{"--output", plain.path()}).exitCode, 0);
    QCOMPARE(simulate(phantom + QStringList{"--output", shaded.path(), "--shading", "0.1:10"}).exitCode, 0);
    QCOMPARE(readFile(shaded.filePath("truth/T1map.txt")), readFile(plain.filePath("truth/T1map.txt")));
    const MapReadResult m0 = readMapFile(utf8(plain.filePath("truth/M0mapa.txt")), 0);
    const MapReadResult shadedM0 = readMapFile(utf8(shaded.filePath("truth/M0mapa.txt")), 0);
    QVERIFY(m0.ok && shadedM0.ok);
    const int last = m0.grid.rows * m0.grid.columns - 1;
    QVERIFY(qFuzzyCompare(shadedM0.grid.values[0] / m0.grid.values[0], 0.1));
    QVERIFY(qFuzzyCompare(shadedM0.grid.values[std::size_t(last)] / m0.grid.values[std::size_t(last)], 10.0));
    const QList<QByteArray> first = readFile(plain.filePath("DicomData.txt")).split('\n').front().split(' ');
    const QList<QByteArray> firstShaded =
        readFile(shaded.filePath("DicomData.txt")).split('\n').front().split(' ');
    for (int i = 0; i < 11; ++i)
        QVERIFY(qFuzzyCompare(firstShaded[i].toDouble(), 0.1 * first[i].toDouble()));
}

void TestFittedPhantom::fittedMatchIgnoresTheShading_data()
{
    QTest::addColumn<QStringList>("grid");
    QTest::addColumn<QString>("exactM0");  // the exact dictionary's M0 grid
    QTest::addColumn<double>("t1Bound");
    QTest::addColumn<double>("t2Bound");
    QTest::newRow("hybrid, every tube within 5 %") << kHybridGrid << "0.85:1.01:0.04" << 0.05 << 0.05;
    QTest::newRow("IR bSSFP train, T1 within 2 %") << kIrGrid << "0.85:1.01:0.02" << 0.02 << 0.035;
}

void TestFittedPhantom::fittedMatchIgnoresTheShading()
{
    QFETCH(QStringList, grid);
    QFETCH(QString, exactM0);
    QFETCH(double, t1Bound);
    QFETCH(double, t2Bound);
    QTemporaryDir root;
    const QString fitted = root.filePath("fitted"), exact = root.filePath("exact");
    QCOMPARE(simulate(QStringList{"--quiet", "--output", fitted, "--match", "fit"} + grid).exitCode, 0);
    QCOMPARE(simulate(QStringList{"--quiet", "--output", exact, "--m0", exactM0} + grid).exitCode, 0);
    Worst unshaded;
    for (const QString shading : {"1:1", "0.1:10", "0.5:0.5", "1.3:1.3"}) {
        const QString what = "shading " + shading;
        const QString dir = phantomWith(root, "fit" + QString(shading).replace(':', '-'), grid, shading,
                                        fitted);
        const Outcome run = runProgram(QStringLiteral(RELAXOGRAM_BINARY),
                                         {"--directory", dir, "--m0", "fit"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(!run.err.contains("Warning"), qPrintable(what + ": " + run.err));
        const Worst worst = worstTube(dir);
        if (shading == QString("1:1"))
            unshaded = worst;
        QVERIFY2(worst.t1 <= t1Bound && worst.t2 <= t2Bound,
                 qPrintable(QString("%1: T1 %2, T2 %3").arg(what).arg(worst.t1).arg(worst.t2)));
        QVERIFY2(worst.t1 <= unshaded.t1 + 1e-3 && worst.t2 <= unshaded.t2 + 1e-3,
                 qPrintable(QString("%1: T1 %2, T2 %3, unshaded %4, %5")
                                .arg(what)
                                .arg(worst.t1)
                                .arg(worst.t2)
                                .arg(unshaded.t1)
                                .arg(unshaded.t2)));
        if (shading == QString("1:1"))
            continue;
        // The exact match on the same pixels names the share it cannot describe.
        const QString off = phantomWith(root, "exact" + QString(shading).replace(':', '-'), grid, shading,
                                        exact);
        const Outcome warned = runProgram(QStringLiteral(RELAXOGRAM_BINARY), {"--directory", off});
        QCOMPARE(warned.exitCode, 0);
        static const QRegularExpression share(
            "Warning: ([0-9.]+)% of the pixels are not described by the dictionary");
        const QRegularExpressionMatch said = share.match(QString::fromUtf8(warned.err));
        QVERIFY2(said.hasMatch(), qPrintable(what + ": " + warned.err));
        QVERIFY2(said.captured(1).toDouble() >= 50.0, qPrintable(what + ": " + said.captured()));
    }
}

// examples/small, the README's first data directory, in either match.
void TestFittedPhantom::theSmallExampleRaisesNoWarning()
{
    for (const char *mode : {"exact", "fit"}) {
        QTemporaryDir dir;
        for (const char *name : {"Database.txt", "DicomData.txt"})
            QVERIFY(QFile::copy(kSequences + "/../small/" + name, dir.filePath(name)));
        const Outcome run = runProgram(QStringLiteral(RELAXOGRAM_BINARY),
                                         {"--directory", dir.path(), "--m0", mode});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QByteArray("DatabaseDataSize = 240\nSiemensDataSize = 256\n"));
    }
}

// The hybrid demo's grid on a 32 x 32 phantom in a B1 field from 0.95 to
// 1.05 (272 MB of dictionary at five B1 values, where the demo's 0.8 to 1.2
// in steps of 0.025 takes 920 MB; docs/b1-and-spoiling.md has its figures):
// with the B1 map every tube within 5 %; the nominal dictionary, on the same
// pixels, takes T1 from the flip angle and misses it by far more.
void TestFittedPhantom::theB1MapRemovesTheFlipAngleBias()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString withB1 = root.filePath("b1"), nominal = root.filePath("nominal");
    const QStringList phantom = QStringList{"--quiet", "--match", "fit", "--phantom", "32", "--b1-field", "0.95:1.05"}
                                + kHybridGrid;
    QCOMPARE(simulate(phantom + QStringList{"--output", withB1, "--b1", "0.95:1.05:0.025"}).exitCode, 0);
    QCOMPARE(simulate(phantom + QStringList{"--output", nominal}).exitCode, 0);
    QCOMPARE(readFile(nominal + "/DicomData.txt"), readFile(withB1 + "/DicomData.txt"));
    QVERIFY(QFile::remove(nominal + "/B1map.txt"));

    const Outcome run = runProgram(QStringLiteral(RELAXOGRAM_BINARY), {"--directory", withB1, "--m0", "fit"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("B1: each pixel is matched against the entries of the nearest of the dictionary's 5 "
                              "B1 values (0.95 to 1.05); none of the 1024 pixels lies beyond them.\n"),
             run.out.constData());
    const Worst corrected = worstTube(withB1);
    QVERIFY2(corrected.t1 <= 0.05 && corrected.t2 <= 0.05,
             qPrintable(QString("with the B1 map: T1 %1, T2 %2").arg(corrected.t1).arg(corrected.t2)));

    QCOMPARE(runProgram(QStringLiteral(RELAXOGRAM_BINARY), {"--directory", nominal, "--m0", "fit"}).exitCode, 0);
    const Worst biased = worstTube(nominal);
    QVERIFY2(biased.t1 >= 2 * corrected.t1 && biased.t1 >= 0.08,
             qPrintable(QString("nominal: T1 %1, with the B1 map %2").arg(biased.t1).arg(corrected.t1)));
}

QTEST_GUILESS_MAIN(TestFittedPhantom)
#include "tst_fittedPhantom.moc"
