// SPDX-License-Identifier: MPL-2.0
// The numerical phantom: its tubes, its fields, its noise and the files it writes.

#include "mapio/mapGrid.h"
#include "read/numberFileReader.h"
#include "simulate/bssfp.h"
#include "simulate/defaultGrid.h"
#include "simulate/pairSignals.h"
#include "simulate/phantom.h"
#include "support/testFiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <cmath>
#include <set>

namespace {

// The smallest distance of value to the grid, relative to value.
double relativeDistanceToGrid(double value, const std::vector<double> &grid)
{
    // The result is a fraction of value: 102 against a grid of 100 and 105 gives 2 / 102, about
    // 0.02. The value must not be zero, and an empty grid yields the largest double, which passes
    // any lower bound.
    double best = std::numeric_limits<double>::max();
    for (double g : grid)
        best = std::min(best, std::fabs(value - g) / std::fabs(value));
    return best;
}

}  // namespace

// The slots share no members: each builds the phantoms and folders it needs, so any of them can
// run alone or in another order. A failing QVERIFY or QCOMPARE returns from its slot at once,
// which the slots rely on where a check guards the lines after it.
class TestPhantom : public QObject {
    Q_OBJECT

private slots:
    void tubesSpanTheSystemPhantomRanges();
    void everyTubeIsInTheImageWithItsRelaxationTimes();
    void tubeValuesLieOffTheDefaultGrid();
    void fieldsAreSmoothAndOffTheGrid();
    void noiseHasTheSigmaOfTheSnr();
    void noiseIsDeterministicPerSeed();
    void withoutNoiseTheSamplesAreTheSimulatedCurves();
    void filesHoldThePixelsAndTheTruth();
    void phantomOfAnAcquisitionHoldsItsCurves();
    void b1FieldScalesEachPixelsFlipAngles();
    void b1MapIsWrittenWithItsPhantomAndGoesWithout();
};

void TestPhantom::tubesSpanTheSystemPhantomRanges()
{
    const auto &tubes = tubeRelaxations();
    std::set<std::pair<double, double>> distinct;
    // The lows start above and the highs below any relaxation time in ms, so the first tube
    // replaces all four.
    double t1Low = 1e9, t1High = 0, t2Low = 1e9, t2High = 0;
    for (const Relaxation &t : tubes) {
        QVERIFY(t.t2Ms < t.t1Ms);
        distinct.insert({t.t1Ms, t.t2Ms});
        t1Low = std::min(t1Low, t.t1Ms);
        t1High = std::max(t1High, t.t1Ms);
        t2Low = std::min(t2Low, t.t2Ms);
        t2High = std::max(t2High, t.t2Ms);
    }
    // The set drops repeated pairs, so equal sizes mean that no two tubes share both T1 and T2.
    // Tubes may still agree in one of them.
    QCOMPARE(distinct.size(), tubes.size());
    QVERIFY(t1Low <= 25 && t1High >= 2400);
    QVERIFY(t2Low <= 6 && t2High >= 1400);
}

void TestPhantom::everyTubeIsInTheImageWithItsRelaxationTimes()
{
    const int size = 64;
    // Label 0 is the filler between the tubes and label n is tube n - 1 of tubeRelaxations(),
    // hence one counter more than there are tubes.
    std::vector<int> pixels(tubeRelaxations().size() + 1, 0);
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) {
            const int label = tubeLabel(size, r, c);
            // Must come before the label is used as an index: on failure the slot returns, so
            // neither pixels nor tubeRelaxations() is read out of bounds.
            QVERIFY(label >= 0 && label <= int(tubeRelaxations().size()));
            ++pixels[label];
            const Tissue t = phantomTissue(size, r, c);
            const Relaxation expected = label == 0 ? fillerRelaxation() : tubeRelaxations()[label - 1];
            // QCOMPARE on doubles allows a relative difference of about 1e-12, so this is not a
            // bitwise comparison.
            QCOMPARE(t.t1Ms, expected.t1Ms);
            QCOMPARE(t.t2Ms, expected.t2Ms);
        }
    // Every tube is a disc of about the same area, large enough for a median.
    for (std::size_t label = 1; label < pixels.size(); ++label)
        QVERIFY2(pixels[label] >= 90 && pixels[label] <= 130, qPrintable(QString::number(pixels[label])));
    QVERIFY(pixels[0] > 1000);
}

