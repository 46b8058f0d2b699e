// SPDX-License-Identifier: MPL-2.0
// Every kind of sample against a Bloch simulation written here on its own:
// isochromats propagated step by step with rotation matrices about the RF
// axis and exact free precession and relaxation, averaged over a Lorentzian
// by plain quadrature.

#include "simulate/acquisition.h"
#include "simulate/bssfpTrain.h"
#include "simulate/fft.h"
#include "simulate/offresonanceSign.h"
#include "simulate/pairSignals.h"
#include "simulate/spgr.h"
#include "simulate/trainPowers.h"

#include <QtTest>

#include <array>
#include <cmath>
#include <complex>

namespace {

constexpr double kPi = 3.14159265358979323846;

using Vec = std::array<double, 3>;

// Right-handed rotation by angle about the unit axis (Rodrigues' formula).
Vec rotate(const Vec &v, const Vec &axis, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    const double dot = axis[0] * v[0] + axis[1] * v[1] + axis[2] * v[2];
    const Vec cross = {axis[1] * v[2] - axis[2] * v[1], axis[2] * v[0] - axis[0] * v[2],
                       axis[0] * v[1] - axis[1] * v[0]};
    Vec r;
    for (int i = 0; i < 3; ++i)
        r[i] = v[i] * c + cross[i] * s + axis[i] * dot * (1.0 - c);
    return r;
}

// An RF pulse of flip angle deg about the transverse axis at RF phase phi.
// A positive B1 turns the magnetisation clockwise about its axis, as in the
// MR convention: z goes towards +y for a pulse about x.
Vec pulse(const Vec &m, double flipDeg, double phi)
{
    return rotate(m, {std::cos(phi), std::sin(phi), 0.0}, -flipDeg * kPi / 180.0);
}

// Free precession at f Hz (x towards y) and relaxation for t ms, M0 = 1.
Vec freeEvolution(const Vec &m, double fHz, double tMs, double t1, double t2)
{
    const Vec turned = rotate(m, {0.0, 0.0, 1.0}, 2.0 * kPi * fHz * tMs * 1e-3);
    const double e1 = std::exp(-tMs / t1), e2 = std::exp(-tMs / t2);
    return {turned[0] * e2, turned[1] * e2, turned[2] * e1 + 1.0 - e1};
}

std::complex<double> transverse(const Vec &m) { return {m[0], m[1]}; }

// Ideally spoiled gradient echo: pulses until the steady state, the echo at
// TE, the transverse magnetisation destroyed before every pulse.
std::complex<double> spoiledEcho(double flip, double tr, double te, double t1, double t2, double fHz)
{
    Vec m = {0.0, 0.0, 1.0};
    std::complex<double> echo;
    for (int k = 0; k < int(40.0 * t1 / tr) + 10; ++k) {
        m = pulse({0.0, 0.0, m[2]}, flip, 0.0);
        const Vec atEcho = freeEvolution(m, fHz, te, t1, t2);
        echo = transverse(atEcho);
        m = freeEvolution(atEcho, fHz, tr - te, t1, t2);
    }
    return echo;
}

// The prepared bSSFP train: inversion or not, a / 2 about x, TR / 2, then
// pulses of RF phase (k + 1) pi; the echoes TR / 2 after the pulses listed.
std::vector<std::complex<double>> trainEchoes(const BssfpTrain &train, double t1, double t2, double fHz,
                                              const std::vector<int> &echoes)
{
    Vec m = {0.0, 0.0, train.inverted ? -1.0 : 1.0};
    m = pulse(m, 0.5 * train.flipAngleDeg, 0.0);
    m = freeEvolution(m, fHz, 0.5 * train.trMs, t1, t2);
    std::vector<std::complex<double>> result;
    for (int k = 0; k <= echoes.back(); ++k) {
        m = pulse(m, train.flipAngleDeg, (k + 1) * kPi);
        m = freeEvolution(m, fHz, 0.5 * train.trMs, t1, t2);
        if (std::find(echoes.begin(), echoes.end(), k) != echoes.end())
            result.push_back(transverse(m));
        m = freeEvolution(m, fHz, 0.5 * train.trMs, t1, t2);
    }
    return result;
}

// Balanced SSFP with the RF phase raised by increment each pulse, run into
// its steady state; the echo at TR / 2 in the frame of the last pulse's phase.
std::complex<double> bssfpEcho(double flip, double tr, double increment, double t1, double t2, double fHz)
{
    Vec m = {0.0, 0.0, 1.0};
    const int pulses = int(30.0 * t1 / tr) + 1000;
    double phase = 0.0;
    for (int k = 0; k < pulses; ++k) {
        phase = std::fmod(k * increment, 2.0 * kPi);
        m = pulse(m, flip, phase);
        if (k + 1 < pulses)
            m = freeEvolution(m, fHz, tr, t1, t2);
    }
    m = freeEvolution(m, fHz, 0.5 * tr, t1, t2);
    return transverse(m) * std::polar(1.0, -phase);
}

double relativeDifference(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-300); }

