// SPDX-License-Identifier: MPL-2.0
// The per-tube accuracy that the demo prints.

#include "accuracy/tubeAccuracy.h"
#include "accuracy/tubeBounds.h"
#include "base/workerPool.h"
#include "simulate/cramerRao.h"
#include "simulate/pairSignals.h"

#include <QtTest>

namespace {

// Values run row by row. Nothing here checks their number, so the caller must pass rows x columns
// of them.
MapGrid grid(int rows, int columns, std::vector<double> values)
{
    MapGrid g;
    g.rows = rows;
    g.columns = columns;
    g.values = std::move(values);
    return g;
}

}  // namespace

// Qt Test runs each private slot as a test of its own; the three share no state.
class TestTubeAccuracy : public QObject {
    Q_OBJECT

private slots:
    void medianOfOddAndEvenCounts();
    void errorsAreMediansOfRelativeErrorsPerLabel();
    void floorsAreTheBoundsAtThePhantomsNoise();
};

void TestTubeAccuracy::medianOfOddAndEvenCounts()
{
    // An odd count gives the middle value once sorted, an even one the mean of the middle two,
    // here (2 + 3) / 2, and an empty list 0.
    QCOMPARE(median({3, 1, 2}), 2.0);
    QCOMPARE(median({4, 1, 3, 2}), 2.5);
    QCOMPARE(median({}), 0.0);
}

void TestTubeAccuracy::errorsAreMediansOfRelativeErrorsPerLabel()
{
    // Label 1 holds three pixels of T1 1000 / T2 100, label 0 one pixel.
    const MapGrid labels = grid(2, 2, {1, 1, 0, 1});
    const MapGrid trueT1 = grid(2, 2, {1000, 1000, 500, 1000});
    const MapGrid trueT2 = grid(2, 2, {100, 100, 50, 100});
    const MapGrid t1 = grid(2, 2, {1100, 700, 500, 980});  // errors 10 %, 30 %, 2 %
    const MapGrid t2 = grid(2, 2, {100, 50, 75, 110});     // errors 0 %, 50 %, 10 %
    // Each median is taken on its own: for label 1 the T1 median comes from the first pixel, the
    // T2 median from the last.
    const auto rows = tubeAccuracy(labels, trueT1, trueT2, t1, t2);
    QCOMPARE(rows.size(), std::size_t(2));
    // Rows come in ascending label order, though label 1 is met first in the grid, and label 0
    // counts as a tube like any other.
    QCOMPARE(rows[0].label, 0);
    QCOMPARE(rows[0].pixels, 1);
    QCOMPARE(rows[0].t1Error, 0.0);
    QCOMPARE(rows[0].t2Error, 0.5);
    QCOMPARE(rows[1].label, 1);
    QCOMPARE(rows[1].pixels, 3);
    QCOMPARE(rows[1].trueT1, 1000.0);
    QCOMPARE(rows[1].trueT2, 100.0);
    QVERIFY(std::fabs(rows[1].t1Error - 0.1) < 1e-12);
    QVERIFY(std::fabs(rows[1].t2Error - 0.1) < 1e-12);
    // Ratios 11, 14, 8.9090... against 10: errors 10 %, 40 %, 10.9 %.
    QVERIFY(std::fabs(rows[1].ratioError - (1.0 - 980.0 / 110.0 / 10.0)) < 1e-12);
}

void TestTubeAccuracy::floorsAreTheBoundsAtThePhantomsNoise()
{
    // Two tubes of one tissue each, the second at half the M0: the noise is
    // that of the mean sample over both, as the phantom's is, not each tube's own.
    const Tissue tissues[2] = {{900.0, 80.0, 4.0, 6.0, 1.0}, {400.0, 40.0, 3.0, -8.0, 0.5}};
    PhantomTruth truth;
    truth.labels = MapGrid{2, 3, {1, 1, 1, 2, 2, 2}};
    for (MapId p : kMapIds)
        truth.maps[p] = MapGrid{2, 3, std::vector<double>(3, tissues[0][p])};
    // The loop above filled only the first row of each 2 x 3 map; this appends the second tube's
    // three values to complete it.
    for (MapId p : kMapIds)
        for (int c = 0; c < 3; ++c)
            truth.maps[p].values.push_back(tissues[1][p]);
    const Acquisition acquisition = phaseCycledBssfp(Sequence{});
    double sum = 0.0;
    for (const Tissue &t : tissues)
        for (double v : PairSignals(acquisition, t.t1Ms, t.t2Ms).curve(t))
            sum += v;
    // The mean over 2 tissues of 11 samples, divided by the 50 that tubeBounds is given below.
    // Both tubes have three pixels, so the mean over tissues equals that over pixels.
    const double sigma = sum / 22.0 / 50.0;
    WorkerPool pool(2);
    const std::vector<std::array<double, 2>> floors = tubeBounds(truth, acquisition, 50.0, pool);
    QCOMPARE(floors.size(), std::size_t(2));
    for (int tube = 0; tube < 2; ++tube) {
        const CramerRaoBounds b = cramerRaoBounds(acquisition, tissues[tube], sigma);
        // Dividing by the true T1 makes the floor a relative error, comparable with t1Error;
        // floors[0] belongs to label 1.
        QCOMPARE(floors[tube][0], 0.6745 * b.bounds[T1Map] / tissues[tube].t1Ms);
        QCOMPARE(floors[tube][1], 0.6745 * b.bounds[T2Map] / tissues[tube].t2Ms);
    }
}

QTEST_GUILESS_MAIN(TestTubeAccuracy)
#include "tst_tubeAccuracy.moc"