void TestPhantom::tubeValuesLieOffTheDefaultGrid()
{
    const DictionaryGrid grid = defaultDictionaryGrid();
    for (const Relaxation &t : tubeRelaxations()) {
        // The bound is half a percent of the tube's own value: a T1 of 1000 ms needs every grid
        // value to be more than 5 ms away.
        QVERIFY2(relativeDistanceToGrid(t.t1Ms, grid[T1Map]) > 0.005, qPrintable(QString::number(t.t1Ms)));
        QVERIFY2(relativeDistanceToGrid(t.t2Ms, grid[T2Map]) > 0.005, qPrintable(QString::number(t.t2Ms)));
    }
}

void TestPhantom::fieldsAreSmoothAndOffTheGrid()
{
    const int size = 64;
    const DictionaryGrid grid = defaultDictionaryGrid();
    double offLow = 1e9, offHigh = -1e9, rozLow = 1e9, rozHigh = -1e9, m0Low = 1e9, m0High = -1e9;
    int onGrid = 0;
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) {
            const Tissue t = phantomTissue(size, r, c);
            offLow = std::min(offLow, t.offresonanceHz);
            offHigh = std::max(offHigh, t.offresonanceHz);
            rozLow = std::min(rozLow, t.rozptylHz);
            rozHigh = std::max(rozHigh, t.rozptylHz);
            m0Low = std::min(m0Low, t.m0);
            m0High = std::max(m0High, t.m0);
            // The last column has no right neighbour. The limits are per pixel step at size 64; a
            // smaller image takes larger steps across the same field and would need wider ones.
            if (c + 1 < size) {
                const Tissue right = phantomTissue(size, r, c + 1);
                QVERIFY(std::fabs(right.offresonanceHz - t.offresonanceHz) < 1.5);
                QVERIFY(std::fabs(right.rozptylHz - t.rozptylHz) < 0.2);
                QVERIFY(std::fabs(right.m0 - t.m0) < 0.01);
            }
            // The comparison adds 0 or 1, so onGrid counts the pixels whose off-resonance
            // coincides with a grid value to within 1e-6 Hz.
            for (double g : grid[OffresonanceMap])
                onGrid += std::fabs(t.offresonanceHz - g) < 1e-6;
        }
    // The fields vary over most of the dictionary's ranges, but stay inside them.
    QVERIFY(offLow < -20 && offHigh > 20 && offLow >= grid[OffresonanceMap].front() && offHigh <= grid[OffresonanceMap].back());
    // Taking back() as the upper end of the range, like front() as the lower one above, needs the
    // grid values in ascending order.
    QVERIFY(rozLow >= 0 && rozLow < 1 && rozHigh > 7 && rozHigh <= grid[RozptylMap].back());
    QVERIFY(m0Low > 0.85 && m0High < 1.05 && m0High - m0Low > 0.1);
    // Fewer than 64 of the 4096 pixels, that is under 1.6 percent.
    QVERIFY(onGrid < size);  // a handful of pixels at most
}

void TestPhantom::noiseHasTheSigmaOfTheSnr()
{
    // The options are the image size, the SNR and the seed, in that order.
    const Phantom p = makePhantom(Sequence{}, PhantomOptions{32, 40.0, 7}, 2);
    // The SNR refers to the mean over all samples of all pixels, filler included: a mean of 2.0 at
    // an SNR of 40 gives a sigma of 0.05 for the whole image.
    double mean = 0.0;
    for (const Curve &c : p.clean)
        for (double v : c)
            mean += v;
    mean /= double(p.clean.size() * kPhaseCycles);
    QVERIFY(std::fabs(p.noiseSigma - mean / 40.0) < 1e-12 * mean);

    // Where the signal is well above the noise, magnitude noise is nearly Gaussian
    // with the same sigma.
    double sumSquares = 0.0;
    // Taking a magnitude lifts a signal A by about sigma squared / 2A. Above 10 sigma that is at
    // most about 0.05 sigma, too little to disturb the estimate; weaker samples would bias it and
    // are left out.
    std::size_t count = 0;
    for (std::size_t k = 0; k < p.clean.size(); ++k)
        for (std::size_t i = 0; i < kPhaseCycles; ++i)
            if (p.clean[k][i] > 10.0 * p.noiseSigma) {
                const double d = p.noisy[k][i] - p.clean[k][i];
                // Deviations are taken from the known clean value, not from a sample mean, so the
                // sum is later divided by count and not by count - 1.
                sumSquares += d * d;
                ++count;
            }
    // A sigma estimated from 5000 samples has a relative standard error of about 1 / sqrt(10000),
    // or 1 percent. The 4 percent allowed below is thus some four standard errors, and with a
    // fixed seed the outcome does not vary between runs.
    QVERIFY(count > 5000);
    const double measured = std::sqrt(sumSquares / double(count));
    QVERIFY2(std::fabs(measured / p.noiseSigma - 1.0) < 0.04,
             qPrintable(QString("%1 against %2").arg(measured).arg(p.noiseSigma)));
}