AcquisitionSample spgrSample(double flip, double tr, double te)
{
    AcquisitionSample s;
    s.kind = SampleKind::Spgr;
    s.flipAngleDeg = flip;
    s.trMs = tr;
    s.teMs = te;
    return s;
}

AcquisitionSample bssfpSample(double flip, double tr, double incrementDeg)
{
    AcquisitionSample s;
    s.kind = SampleKind::Bssfp;
    s.flipAngleDeg = flip;
    s.trMs = tr;
    s.teMs = tr / 2;
    s.phaseIncrementRad = incrementDeg * kPi / 180.0;
    return s;
}

AcquisitionSample trainSample(double flip, double tr, bool inverted, int echo)
{
    AcquisitionSample s;
    s.kind = SampleKind::IrBssfp;
    s.flipAngleDeg = flip;
    s.trMs = tr;
    s.teMs = tr / 2;
    s.inverted = inverted;
    s.trainEcho = echo;
    return s;
}

// The sample echoes of the shipped train.
const std::vector<int> kEchoes = {0, 1, 2, 3, 6, 12, 30, 80, 200, 500, 1000};

// The train's Lorentzian average the plain way, as the simulator first did
// it: every isochromat of one whole period propagated pulse by pulse
// (propagateTrain), one FFT of all of them per echo, and the damped series
// summed term by term. The fast TrainSeries must give the same echoes.
std::vector<std::complex<double>> plainAveragedEchoes(const BssfpTrain &train, double t1, double t2,
                                                      const std::vector<int> &echoes, double offresonanceHz,
                                                      double rozptylHz)
{
    const std::size_t degree = 2 * std::size_t(echoes.back()) + 2;
    std::size_t k = 16;
    while (k < 2 * degree + 2)
        k *= 2;
    std::vector<double> u(k);
    for (std::size_t j = 0; j < k; ++j)
        u[j] = 2.0 * kPi * double(j) / double(k);
    auto series = propagateTrain(train, t1, t2, u, echoes);
    // The n-th term turns by n u0, whose rounding grows with u0: the
    // off-resonance is taken within one period 2 / TR, where the response
    // is the same, as TrainSeries takes it.
    const double period = 2000.0 / train.trMs;
    const double u0 = kPi * (offresonanceHz - period * std::round(offresonanceHz / period)) * train.trMs * 1e-3;
    const double rho = std::exp(-kPi * 0.5 * std::fabs(rozptylHz) * train.trMs * 1e-3);
    std::vector<std::complex<double>> result;
    for (auto &c : series) {
        for (auto &v : c)
            v /= double(k);
        fft(c);
        std::complex<double> sum = c[0];
        double damping = rho;
        for (std::size_t m = 1; m < k / 2 && damping >= 1e-18; ++m) {
            const std::complex<double> turn = std::polar(1.0, double(m) * u0);
            sum += damping * (c[m] * turn + c[k - m] * std::conj(turn));
            damping *= rho;
        }
        result.push_back(sum);
    }
    return result;
}

// How far apart two echoes may lie: 1e-12 of the echo, and at least 1e-14
// (M0 = 1). Both sides sum thousands of isochromats of magnitude up to 1, so
// their rounding is some 1e-15 whatever the echo; near the zero crossing
// after an inversion an echo of 1e-5 differs in the tenth digit between any
// two ways of summing.
bool sameEcho(std::complex<double> a, std::complex<double> b)
{
    return std::abs(a - b) <= std::max(1e-12 * std::abs(b), 1e-14);
}

