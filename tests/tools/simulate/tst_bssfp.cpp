// SPDX-License-Identifier: MPL-2.0
// The bSSFP steady state against closed-form results and limiting cases.

#include "simulate/bssfp.h"
#include "simulate/bssfpLorentzian.h"

#include <QtTest>

#include <cmath>
#include <complex>

namespace {

// Holds the simulator's bSSFP signals to results reached by other routes: closed forms, limiting
// cases, symmetries of the phase cycles and slow numerical averages. The checks build on each
// other. The closed form confirms echoSignal(), the brute-force averages sum echoSignal() to
// confirm EchoSeries, and the series is then the reference for lorentzianBssfpSample(). A failure
// near the start can therefore be the cause of later ones, and is the one to look at first.
constexpr double kPi = 3.14159265358979323846;

// The second argument is the reference and alone sets the scale, so the order matters. The floor
// avoids a division by zero: against a reference of 0, only a value of 0 or next to it passes.
double relativeDifference(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-300); }

// Magnitude of the steady-state echo at TE = TR/2 for precession theta per TR,
// from the closed form of the bSSFP steady state as an ellipse (M0 = 1):
// M sqrt(E2) |1 - E2 e^{i theta}| / (1 - b cos theta).
double closedFormEcho(double trMs, double flipDeg, double t1, double t2, double theta)
{
    // TR, T1 and T2 are all in milliseconds, so the exponents have no unit.
    const double e1 = std::exp(-trMs / t1), e2 = std::exp(-trMs / t2);
    const double ca = std::cos(flipDeg * kPi / 180.0), sa = std::sin(flipDeg * kPi / 180.0);
    const double d = 1.0 - e1 * ca - e2 * e2 * (e1 - ca);
    const double m = (1.0 - e1) * sa / d;
    const double b = e2 * (1.0 - e1) * (1.0 + ca) / d;
    // sqrt(E2) is the decay over the half TR between pulse and echo. At theta = pi a factor 1 + E2
    // cancels and the formula of the on-resonance test remains; at theta = 0 the numerator shrinks
    // to 1 - E2, the dark band.
    return m * std::sqrt(e2) * std::abs(1.0 - e2 * std::polar(1.0, theta)) / (1.0 - b * std::cos(theta));
}

// The same average as EchoSeries::averagedEcho, computed the slow way: the
// trapezoidal rule over one 2/TR period with the wrapped Lorentzian density as
// weight, on a grid much finer than any feature of the integrand.
std::complex<double> bruteForceAverageAtIncrement(const Sequence &seq, double t1, double t2, double offresonanceHz,
                                                  double rozptylHz, double increment)
{
    const double tr = seq.trMs * 1e-3;
    // u is half the precession per TR, so one turn of u is two turns of theta. It takes both,
    // because the complex echo at TR/2 changes sign after a single turn. An RF phase increment
    // lowers theta by its own size, hence u by half of it.
    const double u0 = kPi * offresonanceHz * tr - 0.5 * increment;
    // The decay belongs to the half width, rozptyl / 2: at 4 Hz and a TR of 5 ms rho is
    // exp(-0.0314) = 0.969. The spread must be above 0, since at rho = 1 the density below
    // vanishes or becomes 0 / 0.
    const double rho = std::exp(-kPi * 0.5 * rozptylHz * tr);
    // The points lie 4.8e-5 apart in u. The narrowest spread tested, 0.5 Hz, has a half width of
    // 0.0039 there, about 80 points.
    const int n = 1 << 17;
    std::complex<double> sum = 0.0;
    for (int j = 0; j < n; ++j) {
        const double u = 2.0 * kPi * j / n;
        // Left without its factor 1 / (2 pi), this density has a mean of 1 over the turn, so
        // dividing the sum by n is all the normalisation needed.
        const double density = (1.0 - rho * rho) / (1.0 - 2.0 * rho * std::cos(u - u0) + rho * rho);
        sum += density * echoSignal(seq, t1, t2, 2.0 * u);
    }
    return sum / double(n);
}