void TestPhantom::noiseIsDeterministicPerSeed()
{
    // a and b differ only in the last argument of makePhantom, a and c only in the seed.
    const Phantom a = makePhantom(Sequence{}, PhantomOptions{16, 50.0, 3}, 1);
    const Phantom b = makePhantom(Sequence{}, PhantomOptions{16, 50.0, 3}, 4);
    const Phantom c = makePhantom(Sequence{}, PhantomOptions{16, 50.0, 4}, 1);
    // Compared exactly: the noise a pixel receives may depend on the seed but not on the last
    // argument. The clean curves must not depend on the seed either.
    QVERIFY(a.noisy == b.noisy);
    QVERIFY(a.noisy != c.noisy);
    QVERIFY(a.clean == c.clean);
}

void TestPhantom::withoutNoiseTheSamplesAreTheSimulatedCurves()
{
    const Sequence seq{6.0, 25.0};
    const Phantom p = makePhantom(seq, PhantomOptions{12, 0.0, 1}, 2);
    // An SNR of 0 stands for no noise, so sigma must be 0 and not the result of a division by
    // zero.
    QCOMPARE(p.noiseSigma, 0.0);
    for (int r = 0; r < 12; r += 5)
        for (int c = 0; c < 12; c += 3) {
            const std::size_t k = std::size_t(r) * 12 + c;
            const Curve expected = bssfpCurve(seq, phantomTissue(12, r, c));
            for (std::size_t i = 0; i < kPhaseCycles; ++i) {
                // The tolerance is relative and leaves room for a few roundings in the last
                // digits. An expected sample of exactly 0 would have to be met exactly.
                QVERIFY(std::fabs(p.noisy[k][i] - expected[i]) <= 1e-14 * expected[i]);
                QCOMPARE(p.clean[k][i], p.noisy[k][i]);
            }
        }
}