QString complexText(std::complex<double> z)
{
    return QString("%1 %2 %3i").arg(z.real(), 0, 'g', 17).arg(z.imag() < 0 ? '-' : '+').arg(std::fabs(z.imag()), 0, 'g', 17);
}

Acquisition trainAcquisition(double flip, double tr, bool inverted, const std::vector<int> &echoes)
{
    Acquisition a;
    for (std::size_t i = 0; i < kPhaseCycles; ++i)
        a.samples[i] = trainSample(flip, tr, inverted, echoes[i]);
    return a;
}

}  // namespace

class TestSignalKinds : public QObject {
    Q_OBJECT

private slots:
    void spgrIsTheSpoiledBlochSteadyState_data();
    void spgrIsTheSpoiledBlochSteadyState();
    void spgrSpreadDampsAsTheLorentzianOnTheFrequencyAxis();
    void bssfpAtAnyIncrementIsTheBlochSteadyState_data();
    void bssfpAtAnyIncrementIsTheBlochSteadyState();
    void trainEchoesArePulseByPulseBloch_data();
    void trainEchoesArePulseByPulseBloch();
    void trainSpreadIsTheLorentzianAverageOfIsochromats_data();
    void trainSpreadIsTheLorentzianAverageOfIsochromats();
    void trainWithoutRelaxationStaysAtHalfTheFlipAngle();
    void longTrainReachesTheAlternatingBssfpSteadyState();
    void inversionShowsInTheEarlyEchoes();
    void mixedAcquisitionTakesEachSampleFromItsKind();
    void invertedAndUprightTrainsStayApart();
    void trainPowersArePulseByPulse_data();
    void trainPowersArePulseByPulse();
    void trainSeriesIsThePlainComputation_data();
    void trainSeriesIsThePlainComputation();
    void signOfOffresonanceIsFoundFromTheSamples_data();
    void signOfOffresonanceIsFoundFromTheSamples();
};

void TestSignalKinds::spgrIsTheSpoiledBlochSteadyState_data()
{
    QTest::addColumn<double>("flip");
    QTest::addColumn<double>("tr");
    QTest::addColumn<double>("te");
    QTest::addColumn<double>("t1");
    QTest::addColumn<double>("t2");
    QTest::newRow("5 degrees, long T1") << 5.0 << 5.0 << 2.0 << 2430.0 << 1420.0;
    QTest::newRow("14 degrees, short T2") << 14.0 << 5.0 << 2.0 << 161.0 << 9.6;
    QTest::newRow("near the Ernst angle of fat") << 30.0 << 8.0 << 4.0 << 300.0 << 80.0;
}

void TestSignalKinds::spgrIsTheSpoiledBlochSteadyState()
{
    QFETCH(double, flip);
    QFETCH(double, tr);
    QFETCH(double, te);
    QFETCH(double, t1);
    QFETCH(double, t2);
    const double expected = std::abs(spoiledEcho(flip, tr, te, t1, t2, 17.0));
    QVERIFY2(relativeDifference(spgrSignal(flip, tr, te, t1, t2, 0.0), expected) < 1e-10,
             qPrintable(QString("%1 against %2").arg(spgrSignal(flip, tr, te, t1, t2, 0.0)).arg(expected)));
    // Through an acquisition, with M0 and an off-resonance that does not matter.
    Acquisition a;
    a.samples.fill(spgrSample(flip, tr, te));
    const Curve c = acquisitionCurve(a, Tissue{t1, t2, 0.0, -23.0, 0.8});
    QVERIFY(relativeDifference(c[4], 0.8 * expected) < 1e-10);
}

