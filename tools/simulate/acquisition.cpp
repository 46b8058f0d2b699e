// SPDX-License-Identifier: MPL-2.0
#include "simulate/acquisition.h"

#include <QString>

// Builds and compares acquisitions sample by sample. A Sequence is spread over the phase cycles, a
// B1 scale yields a changed copy, and samples of one echo train are recognised by the settings
// they share.
Acquisition phaseCycledBssfp(const Sequence &seq)
{
    Acquisition acquisition;
    for (std::size_t n = 0; n < kPhaseCycles; ++n) {
        AcquisitionSample &s = acquisition.samples[n];
        s.kind = SampleKind::Bssfp;
        s.flipAngleDeg = seq.flipAngleDeg;
        s.trMs = seq.trMs;
        s.teMs = 0.5 * seq.trMs;
        s.phaseIncrementRad = phaseIncrement(n);
    }
    return acquisition;
}

Acquisition scaledFlipAngles(const Acquisition &acquisition, double b1)
{
    Acquisition scaled = acquisition;
    for (AcquisitionSample &s : scaled.samples)
        s.flipAngleDeg *= b1;
    return scaled;
}

bool sameTrain(const AcquisitionSample &a, const AcquisitionSample &b)
{
    // The echo number is left out on purpose of the match, as echoes of one train differ in it; TR
    // and angle must be exactly equal.
    return a.kind == SampleKind::IrBssfp && b.kind == SampleKind::IrBssfp && a.trMs == b.trMs &&
           a.flipAngleDeg == b.flipAngleDeg && a.inverted == b.inverted;
}

BssfpTrain trainOf(const AcquisitionSample &sample)
{
    return BssfpTrain{sample.trMs, sample.flipAngleDeg, sample.inverted};
}

std::string trOutOfRange(double trMs)
{
    // Both limits are allowed. A NaN fails both comparisons and so gets the "below" message, not
    // the empty string that means accepted.
    if (trMs >= kShortestTrMs && trMs <= kLongestTrMs)
        return {};
    return trMs > kLongestTrMs ? "no steady-state sequence has a TR above " + QString::number(kLongestTrMs).toStdString() + " ms"
                               : "no scanner fits a pulse and an echo into a TR below " +
                                     QString::number(kShortestTrMs).toStdString() + " ms";
}
