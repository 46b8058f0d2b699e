// SPDX-License-Identifier: MPL-2.0
// One pixel's fit: noiseless pixels recovered from a start one grid step
// away, M0 in closed form or as a parameter, at the pixel's B1; the bounds
// of the dictionary's range; a pixel that cannot be improved.

#include "refine/pixelFit.h"
#include "simulate/pairSignals.h"
#include "tools/refine/refineCases.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// The demo's grid: T1 and T2 in steps of 5 %, rozptyl 2 and 6 Hz,
// off-resonance every 5 Hz; a single M0, or a range of them.
ParameterBounds demoBounds(bool singleM0)
{
    ParameterBounds b;
    b.lower = {15.0, 4.0, 2.0, -27.5, singleM0 ? 1.0 : 0.5};
    b.upper = {3000.0, 1600.0, 6.0, 27.5, singleM0 ? 1.0 : 2.0};
    return b;
}

std::array<double, kRecordSize> pixelOf(const Acquisition &acquisition, const Tissue &truth)
{
    const Curve curve = PairSignals(acquisition, truth.t1Ms, truth.t2Ms).curve(truth);
    std::array<double, kRecordSize> pixel{};
    std::copy(curve.begin(), curve.end(), pixel.begin());
    return pixel;
}

QString differs(const Tissue &got, const Tissue &truth)
{
    QString text;
    for (MapId p : kMapIds)
        text += QString(" %1 %2 (truth %3)")
                    .arg(kMaps[p].title)
                    .arg(got[p], 0, 'g', 12)
                    .arg(truth[p], 0, 'g', 12);
    return text;
}

// Within relative of the truth; with the sign of off-resonance left out for
// an acquisition whose samples are the same at f and -f (the IR train's).
bool closeTo(const Tissue &got, const Tissue &truth, double relative, bool signKnown = true)
{
    for (MapId p : kMapIds) {
        const bool sign = signKnown || p != OffresonanceMap;
        const double a = sign ? got[p] : std::fabs(got[p]), b = sign ? truth[p] : std::fabs(truth[p]);
        if (!(std::fabs(a - b) <= relative * std::fabs(b)))
            return false;
    }
    return true;
}

}  // namespace

class TestPixelFit : public QObject {
    Q_OBJECT

private slots:
    void noiselessPixelsAreRecoveredFromAGridStepAway_data();
    void noiselessPixelsAreRecoveredFromAGridStepAway();
    void theFitStaysWithinTheDictionarysRange_data();
    void theFitStaysWithinTheDictionarysRange();
    void thePixelsB1IsTheModels();
    void aPixelThatCannotBeImprovedKeepsItsMatch_data();
    void aPixelThatCannotBeImprovedKeepsItsMatch();
};

void TestPixelFit::noiselessPixelsAreRecoveredFromAGridStepAway_data()
{
    QTest::addColumn<QString>("acquisition");
    QTest::addColumn<bool>("fitM0");
    QTest::addColumn<double>("t1");
    QTest::addColumn<double>("t2");
    QTest::addColumn<double>("rozptyl");
    QTest::addColumn<double>("offresonance");
    QTest::addColumn<double>("m0");
    for (const char *kind : {"hybrid", "ir", "spoiled"}) {
        const std::string k = kind;
        QTest::newRow((k + ", white matter, M0 fitted").c_str())
            << kind << true << 830.0 << 80.0 << 3.7 << 7.3 << 1.3;
        QTest::newRow((k + ", white matter, M0 a parameter").c_str())
            << kind << false << 830.0 << 80.0 << 3.7 << 7.3 << 1.3;
        QTest::newRow((k + ", fluid, M0 fitted").c_str())
            << kind << true << 2300.0 << 900.0 << 2.6 << 18.0 << 0.8;
        QTest::newRow((k + ", short T1 and T2, M0 a parameter").c_str())
            << kind << false << 160.0 << 14.0 << 5.1 << 11.0 << 0.9;
    }
}

void TestPixelFit::noiselessPixelsAreRecoveredFromAGridStepAway()
{
    QFETCH(QString, acquisition);
    QFETCH(bool, fitM0);
    QFETCH(double, t1);
    QFETCH(double, t2);
    QFETCH(double, rozptyl);
    QFETCH(double, offresonance);
    QFETCH(double, m0);
    const Acquisition acq = acquisitionNamed(acquisition);
    const Tissue truth{t1, t2, rozptyl, offresonance, m0};
    const auto pixel = pixelOf(acq, truth);
    const CurveModel model(acq);
    const FitSettings settings{demoBounds(fitM0), fitM0};
    // Every corner of the grid cell around the truth: a step of 5 % in T1
    // and T2, 4 Hz of rozptyl (within the range), 5 Hz of off-resonance.
    for (int corner = 0; corner < 16; ++corner) {
        const auto sign = [&](int bit) { return (corner >> bit) & 1 ? 1.0 : -1.0; };
        const Tissue start{t1 * std::pow(1.05, sign(0)), t2 * std::pow(1.05, sign(1)),
                           sign(2) > 0 ? 6.0 : 2.0, offresonance + 5.0 * sign(3), fitM0 ? 1.0 : m0 * 1.1};
        const PixelFit fit = refinePixel(model, pixel.data(), start, settings);
        QVERIFY2(fit.status == FitStatus::Converged,
                 qPrintable(QString("corner %1: status %2").arg(corner).arg(int(fit.status))
                            + differs(fit.tissue, truth)));
        QVERIFY2(closeTo(fit.tissue, truth, 1e-6, acquisition != "ir"),
                 qPrintable(QString("corner %1:").arg(corner) + differs(fit.tissue, truth)));
    }
}

