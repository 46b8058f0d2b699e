// SPDX-License-Identifier: MPL-2.0
// The RF-spoiled gradient echo by extended phase graphs against an isochromat
// simulation written here on its own: many isochromats spread over one turn
// of the spoiler gradient, every pulse at its quadratic RF phase, run pulse by
// pulse into the steady state; and against the closed forms at its limits.

#include "simulate/acquisition.h"
#include "simulate/pairSignals.h"
#include "simulate/rfSpoiling.h"
#include "simulate/spgr.h"

#include <QtTest>

#include <array>
#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

using Matrix = std::array<std::array<double, 3>, 3>;

// Right-handed rotation by angle about a unit axis (Rodrigues' formula).
Matrix rotation(const std::array<double, 3> &n, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    return {{{c + n[0] * n[0] * t, n[0] * n[1] * t - n[2] * s, n[0] * n[2] * t + n[1] * s},
             {n[1] * n[0] * t + n[2] * s, c + n[1] * n[1] * t, n[1] * n[2] * t - n[0] * s},
             {n[2] * n[0] * t - n[1] * s, n[2] * n[1] * t + n[0] * s, c + n[2] * n[2] * t}}};
}

// The magnitude of the voxel's transverse magnetisation just after the last
// of `pulses` pulses, M0 = 1. Isochromat j precesses 2 pi j / N in every TR
// (the spoiler's turn across the voxel); pulse n turns about the transverse
// axis at the RF phase increment n (n + 1) / 2, which is summed in degrees
// and kept within 360 so that it does not lose its digits over the pulses.
double isochromatSteadyState(double flipDeg, double trMs, double t1, double t2, double incrementDeg,
                             std::size_t isochromats, int pulses)
{
    std::vector<std::array<double, 3>> m(isochromats, {0.0, 0.0, 1.0});
    std::vector<double> cosBeta(isochromats), sinBeta(isochromats);
    for (std::size_t j = 0; j < isochromats; ++j) {
        cosBeta[j] = std::cos(2.0 * kPi * double(j) / double(isochromats));
        sinBeta[j] = std::sin(2.0 * kPi * double(j) / double(isochromats));
    }
    const double e1 = std::exp(-trMs / t1), e2 = std::exp(-trMs / t2);
    double phaseDeg = 0.0, signal = 0.0;
    for (int n = 0; n < pulses; ++n) {
        phaseDeg = std::fmod(phaseDeg + incrementDeg * n, 360.0);
        const double phi = phaseDeg * kPi / 180.0;
        const Matrix r = rotation({std::cos(phi), std::sin(phi), 0.0}, -flipDeg * kPi / 180.0);
        double sumX = 0.0, sumY = 0.0;
        for (std::size_t j = 0; j < isochromats; ++j) {
            std::array<double, 3> &v = m[j];
            const std::array<double, 3> p = {r[0][0] * v[0] + r[0][1] * v[1] + r[0][2] * v[2],
                                             r[1][0] * v[0] + r[1][1] * v[1] + r[1][2] * v[2],
                                             r[2][0] * v[0] + r[2][1] * v[1] + r[2][2] * v[2]};
            sumX += p[0];
            sumY += p[1];
            const double c = cosBeta[j], s = sinBeta[j];
            v = {e2 * (c * p[0] - s * p[1]), e2 * (s * p[0] + c * p[1]), e1 * p[2] + 1.0 - e1};
        }
        signal = std::hypot(sumX, sumY) / double(isochromats);
    }
    return signal;
}

// Gradient-spoiled SSFP without RF spoiling (FISP): the signal just after the
// pulse in closed form (Haenicke and Vogel), the isochromats' average over
// the spoiler's turn.
double fispSignal(double flipDeg, double trMs, double t1, double t2)
{
    const double a = flipDeg * kPi / 180.0;
    const double e1 = std::exp(-trMs / t1), e2 = std::exp(-trMs / t2);
    const double p = 1.0 - e1 * std::cos(a) - e2 * e2 * (e1 - std::cos(a));
    const double q = e2 * (1.0 - e1) * (1.0 + std::cos(a));
    return std::tan(0.5 * a) * (1.0 - (e1 - std::cos(a)) * (1.0 - e2 * e2) / std::sqrt(p * p - q * q));
}

double ernst(double flipDeg, double trMs, double t1)
{
    const double a = flipDeg * kPi / 180.0, e1 = std::exp(-trMs / t1);
    return std::sin(a) * (1.0 - e1) / (1.0 - e1 * std::cos(a));
}

double relative(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

}  // namespace

