// SPDX-License-Identifier: MPL-2.0
// makeMaps with worker threads writes the same maps and the same console text
// as the plain search on one thread, and signals from the calling thread.
#include "base/vocabulary.h"
#include "maps/mapText.h"
#include "match/pixelMatch.h"
#include "run/bloch.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>

namespace {

struct Run {
    QByteArray out;
    QByteArray err;
    QByteArray maps[5];  // T1, rozptyl, off-resonance, M0, T2
    int emissions = 0;
    bool emittedOnCallingThread = true;
    MapsResult::Status status = MapsResult::Status::Refused;
};

const char *const kMapNames[5] = {"T1map.txt", "rozptyl.txt", "OffresonanceMapa.txt",
                                  "M0mapa.txt", "T2map.txt"};

// cancelAt: the emission of the progress signal at which the run is asked to
// stop (0: never); it then stops before the next pixel.
Run runMaps(const std::vector<double> &dictionary, const std::vector<double> &pixels,
            const QByteArray &threads, int cancelAt = 0)
{
    qputenv("RELAXOGRAM_THREADS", threads);
    QTemporaryDir dir;
    bloch engine;
    engine.databaseData.assign(dictionary.begin(), dictionary.end());
    engine.siemensData.assign(pixels.begin(), pixels.end());
    Run run;
    QThread *const caller = QThread::currentThread();
    QObject::connect(&engine, &bloch::progressAdvanced, [&] {
        if (++run.emissions == cancelAt)
            engine.requestCancel();
        run.emittedOnCallingThread = run.emittedOnCallingThread && QThread::currentThread() == caller;
    });
    std::ostringstream out;
    std::ostringstream err;
    std::streambuf *const oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf *const oldErr = std::cerr.rdbuf(err.rdbuf());
    std::string paths[5];
    for (int m = 0; m < 5; ++m)
        paths[m] = dir.filePath(kMapNames[m]).toStdString();
    const MapsResult result = engine.makeMaps(paths[0], paths[1], paths[2], paths[3], paths[4]);
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    qunsetenv("RELAXOGRAM_THREADS");
    run.status = result.status;
    if (!result.ok() && cancelAt == 0)
        qWarning("makeMaps: %s", result.problem.c_str());

    // The run time differs from run to run; everything before it may not.
    run.out = QByteArray::fromStdString(out.str());
    const int runtime = run.out.lastIndexOf("T1 map finished with runtime: ");
    if (runtime >= 0)
        run.out.truncate(runtime);
    run.err = QByteArray::fromStdString(err.str());
    for (int m = 0; m < 5; ++m) {
        QFile f(QString::fromStdString(paths[m]));
        if (f.open(QIODevice::ReadOnly))
            run.maps[m] = f.readAll();
    }
    return run;
}

// The maps as the plain search writes them, value by value.
void expectedMaps(const std::vector<double> &dictionary, const std::vector<double> &pixels,
                  int columns, int rows, std::string (&maps)[5])
{
    const std::size_t entries = dictionary.size() / kEntrySize;
    const std::size_t parameter[5] = {kT1Index, kRozptylIndex, kOffresonanceIndex, kM0Index,
                                      kT2Index};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const std::size_t k = std::size_t(r) * columns + c;
            const PixelMatch match =
                matchPixelPlain(dictionary.data(), entries, pixels.data() + k * kRecordSize);
            for (int m = 0; m < 5; ++m) {
                appendDefaultDouble(maps[m], dictionary[match.entry * kEntrySize + parameter[m]]);
                maps[m] += ' ';
            }
        }
        for (std::string &map : maps)
            map += '\n';
    }
}

// A two-parameter family of curves with distinct parameters per entry, and
// noisy pixels listed row by row, a few of them with exact ties or NaN.
void makeData(std::size_t entriesSide, int columns, int rows, bool structured,
              std::vector<double> &dictionary, std::vector<double> &pixels)
{
    std::mt19937_64 random(99);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> g(0.0, 0.01);
    const auto curve = [&](double a, double b, double *x) {
        for (std::size_t i = 0; i < kSamples; ++i)
            x[i] = structured ? (0.5 + a) * std::exp(-double(i) * b * 0.3) * std::cos(0.7 * i * a + b)
                              : u(random);
    };
    double x[kSamples];
    for (std::size_t i = 0; i < entriesSide; ++i)
        for (std::size_t j = 0; j < entriesSide; ++j) {
            curve(double(i) / entriesSide, double(j) / entriesSide, x);
            dictionary.insert(dictionary.end(), x, x + kSamples);
            const double e = double(i * entriesSide + j);
            for (double p : {1000.0 + e, 10.0 + 0.001 * e, 0.5 * e, -40.0 + 0.01 * e, 1.0 + 1e-6 * e})
                dictionary.push_back(p);
        }
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            curve(u(random), u(random), x);
            for (double &v : x)
                v += g(random);
            const int k = r * columns + c;
            if (k % 97 == 5)  // exactly an entry's samples, which has a later twin below
                std::copy(dictionary.begin(), dictionary.begin() + kSamples, x);
            if (k % 89 == 7)
                x[3] = std::numeric_limits<double>::quiet_NaN();
            pixels.insert(pixels.end(), x, x + kSamples);
            pixels.push_back(double(r));
            pixels.push_back(double(c));
        }
    // A later twin of entry 0 with other parameters: exact ties go to it.
    dictionary.insert(dictionary.end(), dictionary.begin(), dictionary.begin() + kSamples);
    for (double p : {1.0, 2.0, 3.0, 4.0, 5.0})
        dictionary.push_back(p);
}

}  // namespace

