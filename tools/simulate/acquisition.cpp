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

const char *kindName(SampleKind kind)
{
    switch (kind) {
    case SampleKind::Spgr:
        return "spgr";
    case SampleKind::Bssfp:
        return "bssfp";
    case SampleKind::IrBssfp:
        return "ir-bssfp";
    }
    return "?";
}
