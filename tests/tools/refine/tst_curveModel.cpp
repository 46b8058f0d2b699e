// SPDX-License-Identifier: MPL-2.0
// The fit's model of the samples: the simulator's curves, and derivatives
// that central differences of those curves confirm, for every kind of sample.

#include "refine/curveModel.h"
#include "simulate/pairSignals.h"
#include "tools/refine/refineCases.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

// Checks CurveModel against PairSignals, the simulator's own way to a curve, for three
// acquisitions with four tissues each. One data function builds the rows and both tests fetch the
// same columns, so a row added there runs through values and derivatives alike. The values test
// compares values() and withJacobian() with the simulator's samples; the derivatives test then
// differences values() to judge the Jacobian, so it means little while the values test fails.
class TestCurveModel : public QObject {
    Q_OBJECT

private slots:
    void valuesAreTheSimulatorsCurve_data();
    void valuesAreTheSimulatorsCurve();
    void derivativesAreThoseOfTheCurve_data() { valuesAreTheSimulatorsCurve_data(); }
    void derivativesAreThoseOfTheCurve();
};

void TestCurveModel::valuesAreTheSimulatorsCurve_data()
{
    QTest::addColumn<QString>("acquisition");
    QTest::addColumn<double>("t1");
    QTest::addColumn<double>("t2");
    QTest::addColumn<double>("rozptyl");
    QTest::addColumn<double>("offresonance");
    // These names go to acquisitionNamed(), which takes a name other than "spoiled" and "ir" as
    // the hybrid sequence: a misspelt kind would repeat the hybrid rows without failing.
    const char *const kinds[] = {"hybrid", "spoiled", "ir"};
    for (const char *kind : kinds) {
        QTest::newRow((std::string(kind) + ", white matter").c_str()) << kind << 830.0 << 80.0 << 4.0 << 7.3;
        QTest::newRow((std::string(kind) + ", fluid").c_str()) << kind << 2400.0 << 1400.0 << 2.5 << -21.0;
        QTest::newRow((std::string(kind) + ", short T1 and T2").c_str())
            << kind << 60.0 << 6.0 << 6.0 << 13.0;
        QTest::newRow((std::string(kind) + ", wide spread").c_str())
            << kind << 1200.0 << 120.0 << 15.0 << -2.0;
    }
}

void TestCurveModel::valuesAreTheSimulatorsCurve()
{
    QFETCH(QString, acquisition);
    QFETCH(double, t1);
    QFETCH(double, t2);
    QFETCH(double, rozptyl);
    QFETCH(double, offresonance);
    const Acquisition acq = acquisitionNamed(acquisition);
    const Tissue tissue{t1, t2, rozptyl, offresonance, 1.0};
    const Curve expected = PairSignals(acq, t1, t2).curve(tissue);
    const Curve got = CurveModel(acq).values(tissue);
    CurveJacobian jacobian{};
    const Curve withDerivatives = CurveModel(acq).withJacobian(tissue, jacobian);
    for (std::size_t i = 0; i < kPhaseCycles; ++i) {
        // The limit is relative with no absolute floor, so a sample expected to be 0 would have to
        // come out as exactly 0.
        QVERIFY2(std::fabs(got[i] - expected[i]) <= 1e-11 * std::fabs(expected[i]),
                 qPrintable(QString("sample %1: %2 against %3")
                                .arg(i)
                                .arg(got[i], 0, 'g', 17)
                                .arg(expected[i], 0, 'g', 17)));
        // The curve that comes with the Jacobian is checked on its own, as it may be reached by
        // other arithmetic than that of values().
        QVERIFY2(std::fabs(withDerivatives[i] - expected[i]) <= 1e-11 * std::fabs(expected[i]),
                 qPrintable(QString("sample %1 with derivatives: %2 against %3")
                                .arg(i)
                                .arg(withDerivatives[i], 0, 'g', 17)
                                .arg(expected[i], 0, 'g', 17)));
    }
}

void TestCurveModel::derivativesAreThoseOfTheCurve()
{
    QFETCH(QString, acquisition);
    QFETCH(double, t1);
    QFETCH(double, t2);
    QFETCH(double, rozptyl);
    QFETCH(double, offresonance);
    const CurveModel model(acquisitionNamed(acquisition));
    const Tissue tissue{t1, t2, rozptyl, offresonance, 1.0};
    CurveJacobian jacobian{};
    const Curve curve = model.withJacobian(tissue, jacobian);
    // Column p of the Jacobian is compared with parameters[p], so this order must match the one
    // withJacobian() fills. M0 has no column here.
    const MapId parameters[kShapeParameters] = {T1Map, T2Map, RozptylMap, OffresonanceMap};
    // Off-resonance can be near zero or negative, so its step is fixed; the other steps scale with
    // the parameter, and a T1 of 830 gives h = 0.0083.
    for (std::size_t p = 0; p < kShapeParameters; ++p) {
        // Central differences of step h, and of 2h for their own error
        // (Richardson): the derivative lies within both's difference.
        const double h = parameters[p] == OffresonanceMap ? 1e-3 : 1e-5 * tissue[parameters[p]];
        // The error of a central difference grows with the square of the step, so the coarse one
        // is off by about four times as much as the fine one.
        const auto difference = [&](double step) {
            Tissue up = tissue, down = tissue;
            up[parameters[p]] += step;
            down[parameters[p]] -= step;
            const Curve a = model.values(up), b = model.values(down);
            Curve d{};
            for (std::size_t i = 0; i < kPhaseCycles; ++i)
                d[i] = (a[i] - b[i]) / (2.0 * step);
            return d;
        };
        const Curve fine = difference(h), coarse = difference(2.0 * h);
        // The largest derivative over the samples sets a floor for the tolerance; a sample whose
        // own derivative passes near zero would otherwise be left with almost none.
        double scale = 0.0;
        for (std::size_t i = 0; i < kPhaseCycles; ++i)
            scale = std::max(scale, std::fabs(fine[i]));
        for (std::size_t i = 0; i < kPhaseCycles; ++i) {
            // Three allowances add up: a share of the largest derivative, the gap between both
            // steps for the truncation error, and the rounding of the samples, which the division
            // by h magnifies. With h = 0.0083 the last is about 1.2e-7 of the sample.
            const double tolerance = 1e-6 * scale + 4.0 * std::fabs(fine[i] - coarse[i])
                                     + 1e-9 * curve[i] / h;
            QVERIFY2(std::fabs(jacobian[i][p] - fine[i]) <= tolerance,
                     qPrintable(QString("d sample %1 / d %2: %3 against %4 by differences")
                                    .arg(i)
                                    .arg(kMaps[parameters[p]].title)
                                    .arg(jacobian[i][p], 0, 'g', 12)
                                    .arg(fine[i], 0, 'g', 12)));
        }
    }
}

QTEST_APPLESS_MAIN(TestCurveModel)
#include "tst_curveModel.moc"