class TestThreadedMaps : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sameOutputWithAnyThreadCount_data();
    void sameOutputWithAnyThreadCount();
    void stoppedRunPrintsTheLinesOfThePixelsDone_data();
    void stoppedRunPrintsTheLinesOfThePixelsDone();
};

void TestThreadedMaps::sameOutputWithAnyThreadCount_data()
{
    QTest::addColumn<bool>("structured");
    QTest::addColumn<int>("entriesSide");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::newRow("curve family, tree search") << true << 80 << 37 << 23;
    QTest::newRow("random points, linear scan") << false << 40 << 29 << 31;
    QTest::newRow("a single pixel") << true << 70 << 1 << 1;
    QTest::newRow("one pixel per row, blocks across many rows") << true << 50 << 1 << 301;
    QTest::newRow("many blocks, the last one short") << false << 30 << 61 << 53;
}

void TestThreadedMaps::sameOutputWithAnyThreadCount()
{
    QFETCH(bool, structured);
    QFETCH(int, entriesSide);
    QFETCH(int, columns);
    QFETCH(int, rows);
    std::vector<double> dictionary;
    std::vector<double> pixels;
    makeData(std::size_t(entriesSide), columns, rows, structured, dictionary, pixels);
    std::string want[5];
    expectedMaps(dictionary, pixels, columns, rows, want);

    const Run one = runMaps(dictionary, pixels, "1");
    QCOMPARE(one.emissions, 1 + columns * rows);
    QVERIFY(one.emittedOnCallingThread);
    for (int m = 0; m < 5; ++m)
        QCOMPARE(one.maps[m], QByteArray::fromStdString(want[m]));
    // The console text as a standard stream writes it, one line per pixel.
    std::ostringstream console;
    console << "SiemensDataXSize is: " << columns << "\nSiemensDataYSize is: " << rows
            << "\nT1 map making started.\n";
    for (int k = 0; k < columns * rows; ++k)
        console << double(k) / (double(columns) * double(rows)) * 100.0 << " % done \r";
    QCOMPARE(one.out, QByteArray::fromStdString(console.str()));

    for (const QByteArray &threads : {QByteArray("2"), QByteArray("7"), QByteArray("32")}) {
        const Run many = runMaps(dictionary, pixels, threads);
        QCOMPARE(many.out, one.out);
        // More threads than CPUs are said once in the process, and only that.
        QByteArray err = many.err;
        const int said = err.indexOf("Warning: RELAXOGRAM_THREADS=" + threads + " asks for more threads than");
        if (said >= 0)
            err.remove(said, err.indexOf('\n', said) + 1 - said);
        QCOMPARE(err, one.err);
        QCOMPARE(many.emissions, one.emissions);
        QVERIFY(many.emittedOnCallingThread);
        for (int m = 0; m < 5; ++m)
            QCOMPARE(many.maps[m], one.maps[m]);
    }
}

void TestThreadedMaps::stoppedRunPrintsTheLinesOfThePixelsDone_data()
{
    QTest::addColumn<int>("cancelAt");
    QTest::newRow("before the first pixel") << 1;
    QTest::newRow("after the first pixel") << 2;
    QTest::newRow("inside a block") << 50;
    QTest::newRow("after the first pixel of the second block, one thread") << 108;
    QTest::newRow("after the last pixel but one") << 851;
}

// The percentage lines go out a block at a time; a run that stops inside a
// block must still print the line of every pixel it matched, and no other.
void TestThreadedMaps::stoppedRunPrintsTheLinesOfThePixelsDone()
{
    QFETCH(int, cancelAt);
    const int columns = 37, rows = 23;
    std::vector<double> dictionary;
    std::vector<double> pixels;
    makeData(60, columns, rows, true, dictionary, pixels);
    std::ostringstream console;
    console << "SiemensDataXSize is: " << columns << "\nSiemensDataYSize is: " << rows
            << "\nT1 map making started.\n";
    for (int k = 0; k + 1 < cancelAt; ++k)
        console << double(k) / (double(columns) * double(rows)) * 100.0 << " % done \r";
    console << "\n";
    for (const QByteArray &threads : {QByteArray("1"), QByteArray("7")}) {
        const Run run = runMaps(dictionary, pixels, threads, cancelAt);
        QCOMPARE(int(run.status), int(MapsResult::Status::Cancelled));
        QCOMPARE(run.emissions, cancelAt);
        QCOMPARE(run.out, QByteArray::fromStdString(console.str()));
        for (const QByteArray &map : run.maps)
            QVERIFY(map.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestThreadedMaps)
#include "tst_threadedMaps.moc"