void TestPhantom::filesHoldThePixelsAndTheTruth()
{
    QTemporaryDir dir;
    const int size = 8;
    const Phantom p = makePhantom(Sequence{}, PhantomOptions{size, 100.0, 1}, 2);
    std::string error;
    QVERIFY(writePhantom(p, dir.path().toStdString(), error));

    NumberSequence numbers;
    QVERIFY(readNumberFile(dir.filePath("DicomData.txt").toStdString(), numbers).complete);
    // Each pixel's record is 13 numbers: its samples, then its row at index 11 and its column at
    // index 12.
    QCOMPARE(numbers.size(), std::size_t(size * size * 13));
    for (int k = 0; k < size * size; ++k) {
        // Records follow in row-major order. Pixel k = 10 of the 8 wide image starts at number 130
        // and must name row 1, column 2.
        const double *record = &numbers[std::size_t(k) * 13];
        for (std::size_t i = 0; i < kPhaseCycles; ++i)
            QCOMPARE(record[i], p.noisy[k][i]);
        QCOMPARE(record[11], double(k / size));
        QCOMPARE(record[12], double(k % size));
    }
    std::string rowsError;
    // mapRowsOfPixelFile takes an open folder and a file name relative to it. O_DIRECTORY makes
    // the open fail if the path is anything but a directory.
    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(folder >= 0);
    const int rows = mapRowsOfPixelFile(folder, "DicomData.txt", "DicomData.txt", rowsError);
    ::close(folder);
    // Checked only after the descriptor is closed, because a failing QCOMPARE would return and
    // leave it open.
    QCOMPARE(rows, size);
    QVERIFY2(rowsError.empty(), rowsError.c_str());

    // Pairs each truth file with the tissue field it must hold. The lambdas capture nothing, so
    // they convert to plain function pointers.
    struct Expected {
        const char *file;
        double (*value)(const Tissue &);
    };
    const Expected maps[] = {
        {"truth/T1map.txt", [](const Tissue &t) { return t.t1Ms; }},
        {"truth/T2map.txt", [](const Tissue &t) { return t.t2Ms; }},
        {"truth/rozptyl.txt", [](const Tissue &t) { return t.rozptylHz; }},
        {"truth/OffresonanceMapa.txt", [](const Tissue &t) { return t.offresonanceHz; }},
        {"truth/M0mapa.txt", [](const Tissue &t) { return t.m0; }},
    };
    for (const Expected &m : maps) {
        const MapReadResult read = readMapFile(dir.filePath(m.file).toStdString(), 0);
        QVERIFY2(read.ok, read.error.c_str());
        QCOMPARE(read.grid.rows, size);
        QCOMPARE(read.grid.columns, size);
        for (int k = 0; k < size * size; ++k)
            QCOMPARE(read.grid.values[k], m.value(p.tissues[k]));
    }
    const MapReadResult labels = readMapFile(dir.filePath("truth/tubes.txt").toStdString(), 0);
    QVERIFY(labels.ok);
    for (int k = 0; k < size * size; ++k)
        QCOMPARE(labels.grid.values[k], double(p.labels[k]));
}

void TestPhantom::phantomOfAnAcquisitionHoldsItsCurves()
{
    Acquisition a = phaseCycledBssfp(Sequence{5.0, 50.0});
    // Makes a mixed acquisition: samples 0 to 2 become Spgr, 8 to 10 IrBssfp with train echoes 0,
    // 10 and 40, and 3 to 7 keep what phaseCycledBssfp gave them.
    for (std::size_t i = 0; i < 3; ++i) {
        a.samples[i].kind = SampleKind::Spgr;
        a.samples[i].teMs = 2.0;
        a.samples[8 + i].kind = SampleKind::IrBssfp;
        a.samples[8 + i].trainEcho = int(i * i) * 10;
    }
    const Phantom p = makePhantom(a, PhantomOptions{12, 0.0, 1}, 3);
    // Steps of 7 through the 144 pixels check 21 of them, in changing columns because 7 and the
    // width 12 share no factor.
    for (std::size_t k = 0; k < p.clean.size(); k += 7)
        QCOMPARE(p.clean[k], acquisitionCurve(a, p.tissues[k]));
    // The shorthand's phantom is that of its acquisition, noise and all.
    const Phantom shorthand = makePhantom(Sequence{6.0, 25.0}, PhantomOptions{12, 50.0, 5}, 2);
    const Phantom cycles = makePhantom(phaseCycledBssfp(Sequence{6.0, 25.0}), PhantomOptions{12, 50.0, 5}, 1);
    QVERIFY(shorthand.noisy == cycles.noisy);
    // Guards the equality above against passing for curves that do not depend on their input: p
    // has another acquisition and no noise.
    QVERIFY(shorthand.noisy != p.noisy);
}

