// SPDX-License-Identifier: MPL-2.0
// The warning that the dictionary does not describe the pixels (samples off
// its scale, M0 beyond its grid, another sequence): the noise measured on the
// image, the pixels counted against it, and a run of the matcher and of the
// console program on data a thousand times too large.
#include "run/bloch.h"
#include "run/dictionaryFit.h"
#include "run/directorySteps.h"
#include "support/consoleCapture.h"
#include "support/consoleFixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {

// An image of `rows` x `columns` pixel records whose eleven samples follow
// one curve, times each pixel's level, plus Gaussian noise of sigma `noise`.
std::vector<double> imageOf(std::size_t rows, std::size_t columns, const std::vector<double> &levels, double noise,
                            unsigned seed)
{
    std::mt19937_64 random(seed);
    std::normal_distribution<double> g(0.0, noise);
    std::vector<double> records;
    for (std::size_t k = 0; k < rows * columns; ++k) {
        for (std::size_t i = 0; i < 11; ++i)
            records.push_back(levels[k % levels.size()] * (1.0 + 0.1 * double(i)) + (noise > 0.0 ? g(random) : 0.0));
        records.insert(records.end(), {double(k / columns), double(k % columns)});
    }
    return records;
}

std::vector<double> energiesOf(const std::vector<double> &records)
{
    std::vector<double> energies;
    for (std::size_t k = 0; k < records.size() / 13; ++k) {
        double e = 0.0;
        for (std::size_t i = 0; i < 11; ++i)
            e += records[k * 13 + i] * records[k * 13 + i];
        energies.push_back(e);
    }
    return energies;
}

}  // namespace

class TestDictionaryFit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void noiseIsMeasuredOnTheImage_data();
    void noiseIsMeasuredOnTheImage();
    void warningCountsThePixels_data();
    void warningCountsThePixels();
    void warningSaysWhatToDo();
    void matcherWarnsOnceAndKeepsItsOutput();
    void consoleRunWarnsOnStandardError();
};

// Second differences of neighbours find the noise whatever the level and a
// smooth shading; an edge between two tissues here and there does not move
// their median.
void TestDictionaryFit::noiseIsMeasuredOnTheImage_data()
{
    QTest::addColumn<double>("sigma");
    QTest::addColumn<bool>("shaded");
    QTest::addColumn<bool>("edges");
    QTest::newRow("flat image") << 0.01 << false << false;
    QTest::newRow("a smooth shading") << 0.01 << true << false;
    QTest::newRow("tissues of two levels in stripes") << 0.02 << false << true;
    QTest::newRow("shaded stripes, more noise") << 0.05 << true << true;
}

void TestDictionaryFit::noiseIsMeasuredOnTheImage()
{
    QFETCH(double, sigma);
    QFETCH(bool, shaded);
    QFETCH(bool, edges);
    constexpr std::size_t side = 64;
    std::vector<double> levels(side * side);
    for (std::size_t k = 0; k < levels.size(); ++k)
        levels[k] = (shaded ? 0.5 + double(k / side + k % side) / side : 1.0) * (edges && k % side / 16 % 2 ? 2.0 : 1.0);
    const std::vector<double> records = imageOf(side, side, levels, sigma, 7);
    const std::vector<double> energies = energiesOf(records);
    const DictionaryFit fit =
        dictionaryFit(std::vector<double>(energies.size(), 0.0), energies, {records.data(), side, side});
    QCOMPARE(fit.pixels, side * side);
    const double expected = 11.0 * sigma * sigma;
    QVERIFY2(std::fabs(fit.noise / expected - 1.0) < 0.1,
             qPrintable(QString("noise %1, sigma^2 x 11 %2").arg(fit.noise).arg(expected)));
}