void TestSignalKinds::spgrSpreadDampsAsTheLorentzianOnTheFrequencyAxis()
{
    // Isochromats every 0.02 Hz over +-5 kHz, weighted by a Lorentzian of
    // half width rozptyl / 2 around 9 Hz; each one's spoiled steady state is
    // the same, its echo turned by its own precession until TE.
    const double flip = 8.0, tr = 5.0, te = 2.0, t1 = 900.0, t2 = 60.0, rozptyl = 6.0, centre = 9.0;
    const std::complex<double> single = spoiledEcho(flip, tr, te, t1, t2, 0.0);
    std::complex<double> sum = 0.0;
    const double step = 0.02, g = rozptyl / 2.0;
    for (int k = -250000; k <= 250000; ++k) {
        const double df = k * step;
        const double density = g / kPi / (df * df + g * g);
        sum += density * step * single * std::polar(1.0, 2.0 * kPi * (centre + df) * te * 1e-3);
    }
    const double got = spgrSignal(flip, tr, te, t1, t2, rozptyl);
    QVERIFY2(relativeDifference(got, std::abs(sum)) < 1e-5,
             qPrintable(QString("%1 against %2").arg(got, 0, 'g', 10).arg(std::abs(sum), 0, 'g', 10)));
    // And the spread does lower the signal: the comparison is not empty.
    QVERIFY(got < 0.97 * std::abs(single));
}

void TestSignalKinds::bssfpAtAnyIncrementIsTheBlochSteadyState_data()
{
    QTest::addColumn<double>("flip");
    QTest::addColumn<double>("increment");
    QTest::addColumn<double>("offresonance");
    QTest::newRow("15 degrees, no increment, 7 Hz") << 15.0 << 0.0 << 7.0;
    QTest::newRow("15 degrees, 90, -12 Hz") << 15.0 << 90.0 << -12.0;
    QTest::newRow("50 degrees, 180, 21 Hz") << 50.0 << 180.0 << 21.0;
    QTest::newRow("50 degrees, 270, 21 Hz") << 50.0 << 270.0 << 21.0;
    QTest::newRow("35 degrees, -40, 3 Hz") << 35.0 << -40.0 << 3.0;
}

void TestSignalKinds::bssfpAtAnyIncrementIsTheBlochSteadyState()
{
    QFETCH(double, flip);
    QFETCH(double, increment);
    QFETCH(double, offresonance);
    const double t1 = 400.0, t2 = 90.0, tr = 5.0;
    const double expected = std::abs(bssfpEcho(flip, tr, increment * kPi / 180.0, t1, t2, offresonance));
    Acquisition a;
    a.samples.fill(bssfpSample(flip, tr, increment));
    const Curve c = acquisitionCurve(a, Tissue{t1, t2, 0.0, offresonance, 1.0});
    QVERIFY2(relativeDifference(c[0], expected) < 1e-9,
             qPrintable(QString("%1 against %2").arg(c[0], 0, 'g', 12).arg(expected, 0, 'g', 12)));
}

void TestSignalKinds::trainEchoesArePulseByPulseBloch_data()
{
    QTest::addColumn<double>("t1");
    QTest::addColumn<double>("t2");
    QTest::addColumn<double>("offresonance");
    QTest::addColumn<bool>("inverted");
    QTest::newRow("fluid on resonance") << 2430.0 << 1420.0 << 0.0 << true;
    QTest::newRow("tube 3 at 13 Hz") << 1930.0 << 395.0 << 13.0 << true;
    QTest::newRow("short T1 at -26 Hz") << 243.0 << 14.7 << -26.0 << true;
    QTest::newRow("no inversion at 5 Hz") << 1010.0 << 89.3 << 5.0 << false;
}

void TestSignalKinds::trainEchoesArePulseByPulseBloch()
{
    QFETCH(double, t1);
    QFETCH(double, t2);
    QFETCH(double, offresonance);
    QFETCH(bool, inverted);
    const BssfpTrain train{5.0, 70.0, inverted};
    const auto expected = trainEchoes(train, t1, t2, offresonance, kEchoes);
    // A single isochromat straight from the propagation, and through the
    // series of an acquisition with no spread.
    const auto direct = propagateTrain(train, t1, t2, {kPi * offresonance * 5e-3}, kEchoes);
    const Curve c = acquisitionCurve(trainAcquisition(70.0, 5.0, inverted, kEchoes), Tissue{t1, t2, 0.0, offresonance, 1.0});
    for (std::size_t e = 0; e < kEchoes.size(); ++e) {
        QVERIFY2(std::abs(direct[e][0] - expected[e]) < 1e-11,
                 qPrintable(QString("echo %1: %2 against %3").arg(kEchoes[e]).arg(std::abs(direct[e][0])).arg(std::abs(expected[e]))));
        QVERIFY2(std::fabs(c[e] - std::abs(expected[e])) < 1e-11,
                 qPrintable(QString("echo %1: %2 against %3").arg(kEchoes[e]).arg(c[e]).arg(std::abs(expected[e]))));
    }
}