void TestPixelFit::theFitStaysWithinTheDictionarysRange_data()
{
    QTest::addColumn<QString>("acquisition");
    QTest::addColumn<double>("t1");
    QTest::addColumn<double>("rozptyl");
    QTest::addColumn<double>("m0");
    QTest::addColumn<int>("beyond");  // the parameter whose truth lies beyond the range
    QTest::newRow("hybrid, T1 above") << "hybrid" << 3600.0 << 4.0 << 1.0 << int(T1Map);
    QTest::newRow("hybrid, rozptyl above") << "hybrid" << 1000.0 << 9.0 << 1.0 << int(RozptylMap);
    QTest::newRow("hybrid, rozptyl below") << "hybrid" << 1000.0 << 0.5 << 1.0 << int(RozptylMap);
    QTest::newRow("ir, T1 above") << "ir" << 3600.0 << 4.0 << 1.0 << int(T1Map);
    QTest::newRow("hybrid, M0 above") << "hybrid" << 1000.0 << 4.0 << 2.6 << int(M0Map);
}

void TestPixelFit::theFitStaysWithinTheDictionarysRange()
{
    QFETCH(QString, acquisition);
    QFETCH(double, t1);
    QFETCH(double, rozptyl);
    QFETCH(double, m0);
    QFETCH(int, beyond);
    const Acquisition acq = acquisitionNamed(acquisition);
    const Tissue truth{t1, 100.0, rozptyl, 9.0, m0};
    const auto pixel = pixelOf(acq, truth);
    const FitSettings settings{demoBounds(false), false};
    const Tissue start{std::min(t1, 2900.0), 105.0, 4.0, 10.0, 1.0};
    const PixelFit fit = refinePixel(CurveModel(acq), pixel.data(), start, settings);
    QCOMPARE(int(fit.status), int(FitStatus::BoundReached));
    for (MapId p : kMapIds) {
        QVERIFY2(fit.tissue[p] >= settings.bounds.lower[p] && fit.tissue[p] <= settings.bounds.upper[p],
                 qPrintable(differs(fit.tissue, truth)));
    }
    const MapId at = MapId(beyond);
    const double bound = truth[at] > settings.bounds.upper[at] ? settings.bounds.upper[at]
                                                               : settings.bounds.lower[at];
    QVERIFY2(std::fabs(fit.tissue[at] - bound) <= 1e-6 * std::fabs(bound),
             qPrintable(differs(fit.tissue, truth)));
    // Better than the start all the same.
    QVERIFY(fit.misfit < misfitOf(CurveModel(acq), pixel.data(), start, false));
}

void TestPixelFit::thePixelsB1IsTheModels()
{
    // A pixel whose tissue saw 0.85 of the nominal flip angles: at its B1 the
    // fit finds the truth, at the nominal angles it cannot.
    const Acquisition nominal = sequenceOf("hybrid.json");
    const Acquisition low = scaledFlipAngles(nominal, 0.85);
    const Tissue truth{900.0, 70.0, 3.0, 6.0, 1.0};
    const auto pixel = pixelOf(low, truth);
    const FitSettings settings{demoBounds(true), true};
    const Tissue start{950.0, 73.0, 2.0, 5.0, 1.0};
    const PixelFit atB1 = refinePixel(CurveModel(low), pixel.data(), start, settings);
    QCOMPARE(int(atB1.status), int(FitStatus::Converged));
    QVERIFY2(closeTo(atB1.tissue, truth, 1e-6), qPrintable(differs(atB1.tissue, truth)));
    const PixelFit atNominal = refinePixel(CurveModel(nominal), pixel.data(), start, settings);
    QVERIFY(!closeTo(atNominal.tissue, truth, 1e-3));
    QVERIFY(atNominal.misfit > 1e6 * atB1.misfit);
}

void TestPixelFit::aPixelThatCannotBeImprovedKeepsItsMatch_data()
{
    QTest::addColumn<double>("sample");  // every sample of the pixel, or NaN for the first alone
    QTest::addColumn<int>("status");
    QTest::newRow("a sample that is not a number")
        << std::numeric_limits<double>::quiet_NaN() << int(FitStatus::KeptMatch);
    QTest::newRow("every sample zero") << 0.0 << int(FitStatus::KeptMatch);
    QTest::newRow("every sample negative") << -0.1 << int(FitStatus::Converged);
}

void TestPixelFit::aPixelThatCannotBeImprovedKeepsItsMatch()
{
    QFETCH(double, sample);
    QFETCH(int, status);
    const Acquisition acq = sequenceOf("hybrid.json");
    std::array<double, kRecordSize> pixel{};
    if (std::isnan(sample)) {
        pixel = pixelOf(acq, Tissue{900.0, 70.0, 3.0, 6.0, 1.0});
        pixel[0] = sample;
    } else {
        std::fill(pixel.begin(), pixel.begin() + kSamples, sample);
    }
    const Tissue matched{950.0, 73.5, 3.0, 5.0, 0.0};
    const PixelFit fit = refinePixel(CurveModel(acq), pixel.data(), matched,
                                     FitSettings{demoBounds(true), true});
    QCOMPARE(int(fit.status), status);
    // No curve fits it better than the match: its values stay, bit for bit.
    for (MapId p : {T1Map, T2Map, RozptylMap, OffresonanceMap})
        QCOMPARE(fit.tissue[p], matched[p]);
}

QTEST_APPLESS_MAIN(TestPixelFit)
#include "tst_pixelFit.moc"