std::complex<double> bruteForceAverage(const Sequence &seq, double t1, double t2, double offresonanceHz,
                                       double rozptylHz, std::size_t cycle)
{
    return bruteForceAverageAtIncrement(seq, t1, t2, offresonanceHz, rozptylHz, phaseIncrement(cycle));
}

}  // namespace

class TestBssfp : public QObject {
    Q_OBJECT

private slots:
    void steadyStateMatchesTheClosedForm_data();
    void steadyStateMatchesTheClosedForm();
    void onResonanceSignalIsTheClassicFormula();
    void veryShortT2LeavesTheErnstLongitudinalSteadyState();
    void withoutRelaxationTheProfileIsTheLimitOfTheClosedForm();
    void oppositeOffresonanceMirrorsThePhaseCycles_data();
    void oppositeOffresonanceMirrorsThePhaseCycles();
    void oneEleventhOfTheBandShiftsTheCyclesByOne();
    void profileRepeatsEveryOneOverTr();
    void m0ScalesTheCurve();
    void vanishingSpreadIsASingleIsochromat_data();
    void vanishingSpreadIsASingleIsochromat();
    void spreadAverageMatchesBruteForceQuadrature_data();
    void spreadAverageMatchesBruteForceQuadrature();
    void spreadAverageAtAnyIncrementMatchesBruteForceQuadrature_data();
    void spreadAverageAtAnyIncrementMatchesBruteForceQuadrature();
    void rozptylIsTheFullWidthOfALorentzianInHertz();
    void widerSpreadLowersTheSignalNearThePassband();
    void closedFormSpreadAverageIsTheSeries_data();
    void closedFormSpreadAverageIsTheSeries();
};

void TestBssfp::steadyStateMatchesTheClosedForm_data()
{
    QTest::addColumn<double>("tr");
    QTest::addColumn<double>("flip");
    QTest::addColumn<double>("t1");
    QTest::addColumn<double>("t2");
    QTest::newRow("white matter at 30 degrees") << 5.0 << 30.0 << 830.0 << 80.0;
    QTest::newRow("fluid at a low flip angle") << 5.0 << 8.0 << 2400.0 << 1400.0;
    QTest::newRow("short T1 and T2 at a long TR") << 12.0 << 60.0 << 60.0 << 6.0;
    // With cos(a) = 0 and E1 = E2 several terms of the closed form drop out or coincide, a special
    // case beside the general rows.
    QTest::newRow("T1 equal to T2 at 90 degrees") << 4.0 << 90.0 << 300.0 << 300.0;
}

void TestBssfp::steadyStateMatchesTheClosedForm()
{
    QFETCH(double, tr);
    QFETCH(double, flip);
    QFETCH(double, t1);
    QFETCH(double, t2);
    const Sequence seq{tr, flip};
    for (int k = 0; k < 48; ++k) {
        // The offset of 0.37 keeps the 48 angles off 0, pi / 2 and pi, so that agreement does not
        // rest on a special angle.
        const double theta = -kPi + 2.0 * kPi * (k + 0.37) / 48.0;
        const double expected = closedFormEcho(tr, flip, t1, t2, theta);
        // Only magnitudes are compared, as the closed form gives no phase.
        const double got = std::abs(echoSignal(seq, t1, t2, theta));
        QVERIFY2(relativeDifference(got, expected) < 1e-12,
                 qPrintable(QString("theta %1: %2 against %3").arg(theta).arg(got, 0, 'g', 17).arg(expected, 0, 'g', 17)));
    }
}

void TestBssfp::onResonanceSignalIsTheClassicFormula()
{
    // Precession of pi per TR is the centre of the passband: the alternating-RF
    // on-resonance formula M0 sin(a) (1 - E1) sqrt(E2) / (1 - (E1 - E2) cos(a) - E1 E2).
    const Sequence seq{5.0, 40.0};
    const Tissue tissue{900.0, 95.0, 0.0, 100.0, 1.0};  // 100 Hz * 5 ms = half a turn
    const double e1 = std::exp(-5.0 / 900.0), e2 = std::exp(-5.0 / 95.0);
    const double a = 40.0 * kPi / 180.0;
    const double expected = std::sin(a) * (1.0 - e1) * std::sqrt(e2) / (1.0 - (e1 - e2) * std::cos(a) - e1 * e2);
    // Sample 0 is the cycle whose increment adds nothing to the precession, so the tissue's 100 Hz
    // alone puts it at pi.
    QVERIFY(relativeDifference(isochromatCurve(seq, tissue)[0], expected) < 1e-12);
}

