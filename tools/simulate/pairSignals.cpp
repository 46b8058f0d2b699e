#include "simulate/pairSignals.h"

#include "simulate/rfSpoiling.h"
#include "simulate/spgr.h"

#include <cmath>

namespace {

BssfpTrain trainOf(const AcquisitionSample &s) { return BssfpTrain{s.trMs, s.flipAngleDeg, s.inverted}; }

}  // namespace

PairSignals::PairSignals(const Acquisition &acquisition, double t1Ms, double t2Ms)
    : acquisition_(acquisition), t1Ms_(t1Ms), t2Ms_(t2Ms)
{
    const auto &samples = acquisition.samples;
    // Samples of one train, in the order of the file.
    std::vector<std::size_t> trainLeaders;
    std::vector<std::vector<int>> trainEchoes;
    // The RF-spoiled spgr samples of one TR, flip angle and increment share a steady state.
    std::vector<std::size_t> spoiledLeaders;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const AcquisitionSample &s = samples[i];
        if (s.kind == SampleKind::Spgr && s.spoilingIncrementDeg) {
            std::size_t g = 0;
            while (g < spoiledLeaders.size()
                   && !(samples[spoiledLeaders[g]].trMs == s.trMs
                        && samples[spoiledLeaders[g]].flipAngleDeg == s.flipAngleDeg
                        && samples[spoiledLeaders[g]].spoilingIncrementDeg == s.spoilingIncrementDeg))
                ++g;
            if (g == spoiledLeaders.size()) {
                spoiledLeaders.push_back(i);
                spoiledMagnitudes_.push_back(
                    rfSpoiledSteadyState(s.flipAngleDeg, s.trMs, t1Ms, t2Ms, *s.spoilingIncrementDeg)
                        .magnitude);
            }
            sources_[i].series = g;
        } else if (s.kind == SampleKind::Bssfp) {
            std::size_t g = 0;
            while (g < bssfpSequences_.size() &&
                   !(bssfpSequences_[g].trMs == s.trMs && bssfpSequences_[g].flipAngleDeg == s.flipAngleDeg))
                ++g;
            if (g == bssfpSequences_.size()) {
                bssfpSequences_.push_back(Sequence{s.trMs, s.flipAngleDeg});
                echoSeries_.emplace_back(bssfpSequences_.back(), t1Ms, t2Ms);
            }
            sources_[i].series = g;
        } else if (s.kind == SampleKind::IrBssfp) {
            std::size_t g = 0;
            while (g < trainLeaders.size() && !sameTrain(samples[trainLeaders[g]], s))
                ++g;
            if (g == trainLeaders.size()) {
                trainLeaders.push_back(i);
                trainEchoes.emplace_back();
            }
            sources_[i].series = g;
            sources_[i].echo = trainEchoes[g].size();
            trainEchoes[g].push_back(s.trainEcho);
        }
    }
    std::size_t offset = 0;
    for (std::size_t g = 0; g < trainLeaders.size(); ++g) {
        trains_.emplace_back(trainOf(samples[trainLeaders[g]]), t1Ms, t2Ms, trainEchoes[g]);
        trainOffsets_.push_back(offset);
        offset += trainEchoes[g].size();
    }
}

Curve PairSignals::curve(const Tissue &tissue) const
{
    // Every echo of a train at once (they share the Lorentzian's damped
    // turns), the trains one after the other.
    std::array<std::complex<double>, kPhaseCycles> trainEchoes{};
    for (std::size_t g = 0; g < trains_.size(); ++g)
        trains_[g].averagedEchoes(tissue.offresonanceHz, tissue.rozptylHz, trainEchoes.data() + trainOffsets_[g]);
    Curve curve{};
    for (std::size_t i = 0; i < kPhaseCycles; ++i) {
        const AcquisitionSample &s = acquisition_.samples[i];
        const Source &source = sources_[i];
        double unit = 0.0;
        switch (s.kind) {
        case SampleKind::Spgr:
            unit = s.spoilingIncrementDeg
                       ? spoiledMagnitudes_[source.series]
                             * spgrEchoDephasing(s.teMs, t2Ms_, tissue.rozptylHz)
                       : spgrSignal(s.flipAngleDeg, s.trMs, s.teMs, t1Ms_, t2Ms_, tissue.rozptylHz);
            break;
        case SampleKind::Bssfp:
            // No spread is a single isochromat, computed directly as bssfpCurve does.
            unit = tissue.rozptylHz == 0.0
                       ? std::abs(isochromatEcho(bssfpSequences_[source.series], t1Ms_, t2Ms_, tissue.offresonanceHz,
                                                 s.phaseIncrementRad))
                       : std::abs(echoSeries_[source.series].averagedEchoAtIncrement(
                             tissue.offresonanceHz, tissue.rozptylHz, s.phaseIncrementRad));
            break;
        case SampleKind::IrBssfp:
            unit = std::abs(trainEchoes[trainOffsets_[source.series] + source.echo]);
            break;
        }
        curve[i] = tissue.m0 * unit;
    }
    return curve;
}

Curve acquisitionCurve(const Acquisition &acquisition, const Tissue &tissue)
{
    return PairSignals(acquisition, tissue.t1Ms, tissue.t2Ms).curve(tissue);
}
