// SPDX-License-Identifier: MPL-2.0
#include "refine/curveModel.h"

#include "refine/jetComplex.h"
#include "simulate/bssfpLorentzian.h"
#include "simulate/bssfpTrain.h"
#include "simulate/rfSpoiling.h"
#include "simulate/spgr.h"

#include <ceres/jet.h>
#include <cmath>
#include <complex>
#include <vector>

namespace {

// Computes a tissue's curve of samples at M0 1, either as plain doubles or together with the
// derivatives by the four shape parameters. Both ways first do the shared work once per group, the
// RF-spoiled steady states and the echo trains, and then go through the samples, which find their
// group's result through groups_.sources. The constructor fixes the grouping; after that both
// methods are const and keep their intermediate results in local variables.
constexpr double kPi = 3.14159265358979323846;

using Jet4 = ceres::Jet<double, kShapeParameters>;
using Jet2 = ceres::Jet<double, 2>;

// With the overload for Jets below, lets a template read the plain number of either type where a
// derivative has no meaning.
double valueOf(double x) { return x; }
template <int N> double valueOf(const ceres::Jet<double, N> &x) { return x.a; }

// The RF-spoiled steady state of a sample's setting at the tissue's T1 and
// T2, in doubles or Jets.
template <class Real, class Complex>
Real spoiledMagnitude(const AcquisitionSample &s, const Real &t1Ms, const Real &t2Ms)
{
    using std::exp;
    // A count of states cannot be differentiated, so it is chosen from T2's value alone. The same
    // tissue thus gets the same count in doubles and in Jets.
    const std::size_t states = spoilingStates(s.trMs, valueOf(t2Ms));
    // The increment is dereferenced without a check, so the sample must have one. Angles go over
    // in radians: 90 degrees become pi / 2.
    return rfSpoiledMagnitude<Real, Complex>(s.flipAngleDeg * kPi / 180.0,
                                             *s.spoilingIncrementDeg * kPi / 180.0, exp(-s.trMs / t1Ms),
                                             exp(-s.trMs / t2Ms), states);
}

// The magnitude of an echo E and its derivatives from those of E.
void magnitudeOf(std::complex<double> echo, const std::array<std::complex<double>, 4> &d, double &value,
                 std::array<double, kShapeParameters> &derivatives)
{
    value = std::abs(echo);
    // For E = 3 + 4i and dE = 1 the value is 5 and the derivative 3 / 5 = 0.6. The magnitude has
    // no derivative at E = 0; 0 is stored there, as 0 / 0 would put NaN into the Jacobian.
    for (std::size_t p = 0; p < kShapeParameters; ++p)
        derivatives[p] = value > 0.0 ? (std::conj(echo) * d[p]).real() / value : 0.0;
}

}  // namespace

// The groups refer to samples by index, so they hold for the copy in acquisition_ as long as its
// samples keep their order.
CurveModel::CurveModel(const Acquisition &acquisition)
    : acquisition_(acquisition), groups_(groupSamples(acquisition))
{}

Curve CurveModel::values(const Tissue &tissue) const
{
    // Filled in the order of spoiledLeaders, because a sample's source.group indexes it directly.
    std::vector<double> spoiled;
    for (std::size_t leader : groups_.spoiledLeaders)
        spoiled.push_back(spoiledMagnitude<double, std::complex<double>>(acquisition_.samples[leader],
                                                                         tissue.t1Ms, tissue.t2Ms));
    // One buffer for all trains: train g writes from trainOffsets[g] on. With an offset of 5, echo
    // 2 of that train is entry 7.
    std::array<std::complex<double>, kPhaseCycles> trainEchoes{};
    for (std::size_t g = 0; g < groups_.trainLeaders.size(); ++g)
        TrainSeries(trainOf(acquisition_.samples[groups_.trainLeaders[g]]), tissue.t1Ms, tissue.t2Ms,
                    groups_.trainEchoes[g])
            .averagedEchoes(tissue.offresonanceHz, tissue.rozptylHz,
                            trainEchoes.data() + groups_.trainOffsets[g]);
    Curve curve{};
    for (std::size_t i = 0; i < kPhaseCycles; ++i) {
        const AcquisitionSample &s = acquisition_.samples[i];
        const SampleGroups::Source &source = groups_.sources[i];
        switch (s.kind) {
        case SampleKind::Spgr:
            // The RF-spoiled steady state does not depend on TE, so the dephasing up to the echo
            // is multiplied in here; spgrSignal takes TE itself.
            curve[i] = s.spoilingIncrementDeg
                           ? spoiled[source.group] * spgrEchoDephasing(s.teMs, tissue.t2Ms, tissue.rozptylHz)
                           : spgrSignal(s.flipAngleDeg, s.trMs, s.teMs, tissue.t1Ms, tissue.t2Ms,
                                        tissue.rozptylHz);
            break;
        case SampleKind::Bssfp:
            curve[i] = lorentzianBssfpSample(Sequence{s.trMs, s.flipAngleDeg}, s.phaseIncrementRad,
                                             tissue.t1Ms, tissue.t2Ms, tissue.rozptylHz,
                                             tissue.offresonanceHz);
            break;
        case SampleKind::IrBssfp:
            curve[i] = std::abs(trainEchoes[groups_.trainOffsets[source.group] + source.echo]);
            break;
        }
    }
    return curve;
}