void TestBssfp::veryShortT2LeavesTheErnstLongitudinalSteadyState()
{
    // Without transverse coherence the longitudinal magnetisation before each
    // pulse is Ernst's (1 - E1) / (1 - E1 cos a); the pulse tips it by a.
    const Sequence seq{6.0, 25.0};
    const double e1 = std::exp(-6.0 / 700.0);
    const double a = 25.0 * kPi / 180.0;
    const double mz = (1.0 - e1) / (1.0 - e1 * std::cos(a));
    // With a T2 of 1e-3 ms, E2 is exp(-6000), which is 0 in double precision. Nothing transverse
    // lasts until the next pulse, so the three angles must give the same result.
    for (double theta : {0.0, 1.0, kPi}) {
        const auto m = steadyStateAfterPulse(seq, 700.0, 1e-3, theta);
        // The length of the transverse part is compared, which leaves its direction in the plane
        // open.
        QVERIFY(relativeDifference(std::hypot(m[0], m[1]), mz * std::sin(a)) < 1e-12);
        QVERIFY(relativeDifference(m[2], mz * std::cos(a)) < 1e-12);
    }
}

void TestBssfp::withoutRelaxationTheProfileIsTheLimitOfTheClosedForm()
{
    // With T1 = T2 -> infinity the closed form tends to
    // 2 sin(a) |sin(theta / 2)| / (3 - cos(a) - (1 + cos(a)) cos(theta)),
    // which is sin(a) / 2 at the passband centre and 0 at the band.
    const Sequence seq{5.0, 50.0};
    const double a = 50.0 * kPi / 180.0;
    // The angles keep clear of 0, where the expected signal vanishes and a relative comparison
    // loses its meaning. A T1 and T2 of 1e9 ms leave a decay of 5e-9 per TR, well below what the
    // limit of 1e-6 can see.
    for (double theta : {0.3, 1.2, 2.0, kPi}) {
        const double expected =
            2.0 * std::sin(a) * std::fabs(std::sin(theta / 2)) / (3.0 - std::cos(a) - (1.0 + std::cos(a)) * std::cos(theta));
        QVERIFY(relativeDifference(std::abs(echoSignal(seq, 1e9, 1e9, theta)), expected) < 1e-6);
    }
    // At theta = pi the terms in cos(a) cancel: 2 sin(a) / (3 + 1) is sin(a) / 2.
    QVERIFY(relativeDifference(std::abs(echoSignal(seq, 1e9, 1e9, kPi)), std::sin(a) / 2) < 1e-6);
    // The expected value is 0 here, so the limit is an absolute one.
    QVERIFY(std::abs(echoSignal(seq, 1e9, 1e9, 0.0)) < 1e-6);
}

void TestBssfp::oppositeOffresonanceMirrorsThePhaseCycles_data()
{
    QTest::addColumn<double>("rozptyl");
    QTest::newRow("single isochromat") << 0.0;
    QTest::newRow("a 6 Hz spread") << 6.0;
}

void TestBssfp::oppositeOffresonanceMirrorsThePhaseCycles()
{
    QFETCH(double, rozptyl);
    const Sequence seq{5.0, 20.0};
    const Curve plus = bssfpCurve(seq, Tissue{1100.0, 120.0, rozptyl, 17.0, 1.0});
    const Curve minus = bssfpCurve(seq, Tissue{1100.0, 120.0, rozptyl, -17.0, 1.0});
    // Reversing both the off-resonance and the increment reverses theta, which leaves the
    // magnitude as it is. Of 11 cycles, cycle 3 pairs with cycle 8; the remainder sends cycle 0 to
    // itself instead of past the end.
    for (std::size_t n = 0; n < kPhaseCycles; ++n)
        QVERIFY(relativeDifference(plus[n], minus[(kPhaseCycles - n) % kPhaseCycles]) < 1e-9);
    // And the curve does change with the sign: the test above is not empty.
    QVERIFY(relativeDifference(plus[1], minus[1]) > 1e-3);
}

