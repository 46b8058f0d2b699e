// SPDX-License-Identifier: MPL-2.0
#include "simulate/sampleGroups.h"

namespace {

// The group among leaders whose first sample belongs with s, or leaders.size().
template <class Same>
std::size_t groupOf(const std::vector<std::size_t> &leaders, const Acquisition &acquisition, const Same &same)
{
    // A linear search that compares with each group's first sample only; the result leaders.size()
    // tells groupSamples to open a new group.
    std::size_t g = 0;
    while (g < leaders.size() && !same(acquisition.samples[leaders[g]]))
        ++g;
    return g;
}

}  // namespace

SampleGroups groupSamples(const Acquisition &acquisition)
{
    SampleGroups groups;
    for (std::size_t i = 0; i < acquisition.samples.size(); ++i) {
        const AcquisitionSample &s = acquisition.samples[i];
        // Stays null for an spgr sample without a spoiling increment. Such a sample joins no
        // group, yet its source reads group 0, so the sample's kind and increment must be looked
        // at before the group is used.
        std::vector<std::size_t> *leaders = nullptr;
        std::size_t g = 0;
        if (s.kind == SampleKind::Spgr && s.spoilingIncrementDeg) {
            leaders = &groups.spoiledLeaders;
            g = groupOf(*leaders, acquisition, [&](const AcquisitionSample &l) {
                return l.trMs == s.trMs && l.flipAngleDeg == s.flipAngleDeg
                       && l.spoilingIncrementDeg == s.spoilingIncrementDeg;
            });
        } else if (s.kind == SampleKind::Bssfp) {
            leaders = &groups.bssfpLeaders;
            g = groupOf(*leaders, acquisition, [&](const AcquisitionSample &l) {
                return l.trMs == s.trMs && l.flipAngleDeg == s.flipAngleDeg;
            });
        } else if (s.kind == SampleKind::IrBssfp) {
            leaders = &groups.trainLeaders;
            g = groupOf(*leaders, acquisition, [&](const AcquisitionSample &l) { return sameTrain(l, s); });
            // A new train needs its echo list before the lines below index it; its leader is added
            // after the branches, which keeps both vectors the same length.
            if (g == leaders->size())
                groups.trainEchoes.emplace_back();
            // The size before the push is this sample's place in the train.
            groups.sources[i].echo = groups.trainEchoes[g].size();
            groups.trainEchoes[g].push_back(s.trainEcho);
        }
        if (leaders && g == leaders->size())
            leaders->push_back(i);
        groups.sources[i].group = g;
    }
    // Running sum of the echo counts: trains of 3, 2 and 4 echoes start at 0, 3 and 5.
    std::size_t offset = 0;
    for (const std::vector<int> &echoes : groups.trainEchoes) {
        groups.trainOffsets.push_back(offset);
        offset += echoes.size();
    }
    return groups;
}