void TestSignalKinds::trainSpreadIsTheLorentzianAverageOfIsochromats_data()
{
    QTest::addColumn<double>("t2");
    QTest::addColumn<double>("rozptyl");
    QTest::newRow("long T2, narrow spread") << 600.0 << 0.5;
    QTest::newRow("long T2, 4 Hz") << 600.0 << 4.0;
    QTest::newRow("short T2, 8 Hz") << 40.0 << 8.0;
}

void TestSignalKinds::trainSpreadIsTheLorentzianAverageOfIsochromats()
{
    // A short train keeps the brute force quick: isochromats evenly over one
    // period of the response (2 / TR in frequency), weighted by the wrapped
    // Lorentzian density, which is exact for a periodic response.
    QFETCH(double, t2);
    QFETCH(double, rozptyl);
    const std::vector<int> echoes = {0, 1, 2, 4, 7, 11, 16, 22, 30, 45, 60};
    const double t1 = 1200.0, tr = 4.0, centre = 11.0;
    const BssfpTrain train{tr, 60.0, true};
    const double rho = std::exp(-kPi * 0.5 * rozptyl * tr * 1e-3);
    const double u0 = kPi * centre * tr * 1e-3;
    const int n = 16384;  // the wrapped density is sharp for a narrow spread: rho^n must vanish
    std::vector<std::complex<double>> sum(echoes.size(), 0.0);
    for (int j = 0; j < n; ++j) {
        const double u = 2.0 * kPi * (j + 0.5) / n;
        const double density = (1.0 - rho * rho) / (1.0 - 2.0 * rho * std::cos(u - u0) + rho * rho) / n;
        const double fHz = u / (kPi * tr * 1e-3);
        const auto e = trainEchoes(train, t1, t2, fHz, echoes);
        for (std::size_t i = 0; i < echoes.size(); ++i)
            sum[i] += density * e[i];
    }
    const Curve c = acquisitionCurve(trainAcquisition(60.0, tr, true, echoes), Tissue{t1, t2, rozptyl, centre, 1.0});
    const Curve single = acquisitionCurve(trainAcquisition(60.0, tr, true, echoes), Tissue{t1, t2, 0.0, centre, 1.0});
    double change = 0.0;
    for (std::size_t i = 0; i < echoes.size(); ++i) {
        QVERIFY2(std::fabs(c[i] - std::abs(sum[i])) < 1e-10,
                 qPrintable(QString("echo %1: %2 against %3").arg(echoes[i]).arg(c[i], 0, 'g', 12).arg(std::abs(sum[i]), 0, 'g', 12)));
        change = std::max(change, std::fabs(c[i] - single[i]));
    }
    QVERIFY(change > 1e-4);  // the spread does change the echoes
}

void TestSignalKinds::trainWithoutRelaxationStaysAtHalfTheFlipAngle()
{
    // On resonance the a / 2 pulse puts the magnetisation on the axis that
    // the alternating pulses flip between: every echo is sin(a / 2).
    const Curve c = acquisitionCurve(trainAcquisition(70.0, 5.0, false, kEchoes), Tissue{1e12, 1e12, 0.0, 0.0, 1.0});
    for (std::size_t i = 0; i < kPhaseCycles; ++i)
        QVERIFY(relativeDifference(c[i], std::sin(35.0 * kPi / 180.0)) < 1e-9);
}