void TestPhantom::b1FieldScalesEachPixelsFlipAngles()
{
    Acquisition a = phaseCycledBssfp(Sequence{5.0, 40.0});
    a.samples[0].kind = SampleKind::Spgr;
    a.samples[0].teMs = 2.0;
    // Copied before the increment is set, so sample 0 stays without one while sample 1 differs
    // from it in the increment alone. Both ways of computing a spoiled sample are then covered.
    a.samples[1] = a.samples[0];
    a.samples[1].spoilingIncrementDeg = 117.0;
    PhantomOptions options(16, 0.0, 1);
    options.b1 = B1Field{0.8, 1.2};
    const Phantom p = makePhantom(a, options, 3);
    QCOMPARE(p.b1.size(), p.clean.size());
    double low = 10.0, high = 0.0;
    for (std::size_t k = 0; k < p.clean.size(); ++k) {
        const int row = int(k) / 16, column = int(k) % 16;
        QCOMPARE(p.b1[k], phantomB1(*options.b1, 16, row, column));
        low = std::min(low, p.b1[k]);
        high = std::max(high, p.b1[k]);
        // The expected curve scales the flip angles by this pixel's own B1 and leaves the tissue
        // as it is. Steps of 5 reach all 16 columns.
        if (k % 5 == 0)
            QCOMPARE(p.clean[k], acquisitionCurve(scaledFlipAngles(a, p.b1[k]), p.tissues[k]));
    }
    // From about the field's low to its high end, smoothly: w changes by at
    // most 0.8 per unit of y and 0.3 of x, so neighbours (2 / 16 apart) differ
    // by at most a tenth of the range.
    QVERIFY2(low < 0.83 && low >= 0.8 && high > 1.19 && high <= 1.2,
             qPrintable(QString("%1 %2").arg(low).arg(high)));
    // Both loops stop one short so that r + 1 and c + 1 stay in the image. With a range of 0.4 the
    // limits are 0.8 * 2 / 16 * 0.4 = 0.04 down a column and 0.3 * 2 / 16 * 0.4 = 0.015 along a
    // row; 1e-12 absorbs rounding.
    for (int r = 0; r + 1 < 16; ++r)
        for (int c = 0; c + 1 < 16; ++c) {
            const double here = phantomB1(*options.b1, 16, r, c);
            QVERIFY(std::fabs(here - phantomB1(*options.b1, 16, r + 1, c)) <= 0.1 * 0.4 + 1e-12);
            QVERIFY(std::fabs(here - phantomB1(*options.b1, 16, r, c + 1)) <= 0.0375 * 0.4 + 1e-12);
        }
    // A uniform field of 1 is the phantom without one.
    PhantomOptions nominal(16, 20.0, 4);
    const Phantom plain = makePhantom(a, nominal, 2);
    nominal.b1 = B1Field{1.0, 1.0};
    const Phantom unit = makePhantom(a, nominal, 2);
    // Without a field b1 stays empty instead of being filled with ones, which is how the two
    // phantoms differ although their samples are identical.
    QVERIFY(plain.b1.empty());
    QVERIFY(unit.noisy == plain.noisy);
}

void TestPhantom::b1MapIsWrittenWithItsPhantomAndGoesWithout()
{
    QTemporaryDir dir;
    const std::string directory = dir.path().toStdString();
    PhantomOptions options(8, 50.0, 2);
    options.b1 = B1Field{0.9, 1.1};
    const Phantom p = makePhantom(Sequence{}, options, 2);
    std::string error;
    QVERIFY2(writePhantom(p, directory, error), error.c_str());
    // One B1 a line, in the order of the pixel records: the file a run reads.
    NumberSequence values;
    QVERIFY(readNumberFile(dir.filePath("B1map.txt").toStdString(), values).complete);
    QCOMPARE(values.size(), p.b1.size());
    for (std::size_t k = 0; k < p.b1.size(); ++k)
        QCOMPARE(values[k], p.b1[k]);
    // The number reader does not show how values are split into lines, so the line breaks are
    // counted: 8 * 8 pixels, the last line ended too.
    QCOMPARE(QString::fromUtf8(readFile(dir.filePath("B1map.txt"))).count('\n'), 64);
    // Its truth in the layout of the maps.
    const MapReadResult truth = readMapFile(dir.filePath("truth/B1map.txt").toStdString(), 0);
    QVERIFY2(truth.ok, truth.error.c_str());
    QCOMPARE(truth.grid.rows, 8);
    for (std::size_t k = 0; k < p.b1.size(); ++k)
        QCOMPARE(truth.grid.values[k], p.b1[k]);
    // A phantom without a field leaves no B1 map that would not be its own.
    QVERIFY(writePhantom(makePhantom(Sequence{}, PhantomOptions(8, 50.0, 2), 2), directory, error));
    // The second phantom went into the same directory, where both files were read above. Their
    // absence shows that writePhantom removes the maps of an earlier phantom, which would
    // otherwise be taken for this one's.
    QVERIFY(!QFile::exists(dir.filePath("B1map.txt")));
    QVERIFY(!QFile::exists(dir.filePath("truth/B1map.txt")));
}

// Runs the slots without a GUI application, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestPhantom)
#include "tst_phantom.moc"