Curve CurveModel::withJacobian(const Tissue &tissue, CurveJacobian &jacobian) const
{
    // Each Jet starts with derivative 1 in the slot of its own MapId, so v[T1Map] of a result is
    // its derivative by T1. These four MapIds must therefore stay below kShapeParameters.
    const Jet4 t1(tissue.t1Ms, T1Map), t2(tissue.t2Ms, T2Map), rozptyl(tissue.rozptylHz, RozptylMap),
        offresonance(tissue.offresonanceHz, OffresonanceMap);
    // The RF-spoiled steady states by T1 and T2.
    std::vector<Jet2> spoiled;
    // Slot 0 is T1 and slot 1 is T2 here; the copy into a Jet4 further down relies on this order.
    for (std::size_t leader : groups_.spoiledLeaders)
        spoiled.push_back(spoiledMagnitude<Jet2, JetComplex<Jet2>>(
            acquisition_.samples[leader], Jet2(tissue.t1Ms, 0), Jet2(tissue.t2Ms, 1)));
    std::vector<std::complex<double>> echoes(kPhaseCycles);
    std::vector<std::array<std::complex<double>, 4>> echoDerivatives(kPhaseCycles);
    for (std::size_t g = 0; g < groups_.trainLeaders.size(); ++g) {
        const std::size_t offset = groups_.trainOffsets[g];
        DifferentiableTrainSeries(trainOf(acquisition_.samples[groups_.trainLeaders[g]]), tissue.t1Ms,
                                  tissue.t2Ms, groups_.trainEchoes[g])
            .averagedEchoes(tissue.offresonanceHz, tissue.rozptylHz, echoes.data() + offset,
                            echoDerivatives.data() + offset);
    }
    Curve curve{};
    for (std::size_t i = 0; i < kPhaseCycles; ++i) {
        const AcquisitionSample &s = acquisition_.samples[i];
        const SampleGroups::Source &source = groups_.sources[i];
        if (s.kind == SampleKind::IrBssfp) {
            const std::size_t k = groups_.trainOffsets[source.group] + source.echo;
            // The train's derivatives are already worked out, so this fills both the value and the
            // Jacobian's row and skips the Jet path.
            magnitudeOf(echoes[k], echoDerivatives[k], curve[i], jacobian[i]);
            continue;
        }
        Jet4 sample;
        if (s.kind == SampleKind::Bssfp) {
            sample = lorentzianBssfpSample(Sequence{s.trMs, s.flipAngleDeg}, s.phaseIncrementRad, t1, t2,
                                           rozptyl, offresonance);
        } else if (!s.spoilingIncrementDeg) {
            sample = spgrSignal(s.flipAngleDeg, s.trMs, s.teMs, t1, t2, rozptyl);
        } else {
            // The steady state's Jet of T1 and T2 as one of all four.
            const Jet2 &m = spoiled[source.group];
            // Built from a number alone, the Jet has zero derivatives, which is right for rozptyl
            // and off-resonance. The product below then adds the dephasing's own share of the T2
            // derivative.
            Jet4 magnitude(m.a);
            magnitude.v[T1Map] = m.v[0];
            magnitude.v[T2Map] = m.v[1];
            sample = magnitude * spgrEchoDephasing(s.teMs, t2, rozptyl);
        }
        curve[i] = sample.a;
        for (std::size_t p = 0; p < kShapeParameters; ++p)
            jacobian[i][p] = sample.v[Eigen::Index(p)];
    }
    return curve;
}