void TestSignalKinds::longTrainReachesTheAlternatingBssfpSteadyState()
{
    // After many T1 the train is balanced SSFP with a 180 degree increment.
    std::vector<int> late = {990, 991, 992, 993, 994, 995, 996, 997, 998, 999, 1000};
    Acquisition steady;
    steady.samples.fill(bssfpSample(70.0, 5.0, 180.0));
    for (double off : {0.0, 9.0, -20.0}) {
        const Tissue t{200.0, 40.0, 3.0, off, 1.0};
        const Curve train = acquisitionCurve(trainAcquisition(70.0, 5.0, true, late), t);
        const Curve expected = acquisitionCurve(steady, t);
        for (std::size_t i = 0; i < kPhaseCycles; ++i)
            QVERIFY2(relativeDifference(train[i], expected[0]) < 1e-9,
                     qPrintable(QString("%1 Hz: %2 against %3").arg(off).arg(train[i], 0, 'g', 12).arg(expected[0], 0, 'g', 12)));
    }
}

void TestSignalKinds::inversionShowsInTheEarlyEchoes()
{
    // Inverted, the magnetisation passes through zero on its way back: the
    // echoes dip, where without inversion they only fall to the steady state.
    const Tissue t{1000.0, 100.0, 2.0, 4.0, 1.0};
    const Curve inverted = acquisitionCurve(trainAcquisition(70.0, 5.0, true, kEchoes), t);
    const Curve upright = acquisitionCurve(trainAcquisition(70.0, 5.0, false, kEchoes), t);
    const double lowest = *std::min_element(inverted.begin(), inverted.end());
    QVERIFY(lowest < 0.3 * inverted[0]);
    QVERIFY(*std::min_element(upright.begin(), upright.end()) > 0.5 * lowest + 0.05);
    QVERIFY(std::fabs(inverted[10] - upright[10]) < 1e-6);  // 5 s later both are in the steady state
}

void TestSignalKinds::mixedAcquisitionTakesEachSampleFromItsKind()
{
    // Samples of different kinds and two bSSFP flip angles in one acquisition:
    // each equals the same sample simulated in an acquisition of its own kind.
    Acquisition mixed;
    mixed.samples = {spgrSample(5, 5, 2),        spgrSample(14, 5, 2),       bssfpSample(15, 5, 0),
                     bssfpSample(15, 5, 90),     bssfpSample(50, 5, 270),    trainSample(70, 5, true, 0),
                     trainSample(70, 5, true, 30), bssfpSample(50, 6, 180), trainSample(70, 5, true, 200),
                     trainSample(40, 5, false, 3), spgrSample(8, 6, 3)};
    const Tissue t{1500.0, 180.0, 4.5, -8.0, 0.9};
    const Curve c = acquisitionCurve(mixed, t);
    for (std::size_t i = 0; i < kPhaseCycles; ++i) {
        Acquisition alone;
        if (mixed.samples[i].kind == SampleKind::IrBssfp) {
            // A train needs echoes in order: the sample's own echo first.
            const AcquisitionSample s = mixed.samples[i];
            for (std::size_t j = 0; j < kPhaseCycles; ++j)
                alone.samples[j] = trainSample(s.flipAngleDeg, s.trMs, s.inverted, s.trainEcho + int(j));
        } else {
            alone.samples.fill(mixed.samples[i]);
        }
        QVERIFY2(relativeDifference(c[i], acquisitionCurve(alone, t)[0]) < 1e-12, qPrintable(QString::number(i)));
    }
}

// An inverted and an upright train at one TR and flip angle, their echoes
// interleaved, are two trains: each sample equals its own train's echo,
// not an echo of one train with both samples in it.
void TestSignalKinds::invertedAndUprightTrainsStayApart()
{
    Acquisition both;
    for (std::size_t i = 0; i < kPhaseCycles; ++i)
        both.samples[i] = trainSample(70, 5, i % 2 == 0, int(i));
    const Tissue t{1000.0, 100.0, 2.0, 4.0, 1.0};
    const Curve c = acquisitionCurve(both, t);
    const std::vector<int> firstEchoes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Curve inverted = acquisitionCurve(trainAcquisition(70.0, 5.0, true, firstEchoes), t);
    const Curve upright = acquisitionCurve(trainAcquisition(70.0, 5.0, false, firstEchoes), t);
    for (std::size_t i = 0; i < kPhaseCycles; ++i) {
        const double expected = (i % 2 == 0 ? inverted : upright)[i];
        QVERIFY2(relativeDifference(c[i], expected) < 1e-12,
                 qPrintable(QString("sample %1: %2 against %3").arg(i).arg(c[i]).arg(expected)));
    }
}

