// The warning that the dictionary does not describe the data (samples off its
// scale, another sequence): the rule on its own, and a run of the matcher and
// of the console program on data a thousand times too large.
#include "run/bloch.h"
#include "run/dictionaryFit.h"
#include "run/directorySteps.h"
#include "support/consoleCapture.h"
#include "support/consoleFixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Pixel records of 13 numbers whose eleven samples all equal a level.
std::vector<double> recordsOf(const std::vector<double> &levels)
{
    std::vector<double> records;
    for (double level : levels) {
        records.insert(records.end(), 11, level);
        records.insert(records.end(), {0.0, 0.0});
    }
    return records;
}

}  // namespace

class TestDictionaryFit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void warningFollowsTheMedians_data();
    void warningFollowsTheMedians();
    void mediansLeaveOutPixelsWithoutSignal();
    void matcherWarnsOnceAndKeepsItsOutput();
    void consoleRunWarnsOnStandardError();
};

void TestDictionaryFit::warningFollowsTheMedians_data()
{
    // Levels of four pixels (energy 11 x level^2) and their best sums.
    QTest::addColumn<QVector<double>>("levels");
    QTest::addColumn<QVector<double>>("bestSums");
    QTest::addColumn<QString>("expected");  // empty: no warning
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("curves that fit") << QVector<double>{1, 2, 3, 4} << QVector<double>{0, 0, 1e-3, 0} << QString();
    QTest::newRow("a tenth of the energy, not more")
        << QVector<double>{2, 2, 2, 2} << QVector<double>{4.4, 4.4, 4.4, 4.4} << QString();
    QTest::newRow("just above a tenth")
        << QVector<double>{2, 2, 2, 2} << QVector<double>{4.41, 4.41, 4.41, 4.41}
        << "the median best sum of squared differences (4.41) is 10.0227 % of the median signal energy of a pixel (44)";
    QTest::newRow("samples far above the curves")
        << QVector<double>{1000, 2000, 3000, 4000} << QVector<double>{1.1e7, 4.3e7, 9.8e7, 1.7e8}
        << "Check that the samples are on the dictionary's scale (relaxogram-import --scale) and that the "
           "dictionary was simulated for the sequence of the scan.";
    QTest::newRow("samples far below the curves")
        << QVector<double>{0.001, 0.002, 0.001, 0.002} << QVector<double>{5, 5, 5, 5}
        << "lies farther from the pixels than zero does, so the samples are far smaller than the curves";
    QTest::newRow("a few bad pixels among good ones")
        << QVector<double>{1, 1, 1, 1, 1} << QVector<double>{0, 0, 0, 100, 100} << QString();
    QTest::newRow("sums that are not numbers are left out")
        << QVector<double>{1, 1, 1} << QVector<double>{nan, nan, 0} << QString();
    QTest::newRow("no pixel with signal") << QVector<double>{0, 0} << QVector<double>{5, 5} << QString();
    QTest::newRow("no pixel") << QVector<double>{} << QVector<double>{} << QString();
}

void TestDictionaryFit::warningFollowsTheMedians()
{
    QFETCH(QVector<double>, levels);
    QFETCH(QVector<double>, bestSums);
    QFETCH(QString, expected);
    const std::vector<double> records = recordsOf(std::vector<double>(levels.begin(), levels.end()));
    const std::string warning =
        dictionaryFitWarning(records.data(), 13, std::vector<double>(bestSums.begin(), bestSums.end()));
    if (expected.isEmpty()) {
        QVERIFY2(warning.empty(), warning.c_str());
        return;
    }
    QVERIFY2(QString::fromStdString(warning).startsWith("the dictionary does not describe these data: "),
             warning.c_str());
    QVERIFY2(QString::fromStdString(warning).contains(expected), warning.c_str());
    QCOMPARE(std::count(warning.begin(), warning.end(), '\n'), 0);
}

// Pixels without signal (outside an import's mask) fit any dictionary
// badly and would outvote the tissue.
void TestDictionaryFit::mediansLeaveOutPixelsWithoutSignal()
{
    const std::vector<double> records = recordsOf({0, 0, 0, 2, 3, 4});
    const DictionaryFit fit = dictionaryFit(records.data(), 13, {9, 9, 9, 0.5, 0.25, 1});
    QCOMPARE(fit.pixels, std::size_t(3));
    QCOMPARE(fit.medianBestSum, 0.5);
    QCOMPARE(fit.medianEnergy, 11.0 * 9.0);
}

// The twoByTwo fixture's samples times 1000: every pixel takes the entry of
// the largest level, the maps hold just that, standard output is as ever,
// and the warning comes once, on standard error and in the result.
void TestDictionaryFit::matcherWarnsOnceAndKeepsItsOutput()
{
    QTemporaryDir dir;
    std::vector<std::vector<double>> levels = twoByTwo();
    for (auto &row : levels)
        for (double &v : row)
            v *= 1000.0;
    QVERIFY(writeDataDirectory(dir.path(), dictionaryText(fourEntries()), pixelText(levels)));
    const std::string directory = utf8(dir.path());
    const DataDirectory files(directory);
    bloch engine;
    {
        ConsoleCapture load;
        createMapFiles(directory);
        loadPixelRecords(engine, files);
        loadDictionary(engine, files);
    }
    ConsoleCapture console;
    const MapsResult result = computeMaps(engine, files);
    QVERIFY(result.ok());
    QVERIFY2(QString::fromStdString(result.warning).startsWith("the dictionary does not describe these data"),
             result.warning.c_str());
    QCOMPARE(QString::fromStdString(console.err()),
             QString("DatabaseDataSize = 4\nSiemensDataSize = 4\nWarning: %1\n").arg(QString::fromStdString(result.warning)));
    QVERIFY(QString::fromStdString(console.out()).startsWith("SiemensDataXSize is: 2\nSiemensDataYSize is: 2\n"
                                                             "T1 map making started.\n0 % done \r25 % done \r"
                                                             "50 % done \r75 % done \rT1 map finished with runtime: "));
    QCOMPARE(readFile(dir.filePath("T1map.txt")), QByteArray("400 400 \n400 400 \n"));
    QCOMPARE(readFile(dir.filePath("M0mapa.txt")), QByteArray("2 2 \n2 2 \n"));

    // The same dictionary on its own scale: no warning.
    QVERIFY(writeTwoByTwo(dir.path()));
    bloch fitting;
    {
        ConsoleCapture load;
        loadPixelRecords(fitting, files);
        loadDictionary(fitting, files);
    }
    ConsoleCapture quiet;
    const MapsResult fine = computeMaps(fitting, files);
    QVERIFY(fine.ok());
    QVERIFY2(fine.warning.empty(), fine.warning.c_str());
    QCOMPARE(quiet.err(), std::string("DatabaseDataSize = 4\nSiemensDataSize = 4\n"));
}

void TestDictionaryFit::consoleRunWarnsOnStandardError()
{
    QTemporaryDir dir;
    QVERIFY(writeDataDirectory(dir.path(), dictionaryText(fourEntries()),
                               pixelText({{2100, 200}, {2900, 1200}})));
    const Outcome run = runConsole(dir.path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err.count("Warning: the dictionary does not describe these data"), 1);
    QVERIFY(!run.out.contains("Warning"));
}

QTEST_GUILESS_MAIN(TestDictionaryFit)
#include "tst_dictionaryFit.moc"