class TestRfSpoiling : public QObject {
    Q_OBJECT

private slots:
    void steadyStateIsTheIsochromatSimulation_data();
    void steadyStateIsTheIsochromatSimulation();
    void moreStatesChangeNothing_data();
    void moreStatesChangeNothing();
    void withoutAnIncrementItIsFisp();
    void transverseDecayWithinOneTrIsErnst();
    void theSignOfTheIncrementDoesNotMatter();
    void acquisitionTakesTheIncrementFromItsSample();
};

void TestRfSpoiling::steadyStateIsTheIsochromatSimulation_data()
{
    QTest::addColumn<double>("flip");
    QTest::addColumn<double>("t1");
    QTest::addColumn<double>("t2");
    QTest::addColumn<double>("increment");
    // The phantom's long-T2 tubes, where spoiling matters most, and a brain-like
    // tissue, at the scanners' increments; TR 5 ms throughout.
    const struct {
        const char *name;
        double flip, t1, t2;
    } tissues[] = {
        {"tube 1 (T2 1420 ms) at 5 degrees", 5.0, 2430.0, 1420.0},
        {"tube 3 (T2 395 ms) at 14 degrees", 14.0, 1930.0, 395.0},
        {"white matter (T2 70 ms) at 20 degrees", 20.0, 830.0, 70.0},
    };
    for (const auto &t : tissues)
        for (double increment : {117.0, 50.0, 150.0, 0.0})
            QTest::newRow(qPrintable(QString("%1, %2 degrees").arg(t.name).arg(increment)))
                << t.flip << t.t1 << t.t2 << increment;
    QTest::newRow("T1 5 s, T2 2.9 s at 8 degrees, 117 degrees") << 8.0 << 5000.0 << 2900.0 << 117.0;
}

void TestRfSpoiling::steadyStateIsTheIsochromatSimulation()
{
    QFETCH(double, flip);
    QFETCH(double, t1);
    QFETCH(double, t2);
    QFETCH(double, increment);
    constexpr double tr = 5.0;
    // Isochromats enough that the order N, which N of them cannot tell from
    // order 0, has decayed to 1e-11; pulses enough that the start is
    // forgotten to 1e-12.
    // No part of the magnetisation forgets its start more slowly than by E1 a TR.
    const auto isochromats = std::size_t(std::ceil(std::log(1e-11) / (-tr / t2)));
    const int pulses = int(std::ceil(28.0 * t1 / tr)) + 200;
    const double expected = isochromatSteadyState(flip, tr, t1, t2, increment, isochromats, pulses);
    const SpoiledSteadyState epg = rfSpoiledSteadyState(flip, tr, t1, t2, increment);
    QVERIFY2(relative(epg.magnitude, expected) < 1e-9,
             qPrintable(
                 QString("EPG %1, isochromats %2").arg(epg.magnitude, 0, 'g', 17).arg(expected, 0, 'g', 17)));
    // Far from ideal spoiling where T2 is long: the model matters there.
    if (t2 > 300.0 && increment == 117.0)
        QVERIFY(relative(epg.magnitude, ernst(flip, tr, t1)) > 0.05);
}

void TestRfSpoiling::moreStatesChangeNothing_data()
{
    QTest::addColumn<double>("flip");
    QTest::addColumn<double>("tr");
    QTest::addColumn<double>("t1");
    QTest::addColumn<double>("t2");
    QTest::addColumn<double>("increment");
    QTest::newRow("T2 below TR") << 15.0 << 5.0 << 500.0 << 2.0 << 117.0;
    QTest::newRow("a 1 degree flip") << 1.0 << 5.0 << 1000.0 << 100.0 << 117.0;
    QTest::newRow("90 degrees") << 90.0 << 5.0 << 1000.0 << 100.0 << 50.0;
    QTest::newRow("T1 5 s, T2 3 s") << 5.0 << 5.0 << 5000.0 << 3000.0 << 117.0;
    QTest::newRow("TR 0.5 ms, T2 1420 ms") << 5.0 << 0.5 << 2430.0 << 1420.0 << 117.0;
    QTest::newRow("an increment of 1 degree") << 10.0 << 5.0 << 1500.0 << 600.0 << 1.0;
    QTest::newRow("an increment of 180 degrees") << 10.0 << 5.0 << 1500.0 << 600.0 << 180.0;
    QTest::newRow("no RF spoiling, T2 1420 ms") << 5.0 << 5.0 << 2430.0 << 1420.0 << 0.0;
}