void TestSignalKinds::trainPowersArePulseByPulse_data()
{
    QTest::addColumn<double>("t1");
    QTest::addColumn<double>("t2");
    QTest::addColumn<double>("flip");
    QTest::addColumn<bool>("inverted");
    QTest::newRow("grid's shortest") << 20.0 << 5.0 << 70.0 << true;
    QTest::newRow("grid's longest") << 2500.0 << 1500.0 << 70.0 << true;
    QTest::newRow("T2 far below TR") << 300.0 << 0.5 << 70.0 << true;
    QTest::newRow("no relaxation") << 1e12 << 1e12 << 70.0 << false;
    QTest::newRow("small flip, upright") << 900.0 << 80.0 << 10.0 << false;
    QTest::newRow("flip near 180") << 900.0 << 80.0 << 175.0 << true;
}

void TestSignalKinds::trainPowersArePulseByPulse()
{
    // Isochromats on and off the grid of one period, at its ends, below 0
    // and beyond 2 pi: the powers of the repetition's map against the
    // train propagated pulse by pulse.
    QFETCH(double, t1);
    QFETCH(double, t2);
    QFETCH(double, flip);
    QFETCH(bool, inverted);
    const BssfpTrain train{5.0, flip, inverted};
    const std::vector<double> u = {0.0, 1e-9, 0.3, kPi / 2, kPi, 2.9, -0.7, 2 * kPi - 1e-3, 7.5, -40.0};
    std::vector<double> cosU, sinU;
    for (double v : u) {
        cosU.push_back(std::cos(v));
        sinU.push_back(std::sin(v));
    }
    const auto expected = propagateTrain(train, t1, t2, u, kEchoes);
    std::vector<std::complex<double>> got(kEchoes.size() * u.size());
    trainEchoesFromPowers(train, t1, t2, cosU.data(), sinU.data(), u.size(), kEchoes, got.data());
    for (std::size_t e = 0; e < kEchoes.size(); ++e)
        for (std::size_t j = 0; j < u.size(); ++j) {
            // Without relaxation the magnetisation keeps its length 1 over
            // 2000 turns: rounding of 1e-13 on either side.
            const double tolerance = t1 > 1e9 ? 2e-12 : 1e-13;
            const std::complex<double> a = got[e * u.size() + j], b = expected[e][j];
            QVERIFY2(std::abs(a - b) <= tolerance, qPrintable(QString("echo %1 at u = %2: %3 against %4")
                                                                  .arg(kEchoes[e]).arg(u[j])
                                                                  .arg(complexText(a), complexText(b))));
        }
}

void TestSignalKinds::trainSeriesIsThePlainComputation_data()
{
    QTest::addColumn<double>("t1");
    QTest::addColumn<double>("t2");
    QTest::addColumn<double>("flip");
    QTest::addColumn<double>("tr");
    QTest::addColumn<bool>("inverted");
    QTest::addColumn<QList<int>>("echoes");
    const QList<int> shipped(kEchoes.begin(), kEchoes.end());
    QTest::newRow("grid's shortest") << 20.0 << 5.0 << 70.0 << 5.0 << true << shipped;
    QTest::newRow("grid's longest") << 2500.0 << 1500.0 << 70.0 << 5.0 << true << shipped;
    QTest::newRow("fluid") << 4000.0 << 2500.0 << 70.0 << 5.0 << true << shipped;
    QTest::newRow("T2 far below TR") << 300.0 << 0.5 << 70.0 << 5.0 << true << shipped;
    QTest::newRow("T2 just below T1") << 3000.0 << 2999.0 << 70.0 << 5.0 << true << shipped;
    QTest::newRow("no relaxation") << 1e12 << 1e12 << 70.0 << 5.0 << false << shipped;
    QTest::newRow("no relaxation, inverted") << 1e12 << 1e12 << 70.0 << 5.0 << true << shipped;
    QTest::newRow("small flip, short TR") << 1000.0 << 100.0 << 10.0 << 3.1 << true << shipped;
    QTest::newRow("flip near 180") << 1000.0 << 100.0 << 175.0 << 5.0 << false << shipped;
    QTest::newRow("one echo") << 800.0 << 60.0 << 50.0 << 5.0 << true << QList<int>{0};
    QTest::newRow("longer train") << 1500.0 << 300.0 << 60.0 << 4.0 << true << QList<int>{0, 1, 700, 2047};
}