void TestDictionaryFit::warningCountsThePixels_data()
{
    // A 32 x 32 image at SNR about 100, each pixel's misfit a multiple of the
    // noise's energy or a share of its own energy.
    QTest::addColumn<QVector<double>>("noiseMultiples");  // per pixel, repeating
    QTest::addColumn<QVector<double>>("energyShares");    // per pixel, repeating; the larger counts
    QTest::addColumn<QString>("share");                   // the share named; empty: no warning
    QTest::newRow("misfits as noise leaves them") << QVector<double>{0.3, 0.6, 1.0, 2.0} << QVector<double>{0}
                                                  << QString();
    QTest::newRow("the grid's steps: under half a percent of the energy")
        << QVector<double>{0} << QVector<double>{0.001, 0.004, 0.0049} << QString();
    QTest::newRow("every pixel one percent off") << QVector<double>{0} << QVector<double>{0.01} << "100%";
    QTest::newRow("a third of the pixels off") << QVector<double>{0} << QVector<double>{0.0001, 0.0002, 0.03}
                                               << "33%";
    QTest::newRow("a few bad pixels among good ones")
        << QVector<double>{0} << QVector<double>(25, 0.0001) + QVector<double>{0.2} << QString();
    QTest::newRow("one in nineteen off") << QVector<double>{0} << QVector<double>(18, 0.0001) + QVector<double>{0.2}
                                         << "5.2%";
}

void TestDictionaryFit::warningCountsThePixels()
{
    QFETCH(QVector<double>, noiseMultiples);
    QFETCH(QVector<double>, energyShares);
    QFETCH(QString, share);
    constexpr std::size_t side = 32;
    const std::vector<double> records = imageOf(side, side, {1.0}, 0.015, 8);
    const std::vector<double> energies = energiesOf(records);
    const double noise = dictionaryFit(std::vector<double>(energies.size(), 0.0), energies,
                                       {records.data(), side, side})
                             .noise;
    std::vector<double> misfits(energies.size());
    for (std::size_t k = 0; k < misfits.size(); ++k)
        misfits[k] = std::max(noiseMultiples[int(k) % noiseMultiples.size()] * noise,
                              energyShares[int(k) % energyShares.size()] * energies[k]);
    const std::string warning = dictionaryFitWarning(misfits, energies, {records.data(), side, side}, {});
    if (share.isEmpty()) {
        QVERIFY2(warning.empty(), warning.c_str());
        return;
    }
    QVERIFY2(QString::fromStdString(warning).startsWith(share + " of the pixels are not described by the dictionary: "
                                                                 "their misfit is over 10 times the noise and over "
                                                                 "0.5% of their energy; "),
             warning.c_str());
    QCOMPARE(std::count(warning.begin(), warning.end(), '\n'), 0);
}

// The advice follows the match and whether residual.txt was written; pixels
// without signal, and misfits that are not numbers, count for nothing.
void TestDictionaryFit::warningSaysWhatToDo()
{
    const std::vector<double> records = imageOf(4, 4, {0.0, 1.0, 1.0, 1.0}, 0.0, 9);
    const std::vector<double> energies = energiesOf(records);
    std::vector<double> misfits = energies;  // the zero curve fits better: samples far too small
    for (double &m : misfits)
        m *= 1.5;
    misfits[1] = std::numeric_limits<double>::quiet_NaN();
    const PixelImage image{records.data(), 4, 4};
    QCOMPARE(dictionaryFit(misfits, energies, image).pixels, std::size_t(11));
    QCOMPARE(dictionaryFit(misfits, energies, image).notDescribed, std::size_t(11));
    QVERIFY(dictionaryFit(misfits, energies, image).noiseMeasured);
    const QString exact = QString::fromStdString(dictionaryFitWarning(misfits, energies, image, {}));
    QVERIFY2(exact.contains("every curve of the dictionary lies farther from most of them than zero does"),
             qPrintable(exact));
    QVERIFY2(exact.contains("relaxogram --residual maps each pixel's misfit in residual.txt"), qPrintable(exact));
    QVERIFY2(exact.contains("match with M0 fitted (--m0 fit)"), qPrintable(exact));
    const QString fitted = QString::fromStdString(
        dictionaryFitWarning(misfits, energies, image, {MatchMode::FittedM0, true}));
    QVERIFY2(fitted.contains("; see residual.txt. Check that the dictionary was simulated for the sequence"),
             qPrintable(fitted));
    QVERIFY2(!fitted.contains("--m0 fit") && !fitted.contains("zero does"), qPrintable(fitted));
    QVERIFY(dictionaryFitWarning(std::vector<double>(16, 1.0), std::vector<double>(16, 0.0), image, {}).empty());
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
    QVERIFY2(QString::fromStdString(result.warning).startsWith("100% of the pixels are not described by the dictionary"),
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
    QCOMPARE(run.err.count("Warning: 100% of the pixels are not described by the dictionary"), 1);
    QVERIFY(!run.out.contains("Warning"));
}

QTEST_GUILESS_MAIN(TestDictionaryFit)
#include "tst_dictionaryFit.moc"
