// SPDX-License-Identifier: MPL-2.0
// Cramer-Rao bounds: a closed form where one exists, the known degeneracy of
// phase-cycled bSSFP, and what the hybrid acquisition adds.

#include "simulate/acquisition.h"
#include "simulate/cramerRao.h"
#include "simulate/pairSignals.h"
#include "simulate/sequenceFile.h"

#include <QtTest>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
enum { T1, T2, Rozptyl, Offresonance, M0 };

Acquisition hybrid()
{
    Acquisition a;
    std::string error;
    readSequenceFile(SEQUENCE_DIR "/hybrid.json", a, error);
    return a;
}

double rmsDifference(const Curve &a, const Curve &b)
{
    double s = 0.0;
    for (std::size_t i = 0; i < kPhaseCycles; ++i)
        s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s / kPhaseCycles);
}

}  // namespace

class TestCramerRao : public QObject {
    Q_OBJECT

private slots:
    void spoiledFlipAnglesGiveTheClosedFormT1Bound();
    void phaseCyclesAloneLeaveAFamilyOfTissues();
    void hybridBoundsEveryParameter();
    void boundsGrowWithTheNoise();
    void b1KnownIsTheAcquisitionAtItsFlipAngles();
    void freeB1LoosensEveryBound();
};

void TestCramerRao::spoiledFlipAnglesGiveTheClosedFormT1Bound()
{
    // Eleven spoiled flip angles at one TE: S_i = A g_i(T1) with
    // g_i = sin(a_i) (1 - E1) / (1 - E1 cos a_i) and A = M0 exp(-TE/T2 - pi rozptyl TE).
    // Only T1 and A are seen: T2, rozptyl and M0 trade against each other in A,
    // and off-resonance does not enter. T1's bound is that of the 2 x 2 problem.
    Acquisition a;
    const double tr = 6.0, te = 2.0;
    for (std::size_t i = 0; i < kPhaseCycles; ++i) {
        a.samples[i].kind = SampleKind::Spgr;
        a.samples[i].flipAngleDeg = 2.0 + 3.0 * double(i);
        a.samples[i].trMs = tr;
        a.samples[i].teMs = te;
    }
    const Tissue t{1100.0, 70.0, 3.0, 12.0, 0.9};
    const double sigma = 1e-3;
    const double amplitude = t.m0 * std::exp(-te / t.t2Ms - kPi * t.rozptylHz * te * 1e-3);
    const double e1 = std::exp(-tr / t.t1Ms), de1 = e1 * tr / (t.t1Ms * t.t1Ms);
    double faa = 0.0, fat = 0.0, ftt = 0.0;
    for (const AcquisitionSample &s : a.samples) {
        const double sa = std::sin(s.flipAngleDeg * kPi / 180.0), ca = std::cos(s.flipAngleDeg * kPi / 180.0);
        const double g = sa * (1.0 - e1) / (1.0 - e1 * ca);
        const double dg = sa * (ca - 1.0) / ((1.0 - e1 * ca) * (1.0 - e1 * ca)) * de1;
        faa += g * g;
        fat += g * amplitude * dg;
        ftt += amplitude * dg * amplitude * dg;
    }
    const double t1Bound = sigma * std::sqrt(faa / (faa * ftt - fat * fat));

    const CramerRaoBounds b = cramerRaoBounds(a, t, sigma);
    QVERIFY2(std::fabs(b.bounds[T1] / t1Bound - 1.0) < 1e-5,
             qPrintable(QString("%1 against %2").arg(b.bounds[T1]).arg(t1Bound)));
    QVERIFY(b.degenerate);
    for (int p : {T2, Rozptyl, Offresonance, M0})
        QVERIFY2(std::isinf(b.bounds[std::size_t(p)]), parameterName(std::size_t(p)));
}

void TestCramerRao::phaseCyclesAloneLeaveAFamilyOfTissues()
{
    // Two tissues far apart give the same eleven phase-cycled magnitudes at 15
    // degrees, to a small fraction of the noise of a real scan.
    const Acquisition a = phaseCycledBssfp(Sequence{5.0, 15.0});
    const Tissue first{1930.0, 395.0, 4.0, 6.0, 0.93};
    const Tissue second{1699.8, 441.1, 8.0, 6.0, 0.9223};
    const Curve c1 = acquisitionCurve(a, first), c2 = acquisitionCurve(a, second);
    QVERIFY2(rmsDifference(c1, c2) < 2e-4 * c1[0] + 1e-5, qPrintable(QString::number(rmsDifference(c1, c2))));

    const CramerRaoBounds b = cramerRaoBounds(a, first, 1e-3);
    QVERIFY(b.degenerate);
    for (int p : {T1, T2, Rozptyl, M0})
        QVERIFY2(std::isinf(b.bounds[std::size_t(p)]), parameterName(std::size_t(p)));
    QVERIFY(std::isfinite(b.bounds[Offresonance]));
    // The unseen direction is the family's: a step along it leaves the samples
    // as they are, to second order, where the same step in T1 alone does not.
    const double step = 0.01;
    Tissue along = first, t1Only = first;
    along.t1Ms *= 1.0 + step * b.unseenDirection[T1];
    along.t2Ms *= 1.0 + step * b.unseenDirection[T2];
    along.rozptylHz += step * b.unseenDirection[Rozptyl];
    along.offresonanceHz += step * b.unseenDirection[Offresonance];
    along.m0 *= 1.0 + step * b.unseenDirection[M0];
    t1Only.t1Ms *= 1.0 + step;
    const double moved = rmsDifference(acquisitionCurve(a, along), c1);
    const double t1Moved = rmsDifference(acquisitionCurve(a, t1Only), c1);
    QVERIFY2(moved < 1e-3 * t1Moved, qPrintable(QString("%1 against %2").arg(moved).arg(t1Moved)));
}