void TestBssfp::oneEleventhOfTheBandShiftsTheCyclesByOne()
{
    const Sequence seq{5.0, 20.0};
    // A band is 1 / TR = 200 Hz wide, so the step is 18.18 Hz: it adds as much precession per TR
    // as one step of the phase increment takes away.
    const double step = 1000.0 / (11.0 * 5.0);  // Hz
    const Curve base = bssfpCurve(seq, Tissue{600.0, 55.0, 3.0, 4.0, 1.0});
    const Curve shifted = bssfpCurve(seq, Tissue{600.0, 55.0, 3.0, 4.0 + step, 1.0});
    // The loop starts at 1 because n is unsigned and n - 1 would wrap around at 0. Cycle 0 takes
    // its value from the last cycle, in the check that follows.
    for (std::size_t n = 1; n < kPhaseCycles; ++n)
        QVERIFY(relativeDifference(shifted[n], base[n - 1]) < 1e-9);
    QVERIFY(relativeDifference(shifted[0], base[kPhaseCycles - 1]) < 1e-9);
}

void TestBssfp::profileRepeatsEveryOneOverTr()
{
    const Sequence seq{5.0, 30.0};
    const Curve a = bssfpCurve(seq, Tissue{1500.0, 200.0, 2.0, -9.0, 1.0});
    // 200 Hz is 1 / TR, one whole turn more per TR. The complex echo changes its sign with it, the
    // magnitudes in the curve do not.
    const Curve b = bssfpCurve(seq, Tissue{1500.0, 200.0, 2.0, -9.0 + 200.0, 1.0});
    for (std::size_t n = 0; n < kPhaseCycles; ++n)
        QVERIFY(relativeDifference(a[n], b[n]) < 1e-9);
}

void TestBssfp::m0ScalesTheCurve()
{
    const Sequence seq{5.0, 30.0};
    const Curve one = bssfpCurve(seq, Tissue{800.0, 70.0, 4.0, 11.0, 1.0});
    const Curve more = bssfpCurve(seq, Tissue{800.0, 70.0, 4.0, 11.0, 2.5});
    // The limit is only a few units of rounding, so M0 has to act as a plain factor on a curve
    // that is otherwise computed alike.
    for (std::size_t n = 0; n < kPhaseCycles; ++n)
        QVERIFY(relativeDifference(more[n], 2.5 * one[n]) < 1e-15);
}

void TestBssfp::vanishingSpreadIsASingleIsochromat_data()
{
    QTest::addColumn<double>("t2");
    QTest::newRow("short T2") << 8.0;
    // E2 is exp(-5 / 1400) = 0.9964 here, so echoes fade slowly from one TR to the next and the
    // profile changes steeply near the bands.
    QTest::newRow("long T2, sharp bands") << 1400.0;
}

void TestBssfp::vanishingSpreadIsASingleIsochromat()
{
    QFETCH(double, t2);
    const Sequence seq{5.0, 15.0};
    const EchoSeries series(seq, 2000.0, t2);
    const Tissue single{2000.0, t2, 0.0, 7.5, 1.0};
    const Curve exact = isochromatCurve(seq, single);
    // At a spread of exactly 0 the two curves must be equal by their own comparison, without the
    // tolerance that the narrow spread gets below.
    QCOMPARE(bssfpCurve(series, seq, single), exact);
    Tissue narrow = single;
    // Tiny but not 0: the average has to run into the single isochromat without a jump as the
    // spread vanishes.
    narrow.rozptylHz = 1e-9;
    const Curve averaged = bssfpCurve(series, seq, narrow);
    for (std::size_t n = 0; n < kPhaseCycles; ++n)
        QVERIFY2(relativeDifference(averaged[n], exact[n]) < 1e-9,
                 qPrintable(QString("cycle %1: %2 against %3").arg(n).arg(averaged[n]).arg(exact[n])));
}

