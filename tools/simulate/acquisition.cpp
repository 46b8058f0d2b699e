/*
 * Fills an acquisition in which only the phase increment changes between samples, and tells
 * whether two samples belong to one train.
 */
#include "acquisition.h"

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

bool sameTrain(const AcquisitionSample &a, const AcquisitionSample &b)
{
    // trainEcho is left out, as echoes of one train differ in it.
    return a.kind == SampleKind::IrBssfp && b.kind == SampleKind::IrBssfp && a.trMs == b.trMs &&
           a.flipAngleDeg == b.flipAngleDeg && a.inverted == b.inverted;
}
