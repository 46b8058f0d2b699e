// SPDX-License-Identifier: MPL-2.0
#include "simulate/pairSignals.h"

#include "simulate/rfSpoiling.h"
#include "simulate/spgr.h"

#include <cmath>

// Turns an acquisition and one T1/T2 pair into sample magnitudes in two stages. The constructor
// groups the samples and computes from each group's leader what depends on the pair alone, filling
// the vectors in group order so that a group number indexes them directly. curve() then brings in
// spread, off-resonance and M0, finding each sample's prepared result through groups_.sources.
// acquisitionCurve runs both stages for a single tissue and keeps nothing for the next.
PairSignals::PairSignals(const Acquisition &acquisition, double t1Ms, double t2Ms)
    : acquisition_(acquisition), t1Ms_(t1Ms), t2Ms_(t2Ms), groups_(groupSamples(acquisition))
{
    const auto &samples = acquisition.samples;
    for (std::size_t leader : groups_.spoiledLeaders) {
        const AcquisitionSample &s = samples[leader];
        spoiledMagnitudes_.push_back(
            rfSpoiledSteadyState(s.flipAngleDeg, s.trMs, t1Ms, t2Ms, *s.spoilingIncrementDeg).magnitude);
    }
    for (std::size_t leader : groups_.bssfpLeaders) {
        bssfpSequences_.push_back(Sequence{samples[leader].trMs, samples[leader].flipAngleDeg});
        echoSeries_.emplace_back(bssfpSequences_.back(), t1Ms, t2Ms);
    }
    for (std::size_t g = 0; g < groups_.trainLeaders.size(); ++g)
        trains_.emplace_back(trainOf(samples[groups_.trainLeaders[g]]), t1Ms, t2Ms, groups_.trainEchoes[g]);
}

Curve PairSignals::curve(const Tissue &tissue) const
{
    // Every echo of a train at once (they share the Lorentzian's damped
    // turns), the trains one after the other.
    std::array<std::complex<double>, kPhaseCycles> trainEchoes{};
    // Each train writes from its own offset in the shared buffer. This has to finish before the
    // sample loop, which reads an echo at its group's offset plus its echo index.
    for (std::size_t g = 0; g < trains_.size(); ++g)
        trains_[g].averagedEchoes(tissue.offresonanceHz, tissue.rozptylHz, trainEchoes.data() + groups_.trainOffsets[g]);
    Curve curve{};
    for (std::size_t i = 0; i < kPhaseCycles; ++i) {
        const AcquisitionSample &s = acquisition_.samples[i];
        const SampleGroups::Source &source = groups_.sources[i];
        double unit = 0.0;
        switch (s.kind) {
        case SampleKind::Spgr:
            // Only a sample with a spoiling increment reads a prepared steady state, which is then
            // weighted for its echo time; the others are computed whole here, so their source is
            // not used.
            unit = s.spoilingIncrementDeg
                       ? spoiledMagnitudes_[source.group]
                             * spgrEchoDephasing(s.teMs, t2Ms_, tissue.rozptylHz)
                       : spgrSignal(s.flipAngleDeg, s.trMs, s.teMs, t1Ms_, t2Ms_, tissue.rozptylHz);
            break;
        case SampleKind::Bssfp:
            // No spread is a single isochromat, computed directly as bssfpCurve does.
            unit = tissue.rozptylHz == 0.0
                       ? std::abs(isochromatEcho(bssfpSequences_[source.group], t1Ms_, t2Ms_, tissue.offresonanceHz,
                                                 s.phaseIncrementRad))
                       : std::abs(echoSeries_[source.group].averagedEchoAtIncrement(
                             tissue.offresonanceHz, tissue.rozptylHz, s.phaseIncrementRad));
            break;
        case SampleKind::IrBssfp:
            unit = std::abs(trainEchoes[groups_.trainOffsets[source.group] + source.echo]);
            break;
        }
        // M0 is a plain factor, so nothing prepared depends on it.
        curve[i] = tissue.m0 * unit;
    }
    return curve;
}

Curve acquisitionCurve(const Acquisition &acquisition, const Tissue &tissue)
{
    return PairSignals(acquisition, tissue.t1Ms, tissue.t2Ms).curve(tissue);
}