void TestRfSpoiling::moreStatesChangeNothing()
{
    QFETCH(double, flip);
    QFETCH(double, tr);
    QFETCH(double, t1);
    QFETCH(double, t2);
    QFETCH(double, increment);
    const SpoiledSteadyState kept = rfSpoiledSteadyState(flip, tr, t1, t2, increment);
    QCOMPARE(kept.states, spoilingStates(tr, t2));
    const double doubled = rfSpoiledSteadyState(flip, tr, t1, t2, increment, 2 * kept.states).magnitude;
    // Equal to rounding: some 1e-16 a state over the T2 / TR states that the
    // elimination remembers.
    QVERIFY2(relative(kept.magnitude, doubled) < 1e-15 * std::max(10.0, t2 / tr),
             qPrintable(QString("%1 states %2, twice as many %3")
                            .arg(kept.states)
                            .arg(kept.magnitude, 0, 'g', 17)
                            .arg(doubled, 0, 'g', 17)));
    // Far fewer would not do: with a fiftieth of them (about 0.4 T2 / TR) the
    // echo of a long T2 at TR 5 ms and 117 degrees is off in the fifth digit
    // or before.
    if (tr == 5.0 && t2 / tr > 100.0 && increment == 117.0) {
        const double few = rfSpoiledSteadyState(flip, tr, t1, t2, increment, kept.states / 50).magnitude;
        QVERIFY(relative(few, doubled) > 1e-9);
    }
}

void TestRfSpoiling::withoutAnIncrementItIsFisp()
{
    for (double flip : {5.0, 30.0, 70.0})
        for (double t2 : {20.0, 100.0, 800.0}) {
            const double fisp = fispSignal(flip, 5.0, 1200.0, t2);
            QVERIFY2(relative(rfSpoiledSteadyState(flip, 5.0, 1200.0, t2, 0.0).magnitude, fisp) < 1e-12,
                     qPrintable(QString("flip %1, T2 %2").arg(flip).arg(t2)));
        }
}

void TestRfSpoiling::transverseDecayWithinOneTrIsErnst()
{
    // With T2 a tenth of TR nothing transverse lives to the next pulse
    // (E2 = 5e-5): every increment gives Ernst's longitudinal steady state.
    for (double increment : {0.0, 50.0, 117.0})
        for (double flip : {5.0, 20.0, 60.0})
            QVERIFY(relative(rfSpoiledSteadyState(flip, 5.0, 900.0, 0.5, increment).magnitude,
                             ernst(flip, 5.0, 900.0))
                    < 1e-4);
}

void TestRfSpoiling::theSignOfTheIncrementDoesNotMatter()
{
    for (double increment : {117.0, 50.0, 150.0})
        QVERIFY(relative(rfSpoiledSteadyState(8.0, 5.0, 2180.0, 612.0, -increment).magnitude,
                         rfSpoiledSteadyState(8.0, 5.0, 2180.0, 612.0, increment).magnitude)
                < 1e-13);
}

void TestRfSpoiling::acquisitionTakesTheIncrementFromItsSample()
{
    Acquisition a;
    for (std::size_t i = 0; i < kPhaseCycles; ++i) {
        AcquisitionSample &s = a.samples[i];
        s.kind = SampleKind::Spgr;
        s.flipAngleDeg = 4.0 + double(i);
        s.trMs = 5.0;
        s.teMs = 2.0;
        if (i % 2 == 1)
            s.spoilingIncrementDeg = i < 6 ? 117.0 : 50.0;
    }
    const Tissue tissue{2180.0, 612.0, 3.0, 12.0, 0.9};
    const Curve curve = acquisitionCurve(a, tissue);
    for (std::size_t i = 0; i < kPhaseCycles; ++i) {
        const AcquisitionSample &s = a.samples[i];
        // Ideal spoiling is the Ernst formula, bit for bit as before.
        const double expected = tissue.m0
                                * (s.spoilingIncrementDeg
                                       ? rfSpoiledSignal(s.flipAngleDeg, 5.0, 2.0, tissue.t1Ms, tissue.t2Ms,
                                                         3.0, *s.spoilingIncrementDeg)
                                       : spgrSignal(s.flipAngleDeg, 5.0, 2.0, tissue.t1Ms, tissue.t2Ms, 3.0));
        QCOMPARE(curve[i], expected);
    }
    // Off-resonance moves no spoiled sample.
    Tissue shifted = tissue;
    shifted.offresonanceHz = -20.0;
    QCOMPARE(acquisitionCurve(a, shifted), curve);
}

QTEST_GUILESS_MAIN(TestRfSpoiling)
#include "tst_rfSpoiling.moc"