void TestCramerRao::hybridBoundsEveryParameter()
{
    const Tissue t{1930.0, 395.0, 4.0, 6.0, 0.93};
    const Acquisition a = hybrid();
    const Curve c = acquisitionCurve(a, t);
    double mean = 0.0;
    for (double v : c)
        mean += v / kPhaseCycles;
    const CramerRaoBounds b = cramerRaoBounds(a, t, mean / 100.0);
    QVERIFY(!b.degenerate);
    for (std::size_t p = 0; p < kParameters; ++p)
        QVERIFY2(std::isfinite(b.bounds[p]) && b.bounds[p] > 0.0, parameterName(p));
    // At SNR 100 T1 and T2 are known to a few percent, as the demo needs.
    QVERIFY2(b.bounds[T1] < 0.06 * t.t1Ms, qPrintable(QString::number(b.bounds[T1])));
    QVERIFY2(b.bounds[T2] < 0.06 * t.t2Ms, qPrintable(QString::number(b.bounds[T2])));
}

void TestCramerRao::boundsGrowWithTheNoise()
{
    const Tissue t{800.0, 60.0, 2.0, -9.0, 1.1};
    const Acquisition a = hybrid();
    const CramerRaoBounds low = cramerRaoBounds(a, t, 1e-3);
    const CramerRaoBounds high = cramerRaoBounds(a, t, 3e-3);
    for (std::size_t p = 0; p < kParameters; ++p) {
        QCOMPARE(low.values[p], p == T1 ? 800.0 : p == T2 ? 60.0 : p == Rozptyl ? 2.0 : p == Offresonance ? -9.0 : 1.1);
        QVERIFY(std::fabs(high.bounds[p] / low.bounds[p] - 3.0) < 1e-9);
    }
}

void TestCramerRao::b1KnownIsTheAcquisitionAtItsFlipAngles()
{
    const Tissue t{1230.0, 126.0, 4.0, 10.0, 0.95};
    const Acquisition a = hybrid();
    const CramerRaoBounds atB1 = cramerRaoBounds(a, t, 1e-3, 0.9);
    const CramerRaoBounds scaled = cramerRaoBounds(scaledFlipAngles(a, 0.9), t, 1e-3);
    QCOMPARE(atB1.count, kParameters);
    for (std::size_t p = 0; p < kParameters; ++p)
        QVERIFY2(std::fabs(atB1.bounds[p] / scaled.bounds[p] - 1.0) < 1e-12, parameterName(p));
    // B1 1 is the acquisition as it is, bit for bit.
    const CramerRaoBounds nominal = cramerRaoBounds(a, t, 1e-3, 1.0);
    const CramerRaoBounds plain = cramerRaoBounds(a, t, 1e-3);
    for (std::size_t p = 0; p < kParameters; ++p)
        QCOMPARE(nominal.bounds[p], plain.bounds[p]);
}

void TestCramerRao::freeB1LoosensEveryBound()
{
    // Information can only be lost by freeing a parameter, and the hybrid's
    // T1 rests on the spoiled samples' flip angles: freed, B1 takes most of it.
    const Acquisition a = hybrid();
    for (const Tissue &t : {Tissue{1930.0, 395.0, 4.0, 10.0, 0.95}, Tissue{638.0, 44.1, 4.0, 10.0, 0.95}}) {
        const Curve c = acquisitionCurve(a, t);
        double mean = 0.0;
        for (double v : c)
            mean += v / kPhaseCycles;
        const CramerRaoBounds known = cramerRaoBounds(a, t, mean / 100.0);
        const CramerRaoBounds free = cramerRaoBounds(a, t, mean / 100.0, 1.0, true);
        QCOMPARE(free.count, kMostParameters);
        QCOMPARE(free.values[kB1Parameter], 1.0);
        QCOMPARE(QString(parameterName(kB1Parameter)), QString("B1"));
        QVERIFY(std::isfinite(free.bounds[kB1Parameter]) && free.bounds[kB1Parameter] > 0.0);
        for (std::size_t p = 0; p < kParameters; ++p)
            QVERIFY2(free.bounds[p] >= known.bounds[p] * (1.0 - 1e-9), parameterName(p));
        QVERIFY2(free.bounds[T1] > 3.0 * known.bounds[T1],
                 qPrintable(QString("%1 against %2").arg(free.bounds[T1]).arg(known.bounds[T1])));
        const std::string table = cramerRaoTable(free, mean / 100.0, 100.0);
        QVERIFY2(QString::fromStdString(table).contains(", B1 a free parameter too\n"), table.c_str());
        QVERIFY2(QString::fromStdString(table).contains(QRegularExpression("\nB1 +1 +[0-9.e-]+ +[0-9.]+%\n")),
                 table.c_str());
    }
}

QTEST_GUILESS_MAIN(TestCramerRao)
#include "tst_cramerRao.moc"
