// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "import/scanOrder.h"
#include "mapio/volumeGeometry.h"

#include <cstddef>
#include <string>
#include <vector>

// Which of the scan's volumes is which sample. The parts' volumes follow one
// another, each part's in its own order; the sequence file (when given)
// tells each sample's RepetitionTime, EchoTime, FlipAngle, kind and (for RF
// spoiling) SpoilingRFPhaseIncrement, and the sidecars each part's.
//
// A sidecar value for a part of several volumes is one of two things: an
// array holds each volume's value and is compared volume by volume; a single
// value is the whole part's where the sequence gives its samples one value
// too, but where the sequence's samples differ it can only be the first
// volume's (as a converter writes a series' sidecar), and is compared with
// the first sample alone, with one note saying so.

struct SampleAssignment {
    std::vector<std::size_t> order;     // the parts in sample order
    std::vector<std::string> notes;     // for the user: how the order was found, what was not checked
    std::vector<std::string> warnings;  // where the scan and the sequence disagree
};

// Without a sequence the scan's order is taken, and an unsettled one refused.
// With one: a settled order is taken when it fits the sequence, and refused
// when it does not but another order of the parts does; an unsettled order
// is replaced by the one order of the parts that fits, and refused when none
// or several do. When no order fits, the scan's is taken with a warning per
// disagreement. False with error (naming the parts) on a refusal.
bool assignSamples(const std::vector<ScanPart> &parts, const ScanOrder &scanOrder,
                   const std::vector<SampleParameters> &sequence, const std::string &sequencePath,
                   SampleAssignment &assignment, std::string &error);

// The disagreements of parts placed one after another from sample 1 with the
// sequence: "sample 3: FlipAngle is 12 degrees in the scan (scan.json) but
// 10 degrees in seq.json; ...", and one listing what the sidecars do not give
// and could not be checked.
std::vector<std::string> placementMismatches(const std::vector<ScanPart> &parts, const std::vector<std::size_t> &order,
                                             const std::vector<SampleParameters> &sequence,
                                             const std::string &sequencePath);