void TestSignalKinds::trainSeriesIsThePlainComputation()
{
    // Every echo of the fast series against the plain computation, with no
    // spread, a narrow one (every term of the series counts), the usual
    // few Hz, and wide ones (a few terms), at off-resonances on and beyond
    // the edge of the band, +-1 / (2 TR).
    QFETCH(double, t1);
    QFETCH(double, t2);
    QFETCH(double, flip);
    QFETCH(double, tr);
    QFETCH(bool, inverted);
    QFETCH(QList<int>, echoes);
    const BssfpTrain train{tr, flip, inverted};
    const std::vector<int> list(echoes.begin(), echoes.end());
    const TrainSeries series(train, t1, t2, list);
    const double edge = 500.0 / tr;
    for (double rozptyl : {0.0, 0.05, 4.0, 50.0, 2000.0}) {
        for (double off : {0.0, 7.5, -edge, edge, 1.37 * edge, -2.5 * edge, 10.0 * edge + 3.0}) {
            const auto expected = plainAveragedEchoes(train, t1, t2, list, off, rozptyl);
            std::vector<std::complex<double>> got(list.size());
            series.averagedEchoes(off, rozptyl, got.data());
            for (std::size_t e = 0; e < list.size(); ++e)
                QVERIFY2(sameEcho(got[e], expected[e]),
                         qPrintable(QString("echo %1, rozptyl %2, %3 Hz: %4 against %5")
                                        .arg(list[e]).arg(rozptyl).arg(off)
                                        .arg(complexText(got[e]), complexText(expected[e]))));
        }
    }
}

void TestSignalKinds::signOfOffresonanceIsFoundFromTheSamples_data()
{
    QTest::addColumn<int>(
        "kinds");  // 0: spgr, 1: bssfp at 0 and 180 degrees, 2: bssfp at 0, 90, 180, 270, 3: train
    QTest::addColumn<int>("sign");
    QTest::newRow("spoiled alone do not see f") << 0 << int(OffresonanceSign::Unseen);
    QTest::newRow("bssfp at 0 and 180 degrees is symmetric") << 1 << int(OffresonanceSign::Untold);
    QTest::newRow("bssfp at four increments tells the sign") << 2 << int(OffresonanceSign::Told);
    QTest::newRow("the inversion-recovery train is symmetric") << 3 << int(OffresonanceSign::Untold);
}

void TestSignalKinds::signOfOffresonanceIsFoundFromTheSamples()
{
    QFETCH(int, kinds);
    QFETCH(int, sign);
    Acquisition a;
    for (std::size_t i = 0; i < kPhaseCycles; ++i)
        a.samples[i] = kinds == 0   ? spgrSample(4.0 + double(i), 5.0, 2.0)
                       : kinds == 1 ? bssfpSample(15.0 + 5.0 * double(i), 5.0, i % 2 ? 180.0 : 0.0)
                       : kinds == 2 ? bssfpSample(15.0 + 5.0 * double(i), 5.0, 90.0 * double(i % 4))
                                    : trainSample(70.0, 5.0, true, kEchoes[i]);
    if (kinds == 0)
        a.samples[3].spoilingIncrementDeg = 117.0;
    QCOMPARE(int(offresonanceSign(a)), sign);
    // One sample that tells the sign is enough to tell it.
    if (sign != int(OffresonanceSign::Told)) {
        a.samples[10] = bssfpSample(30.0, 5.0, 90.0);
        QCOMPARE(int(offresonanceSign(a)), int(OffresonanceSign::Told));
    }
}

QTEST_GUILESS_MAIN(TestSignalKinds)
#include "tst_signalKinds.moc"