void TestBssfp::spreadAverageMatchesBruteForceQuadrature_data()
{
    QTest::addColumn<double>("t1");
    QTest::addColumn<double>("t2");
    QTest::addColumn<double>("rozptyl");
    QTest::newRow("muscle-like, 4 Hz") << 1000.0 << 45.0 << 4.0;
    QTest::newRow("fluid, 1 Hz") << 2400.0 << 1400.0 << 1.0;
    QTest::newRow("fluid, 40 Hz") << 2400.0 << 1400.0 << 40.0;
}

void TestBssfp::spreadAverageMatchesBruteForceQuadrature()
{
    QFETCH(double, t1);
    QFETCH(double, t2);
    QFETCH(double, rozptyl);
    const Sequence seq{5.0, 20.0};
    const EchoSeries series(seq, t1, t2);
    for (std::size_t n : {0, 3, 7}) {
        const std::complex<double> fast = series.averagedEcho(13.0, rozptyl, n);
        const std::complex<double> slow = bruteForceAverage(seq, t1, t2, 13.0, rozptyl, n);
        // The difference is taken between complex numbers, so an error in phase fails the test as
        // well as one in magnitude.
        QVERIFY2(std::abs(fast - slow) < 1e-9 * std::abs(slow),
                 qPrintable(QString("cycle %1: %2 against %3").arg(n).arg(std::abs(fast)).arg(std::abs(slow))));
    }
}

void TestBssfp::spreadAverageAtAnyIncrementMatchesBruteForceQuadrature_data()
{
    // The increments are given in degrees and turned into radians in the test. They are free
    // values, one of them negative, and not tied to the phase cycles.
    QTest::addColumn<double>("flip");
    QTest::addColumn<double>("incrementDeg");
    QTest::addColumn<double>("rozptyl");
    QTest::newRow("15 degrees, 90, 4 Hz") << 15.0 << 90.0 << 4.0;
    QTest::newRow("50 degrees, 270, 2 Hz") << 50.0 << 270.0 << 2.0;
    QTest::newRow("50 degrees, 180, 7.5 Hz") << 50.0 << 180.0 << 7.5;
    QTest::newRow("30 degrees, -100, 0.5 Hz") << 30.0 << -100.0 << 0.5;
}

void TestBssfp::spreadAverageAtAnyIncrementMatchesBruteForceQuadrature()
{
    QFETCH(double, flip);
    QFETCH(double, incrementDeg);
    QFETCH(double, rozptyl);
    const Sequence seq{5.0, flip};
    const double increment = incrementDeg * kPi / 180.0;
    const EchoSeries series(seq, 1930.0, 395.0);
    // One value on each side of resonance, so that a wrong sign between off-resonance and
    // increment cannot pass at both.
    for (double off : {-21.0, 3.0}) {
        const std::complex<double> fast = series.averagedEchoAtIncrement(off, rozptyl, increment);
        const std::complex<double> slow = bruteForceAverageAtIncrement(seq, 1930.0, 395.0, off, rozptyl, increment);
        QVERIFY2(std::abs(fast - slow) < 1e-9 * std::abs(slow),
                 qPrintable(QString("%1 Hz: %2 against %3").arg(off).arg(std::abs(fast)).arg(std::abs(slow))));
    }
}

void TestBssfp::rozptylIsTheFullWidthOfALorentzianInHertz()
{
    // Isochromats every 0.05 Hz over +-50 bands of the profile, weighted by the
    // Lorentzian density of half width rozptyl / 2 around the off-resonance.
    // The echo averages to zero over a band pair, so the tails cut off beyond
    // contribute next to nothing.
    const Sequence seq{5.0, 20.0};
    const double t1 = 1000.0, t2 = 45.0, rozptyl = 4.0, centre = 13.0;
    const double halfWidth = rozptyl / 2.0;
    const double step = 0.05;
    std::complex<double> sum = 0.0;
    // 200000 steps of 0.05 Hz reach 10000 Hz to each side, which is 50 times the 200 Hz of 1 / TR.
    // The step is a fortieth of the half width, fine enough to follow the peak.
    for (int k = -200000; k <= 200000; ++k) {
        const double df = k * step;
        // This density is per hertz and not wrapped onto a turn. It is 0.159 at the centre and
        // half of that 2 Hz away, which is what makes the 4 Hz of rozptyl a full width at half
        // height.
        const double density = halfWidth / kPi / (df * df + halfWidth * halfWidth);
        const double theta = 2.0 * kPi * (centre + df) * seq.trMs * 1e-3;
        sum += density * step * echoSignal(seq, t1, t2, theta);
    }
    const double expected = std::abs(sum);
    const Curve curve = bssfpCurve(seq, Tissue{t1, t2, rozptyl, centre, 1.0});
    QVERIFY2(relativeDifference(curve[0], expected) < 1e-6,
             qPrintable(QString("%1 against %2").arg(curve[0], 0, 'g', 10).arg(expected, 0, 'g', 10)));
}

void TestBssfp::widerSpreadLowersTheSignalNearThePassband()
{
    // Dephasing within the voxel: the passband signal falls as the spread grows.
    const Sequence seq{5.0, 30.0};
    // The largest double lets the first spread, 0, pass without a case of its own.
    double previous = std::numeric_limits<double>::max();
    // The spreads must stay in rising order, as each signal is compared with the one before it.
    // The 100 Hz below put cycle 0 at the centre of the passband.
    for (double rozptyl : {0.0, 5.0, 20.0, 80.0}) {
        const double s = bssfpCurve(seq, Tissue{1200.0, 300.0, rozptyl, 100.0, 1.0})[0];
        QVERIFY(s < previous);
        previous = s;
    }
}

void TestBssfp::closedFormSpreadAverageIsTheSeries_data()
{
    QTest::addColumn<double>("tr");
    QTest::addColumn<double>("flip");
    QTest::addColumn<double>("t1");
    QTest::addColumn<double>("t2");
    QTest::addColumn<double>("rozptyl");
    QTest::newRow("white matter, no spread") << 5.0 << 30.0 << 830.0 << 80.0 << 0.0;
    QTest::newRow("white matter, 4 Hz") << 5.0 << 15.0 << 830.0 << 80.0 << 4.0;
    QTest::newRow("fluid, 2 Hz, low flip") << 5.0 << 8.0 << 2400.0 << 1400.0 << 2.0;
    QTest::newRow("short T2, wide spread, long TR") << 12.0 << 60.0 << 60.0 << 6.0 << 30.0;
    QTest::newRow("T1 equal to T2 at 90 degrees") << 4.0 << 90.0 << 300.0 << 300.0 << 6.0;
}

void TestBssfp::closedFormSpreadAverageIsTheSeries()
{
    QFETCH(double, tr);
    QFETCH(double, flip);
    QFETCH(double, t1);
    QFETCH(double, t2);
    QFETCH(double, rozptyl);
    const Sequence seq{tr, flip};
    const EchoSeries series(seq, t1, t2);
    // The values lie on both sides of resonance, on it and just beside it. 140 Hz is more than
    // half a band at each TR of the table, so the periodic repeat of the profile is covered too.
    for (double f : {-61.0, -27.5, -3.0, 0.0, 0.4, 12.5, 27.5, 140.0})
        for (double increment : {0.0, kPi / 2.0, kPi, 1.5 * kPi, phaseIncrement(3)}) {
            // Without a spread the reference is the single isochromat; the series average serves
            // the rows that have one.
            const double expected = rozptyl == 0.0 ? std::abs(isochromatEcho(seq, t1, t2, f, increment))
                                                   : std::abs(series.averagedEchoAtIncrement(f, rozptyl, increment));
            // The spread comes before the off-resonance here, while averagedEchoAtIncrement()
            // takes them the other way round. All are doubles, so the compiler would not notice a
            // swap.
            const double got = lorentzianBssfpSample(seq, increment, t1, t2, rozptyl, f);
            QVERIFY2(relativeDifference(got, expected) < 1e-10,
                     qPrintable(QString("f %1, increment %2: %3 against %4")
                                    .arg(f)
                                    .arg(increment)
                                    .arg(got, 0, 'g', 17)
                                    .arg(expected, 0, 'g', 17)));
        }
}

QTEST_GUILESS_MAIN(TestBssfp)
#include "tst_bssfp.moc"
