// SPDX-License-Identifier: MPL-2.0
#include "import/sampleMatching.h"

#include "import/messageText.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace {

// Values within half a percent of each other are the same setting.
bool sameValue(double a, double b) { return std::fabs(a - b) <= 0.005 * std::max(std::fabs(a), std::fabs(b)); }

// Ties one acquisition parameter's place in the sidecar to its place in the sequence, through
// pointers to members, so that one loop over kParameters can compare them all.
struct Parameter {
    const char *name;
    // The leading space belongs to the unit, since messages append it straight after the number:
    // 12 and " degrees" give "12 degrees".
    const char *unit;
    SidecarValue SidecarFacts::*scan;
    std::optional<double> SampleParameters::*sequence;
};

// A row added here is picked up by both comparePart and volumesAsParts. The spoiling row gets
// extra rules in comparePart, which recognises it by its scan member and not by its position.
const Parameter kParameters[] = {
    {"RepetitionTime", " s", &SidecarFacts::repetitionTime, &SampleParameters::repetitionTime},
    {"EchoTime", " s", &SidecarFacts::echoTime, &SampleParameters::echoTime},
    {"FlipAngle", " degrees", &SidecarFacts::flipAngle, &SampleParameters::flipAngle},
    {"SpoilingRFPhaseIncrement", " degrees", &SidecarFacts::spoilingIncrement,
     &SampleParameters::spoilingIncrement},
};

// A spoiled sample of the sequence without an increment is simulated as
// spoiled ideally; a scan that gives one was RF-spoiled. That is said, but
// places nothing: sequence files without the key are common, and the samples
// are the same ones.
// A sidecar may give SpoilingType alone (RF or COMBINED: RF-spoiled at an
// increment it does not say).
std::string idealSpoilingWarning(std::size_t sample, const std::optional<double> &increment,
                                 const std::string &spoilingType, const std::string &where,
                                 const std::string &sequencePath)
{
    // The increment is quoted when there is one. Otherwise the spoiling type must be RF or
    // COMBINED, which comparePart checks before it calls this.
    const std::string spoiled = increment ? "with a SpoilingRFPhaseIncrement of " + numberText(*increment)
                                                + " degrees"
                                          : "(its SpoilingType is " + spoilingType + ")";
    return "sample " + std::to_string(sample + 1) + ": the scan (" + where + ") is RF-spoiled " + spoiled
           + ", but " + sequencePath
           + " gives no increment and is simulated with ideal spoiling, which biases long T2s "
             "(docs/b1-and-spoiling.md); give \"SpoilingRFPhaseIncrement\": "
           + (increment ? numberText(*increment) : std::string("the scanner's increment (mostly 117 or 50)"))
           + " in the sample";
}

// GRADIENT and an empty type are both false here; comparePart treats GRADIENT separately, as a
// contradiction of any increment the sequence gives.
bool rfSpoiledType(const std::string &type) { return type == "RF" || type == "COMBINED"; }

// What comparing parts with the sequence found.
struct Comparison {
    // Counted whether or not messages are wanted, because fittingOrders judges a placement by this
    // number alone.
    int disagreements = 0;
    // Can hold more entries than disagreements counts: a warning about ideal spoiling is added
    // without being counted.
    std::vector<std::string> warnings;
    std::vector<std::string> unchecked;  // "FlipAngle of sample 2"
    // Single values compared with the first sample of their part alone: the
    // parameters' names, and the parts ("scan.nii.gz (11)").
    std::vector<std::string> firstOnlyNames, firstOnlyParts;
};

// Three items a, b and c become "a, b and c", two become "a and b", and an empty list gives an
// empty text.
std::string joined(const std::vector<std::string> &items)
{
    std::string text;
    for (std::size_t n = 0; n < items.size(); ++n)
        text += (n == 0 ? "" : n + 1 == items.size() ? " and " : ", ") + items[n];
    return text;
}

// The volume comes in counted from 0 and is shown counted from 1; a part of a single volume goes
// by its plain name.
std::string volumeName(const ScanPart &part, int volume)
{
    return part.volumes > 1 ? part.shown + " volume " + std::to_string(volume + 1) : part.shown;
}

// Whether the sequence's samples first .. first + count - 1 that give a value
// of the parameter all give the same one.
template <class Value, class Same>
bool samplesAgree(const std::vector<SampleParameters> &sequence, std::size_t first, int count,
                  const std::function<std::optional<Value>(const SampleParameters &)> &valueOf, Same same)
{
    // Stays empty until a sample gives a value, so a range in which no sample or just one gives a
    // value counts as agreeing.
    std::optional<Value> seen;
    // The range is cut off at the end of the sequence, so a part that reaches past the last sample
    // is judged by the samples that exist.
    for (std::size_t s = first; s < first + std::size_t(count) && s < sequence.size(); ++s) {
        const std::optional<Value> v = valueOf(sequence[s]);
        // A sample without the value is passed over: 10, none, 10 agree, while 10, none, 12 do
        // not.
        if (!v)
            continue;
        if (seen && !same(*seen, *v))
            return false;
        seen = v;
    }
    return true;
}

// Compares the part, its first volume at sample `first` (from 0), with the
// sequence; messages only when `say` (the placement search only counts).
void comparePart(const ScanPart &part, std::size_t first, const std::vector<SampleParameters> &sequence,
                 const std::string &sequencePath, bool say, Comparison &out)
{
    // Gathered for this part alone and merged into out at the end, so that the part is listed once
    // however many parameters are affected.
    std::vector<std::string> firstOnly;
    for (const Parameter &p : kParameters) {
        const SidecarValue &value = part.sidecar.*p.scan;
        // Decides whether a single sidecar value can stand for the whole part. The value type is
        // spelled out because it cannot be deduced from a lambda passed as a std::function.
        const bool agree = samplesAgree<double>(
            sequence, first, part.volumes, [&](const SampleParameters &s) { return s.*p.sequence; }, sameValue);
        // One FlipAngle of 5 for three volumes that land on samples of 5, 10 and 15 is such a
        // case. A part of one volume never is, as a single sample agrees with itself.
        if (value.given() && !value.perVolume() && !agree)
            firstOnly.push_back(p.name);
        // Volumes past the last sample are neither compared nor counted here; fittingOrders rules
        // such placements out by the number of volumes.
        for (int k = 0; k < part.volumes && first + std::size_t(k) < sequence.size(); ++k) {
            const std::size_t s = first + std::size_t(k);
            const std::optional<double> &expected = sequence[s].*p.sequence;
            const bool spoiling = p.scan == &SidecarFacts::spoilingIncrement;
            // Without an expected value there is nothing to contradict, so the count stays as it
            // is. At most the user is told that an RF-spoiled scan meets an spgr sample without an
            // increment.
            if (!expected) {
                const std::optional<double> found = value.of(k);
                if (say && spoiling && sequence[s].kind == "spgr"
                    && (found || rfSpoiledType(part.sidecar.spoilingType)))
                    out.warnings.push_back(idealSpoilingWarning(s, found, part.sidecar.spoilingType,
                                                                volumeName(part, k), sequencePath));
                continue;
            }
            // Gradient spoiling contradicts any increment in the sequence even though the sidecar
            // holds no number to compare. This has to come before the test for a missing value,
            // which would list the increment as merely unchecked. A sidecar that does give an
            // increment goes on to the ordinary comparison.
            if (spoiling && !value.of(k) && part.sidecar.spoilingType == "GRADIENT") {
                ++out.disagreements;
                if (say)
                    out.warnings.push_back(
                        "sample " + std::to_string(s + 1) + ": the scan (" + volumeName(part, k)
                        + ") is spoiled by its gradients alone (SpoilingType GRADIENT), but " + sequencePath
                        + " gives a SpoilingRFPhaseIncrement of " + numberText(*expected)
                        + " degrees; a dictionary simulated for another protocol gives wrong maps");
                continue;
            }
            // The single value is taken as the first volume's, so comparing it with later,
            // differing samples would report disagreements that say nothing about the scan.
            if (value.given() && !value.perVolume() && !agree && k > 0)
                continue;  // the note says so
            const std::optional<double> found = value.of(k);
            // A missing value is not a disagreement. In the search for an order it therefore rules
            // out no position, and sparse sidecars can leave several orders that fit.
            if (!found) {
                if (say)
                    out.unchecked.push_back(std::string(p.name) + " of sample " + std::to_string(s + 1));
                continue;
            }
            // The tolerance is relative to the larger value: 10 against 10.04 passes, as 0.04 is
            // below 0.0502, while 10 against 10.1 fails, as 0.1 is above 0.0505.
            if (sameValue(*found, *expected))
                continue;
            ++out.disagreements;
            // firstWarnings cuts this text at "; a dictionary", so a change to that wording here,
            // or in the other messages that end with it, has to be made there too.
            if (say)
                out.warnings.push_back("sample " + std::to_string(s + 1) + ": " + p.name + " is " +
                                       numberText(*found) + p.unit + " in the scan (" + volumeName(part, k) +
                                       ") but " + numberText(*expected) + p.unit + " in " + sequencePath +
                                       "; a dictionary simulated for another protocol gives wrong maps");
        }
    }
    // The kind, where the sidecar names one: a single value as above.
    if (!part.sidecar.kind.empty()) {
        // An empty kind is turned into no value, so that samples which do not name their kind do
        // not count as differing from those that do.
        const bool agree = samplesAgree<std::string>(
            sequence, first, part.volumes,
            [](const SampleParameters &s) { return s.kind.empty() ? std::nullopt : std::optional<std::string>(s.kind); },
            [](const std::string &a, const std::string &b) { return a == b; });
        // Where the samples' kinds differ, the sidecar's one kind is held against the first volume
        // alone, as with single parameter values.
        for (int k = 0; k < (agree ? part.volumes : 1) && first + std::size_t(k) < sequence.size(); ++k) {
            const std::string &expected = sequence[first + std::size_t(k)].kind;
            if (expected.empty() || expected == part.sidecar.kind)
                continue;
            // Counted per volume: a part of three volumes that lands on three samples of another
            // kind adds three.
            ++out.disagreements;
            if (say)
                out.warnings.push_back("sample " + std::to_string(first + std::size_t(k) + 1) + ": the scan (" +
                                       volumeName(part, k) + ") is " + part.sidecar.kind + " by its ScanningSequence "
                                       "and SequenceVariant, but " + sequencePath + " has " + expected +
                                       "; a dictionary simulated for another protocol gives wrong maps");
        }
    }
    // Several parts can share a parameter, so names are added only once, while each part adds one
    // entry of its own. takeComparison relies on that when it chooses between singular and plural.
    if (say && !firstOnly.empty()) {
        for (const std::string &name : firstOnly)
            if (std::find(out.firstOnlyNames.begin(), out.firstOnlyNames.end(), name) == out.firstOnlyNames.end())
                out.firstOnlyNames.push_back(name);
        out.firstOnlyParts.push_back(part.fileName + " (" + std::to_string(part.volumes) + ")");
    }
}

// Lays the parts end to end in the given order and compares each where it lands, collecting
// everything in one Comparison. The entries of order are indices into parts.
Comparison compareOrder(const std::vector<ScanPart> &parts, const std::vector<std::size_t> &order,
                        const std::vector<SampleParameters> &sequence, const std::string &sequencePath, bool say)
{
    Comparison c;
    std::size_t first = 0;
    for (std::size_t p : order) {
        comparePart(parts[p], first, sequence, sequencePath, say, c);
        // Parts of 3, 1 and 7 volumes start at samples 0, 3 and 4, counted from 0.
        first += std::size_t(parts[p].volumes);
    }
    return c;
}

// Up to `most` orders of the parts in which every part fits the sequence
// where it lands: a search over the sets of parts placed so far, each set
// ending at a known sample.
std::vector<std::vector<std::size_t>> fittingOrders(const std::vector<ScanPart> &parts,
                                                    const std::vector<SampleParameters> &sequence, std::size_t most)
{
    const std::size_t count = parts.size();
    // The tables below have an entry for every set of parts, 65536 of them for 16 parts, so the
    // number is capped. With more parts the result is empty, just as when no order fits.
    if (count == 0 || count > 16)
        return {};
    // fits[p][s] tells whether part p can start at sample s. The extra column lets a start at the
    // very end of the sequence be looked up; for a part with volumes it stays 0, as nothing fits
    // there.
    std::vector<std::vector<char>> fits(count, std::vector<char>(sequence.size() + 1, 0));
    for (std::size_t p = 0; p < count; ++p)
        for (std::size_t s = 0; s + std::size_t(parts[p].volumes) <= sequence.size(); ++s) {
            // Each trial needs a fresh count. No messages are asked for, so the empty path is
            // never shown.
            Comparison c;
            comparePart(parts[p], s, sequence, std::string(), false, c);
            fits[p][s] = c.disagreements == 0;
        }
    // Bit p of a set stands for part p: with three parts there are 8 sets, and the full one is 7.
    const std::size_t sets = std::size_t(1) << count, all = sets - 1;
    std::vector<std::size_t> end(sets, 0);
    // Takes the lowest part out of the set and adds its volumes to the end of the rest, which is a
    // smaller number and so already filled in. With parts of 3, 1 and 7 volumes, end[5] is end[4]
    // + 3 = 10. The end depends on the set alone and not on the order within it, which is why a
    // search over sets is enough.
    for (std::size_t set = 1; set < sets; ++set)
        for (std::size_t p = 0; p < count; ++p)
            if (set >> p & 1) {
                end[set] = end[set & ~(std::size_t(1) << p)] + std::size_t(parts[p].volumes);
                break;
            }
    // completes[set]: the parts not in set can follow it.
    std::vector<char> completes(sets, 0);
    // Only parts that fill the sequence exactly can complete it. With too few or too many volumes
    // no set completes, and the result is empty.
    completes[all] = end[all] == sequence.size();
    // Runs downwards because adding a part gives a larger number, whose entry must be final before
    // it is used. The end is clamped when it is looked up, since the parts may hold more volumes
    // than there are samples.
    for (std::size_t set = all; set-- > 0;)
        for (std::size_t p = 0; p < count && !completes[set]; ++p)
            if (!(set >> p & 1) && fits[p][std::min(end[set], sequence.size())] &&
                completes[set | std::size_t(1) << p])
                completes[set] = 1;
    std::vector<std::vector<std::size_t>> found;
    std::vector<std::size_t> order;
    // Goes depth first and enters only sets that completes has marked, so no branch ends without
    // an order. Parts are tried by rising index, which makes the orders found come out in that
    // sequence.
    std::function<void(std::size_t)> extend = [&](std::size_t set) {
        // Stops the search once enough orders are known; asking for two is enough to tell a unique
        // order from an ambiguous one.
        if (found.size() >= most)
            return;
        if (set == all) {
            found.push_back(order);
            return;
        }
        for (std::size_t p = 0; p < count; ++p)
            if (!(set >> p & 1) && fits[p][std::min(end[set], sequence.size())] &&
                completes[set | std::size_t(1) << p]) {
                order.push_back(p);
                extend(set | std::size_t(1) << p);
                // The order is shared by all levels of the recursion, so it must be restored
                // before the next part is tried in this position.
                order.pop_back();
            }
    };
    if (completes[0])
        extend(0);
    return found;
}

// Sample numbers count from 1 here: parts of 3 and 1 volumes are given the ranges 1 to 3 and 4 to
// 4.
std::string orderText(const std::vector<ScanPart> &parts, const std::vector<std::size_t> &order)
{
    std::string text;
    std::size_t first = 1;
    for (std::size_t n = 0; n < order.size(); ++n) {
        const ScanPart &part = parts[order[n]];
        text += (n == 0 ? "" : ", ") + part.fileName + " as " +
                sampleRange(first, first + std::size_t(part.volumes) - 1);
        first += std::size_t(part.volumes);
    }
    return text;
}

// The parts that two orders place differently: "X is samples 1-3 by the
// scan's order, samples 9-11 by seq.json".
std::string differences(const std::vector<ScanPart> &parts, const std::vector<std::size_t> &scan,
                        const std::vector<std::size_t> &fitting, const std::string &sequencePath)
{
    // Both are indexed by part and not by position in an order, so that the two starts of one part
    // can be compared directly.
    std::vector<std::size_t> scanStart(parts.size()), fitStart(parts.size());
    for (const auto *o : {&scan, &fitting}) {
        std::size_t first = 1;
        for (std::size_t p : *o) {
            (o == &scan ? scanStart : fitStart)[p] = first;
            first += std::size_t(parts[p].volumes);
        }
    }
    std::string text;
    int listed = 0;
    // With parts of 3, 1 and 7 volumes scanned in that order and fitting as third, first, second,
    // the first part is at samples 1 to 3 by the scan and 8 to 10 by the sequence. Parts that
    // start at the same sample in both orders are left out.
    for (std::size_t p : scan) {
        if (scanStart[p] == fitStart[p])
            continue;
        // Four parts are spelled out; a fifth that differs is replaced by the dots and ends the
        // list.
        if (++listed > 4) {
            text += "; ...";
            break;
        }
        const std::size_t v = std::size_t(parts[p].volumes);
        text += std::string(listed == 1 ? "" : "; ") + parts[p].shown + " is " +
                sampleRange(scanStart[p], scanStart[p] + v - 1) + " by that order, " +
                sampleRange(fitStart[p], fitStart[p] + v - 1) + " by " + sequencePath;
    }
    return text;
}

// Quotes at most two warnings, without the closing remark about the dictionary. A warning that
// lacks the remark is kept whole, because substr then receives npos as its length.
std::string firstWarnings(const Comparison &c)
{
    std::string text;
    for (std::size_t n = 0; n < c.warnings.size() && n < 2; ++n)
        text += (n == 0 ? "" : "; ") + c.warnings[n].substr(0, c.warnings[n].find("; a dictionary"));
    return text;
}

// The volumes as parts of one volume each, where every value the sidecars
// give is a volume's own (a single volume, or an array): then each volume can
// be placed by itself. Empty otherwise.
std::vector<ScanPart> volumesAsParts(const std::vector<ScanPart> &parts, const std::vector<std::size_t> &order)
{
    std::vector<ScanPart> volumes;
    for (std::size_t p : order) {
        const ScanPart &part = parts[p];
        for (const Parameter &param : kParameters) {
            const SidecarValue &value = part.sidecar.*param.scan;
            // One value for several volumes may be the first volume's alone, so it cannot be
            // handed to each of them. A single such part makes the whole attempt give up.
            if (part.volumes > 1 && value.given() && !value.perVolume())
                return {};
        }
        // The kind is one value for the whole part and so has the same limit.
        if (part.volumes > 1 && !part.sidecar.kind.empty())
            return {};
        for (int k = 0; k < part.volumes; ++k) {
            ScanPart one;
            // Both names are set to the volume's, since the messages use one or the other. The
            // path is not filled in: these parts serve for comparison and cannot be read from.
            one.shown = one.fileName = volumeName(part, k);
            one.volumes = 1;
            one.sidecar.kind = part.sidecar.kind;
            one.sidecar.spoilingType = part.sidecar.spoilingType;
            // Each volume takes its own entry of an array; where there is none the value stays not
            // given and remains unchecked in the comparison.
            for (const Parameter &param : kParameters)
                if (const std::optional<double> v = (part.sidecar.*param.scan).of(k))
                    (one.sidecar.*param.scan).values = {*v};
            volumes.push_back(one);
        }
    }
    return volumes;
}

// Turns the findings into text for the user, adding to what the assignment already holds.
void takeComparison(const Comparison &c, const std::string &sequencePath, SampleAssignment &assignment)
{
    assignment.warnings.insert(assignment.warnings.end(), c.warnings.begin(), c.warnings.end());
    if (!c.firstOnlyParts.empty())
        assignment.notes.push_back(
            std::string(c.firstOnlyParts.size() == 1 ? "the sidecar gives" : "the sidecars give") + " one value of " +
            joined(c.firstOnlyNames) + " for all the volumes of " + joined(c.firstOnlyParts) +
            ", where the samples of " + sequencePath + " differ, so " +
            (c.firstOnlyParts.size() == 1 ? "it was" : "each was") +
            " compared with the sample of its first volume alone (a converter writes the first volume's values); "
            "a sidecar with an array of one value per volume is checked volume by volume");
    if (c.unchecked.empty())
        return;
    std::string list;
    for (const std::string &u : c.unchecked)
        list += (list.empty() ? "" : ", ") + u;
    // This is a warning and not a note, so placementMismatches returns it as well.
    assignment.warnings.push_back("not checked against " + sequencePath +
                                  ", as the scan's sidecars do not give them: " + list);
}

}  // namespace

std::vector<std::string> placementMismatches(const std::vector<ScanPart> &parts, const std::vector<std::size_t> &order,
                                             const std::vector<SampleParameters> &sequence,
                                             const std::string &sequencePath)
{
    // A scratch assignment whose notes are dropped: the caller gets the disagreements and the
    // unchecked values, but not the remark on values compared with a first volume alone.
    SampleAssignment a;
    takeComparison(compareOrder(parts, order, sequence, sequencePath, true), sequencePath, a);
    return a.warnings;
}

bool assignSamples(const std::vector<ScanPart> &parts, const ScanOrder &scanOrder,
                   const std::vector<SampleParameters> &sequence, const std::string &sequencePath,
                   SampleAssignment &assignment, std::string &error)
{
    // Filled aside and moved over only on success, so that a refusal leaves the caller's
    // assignment untouched.
    SampleAssignment out;
    // With nothing to compare against, a settled order is passed on with its notes and an
    // unsettled one cannot be resolved.
    if (sequence.empty()) {
        if (!scanOrder.unsettled.empty()) {
            error = scanOrder.unsettled + ". Give --sequence FILE (the sequence file the dictionary was simulated "
                    "from), by whose RepetitionTime, EchoTime and FlipAngle each image is placed, or convert the "
                    "series with dcm2niix yourself and give its NIfTI images in the order of acquisition";
            return false;
        }
        out.order = scanOrder.parts;
        out.notes = scanOrder.notes;
        assignment = std::move(out);
        return true;
    }
    // Messages are collected even though the order may be refused, because the last error below
    // quotes the first of them.
    const Comparison scan = compareOrder(parts, scanOrder.parts, sequence, sequencePath, true);
    // Two orders are enough to tell none, one and several apart.
    const auto fitting = fittingOrders(parts, sequence, 2);
    if (scanOrder.unsettled.empty()) {
        // As the scan's own order disagrees somewhere, it cannot be among the fitting ones, so the
        // front order really is a different one.
        if (scan.disagreements > 0 && !fitting.empty()) {
            error = "the order of " + scanOrder.how + " does not fit " + sequencePath +
                    ", but another order of its images does: " +
                    differences(parts, scanOrder.parts, fitting.front(), sequencePath) +
                    ". Check that the input holds this acquisition's images alone and that " + sequencePath +
                    " is its sequence; to take the images in another order, give them as NIfTI images in that order";
            return false;
        }
        // The volumes, each by itself, may fit in another order.
        const std::vector<ScanPart> volumes = scan.disagreements > 0 ? volumesAsParts(parts, scanOrder.parts)
                                                                     : std::vector<ScanPart>();
        // volumesAsParts lists the volumes in the scan's order, so the order as scanned is simply
        // 0, 1, 2 and so on.
        std::vector<std::size_t> asScanned;
        for (std::size_t v = 0; v < volumes.size(); ++v)
            asScanned.push_back(v);
        // Catches a series stored in another order inside one image: with flip angles 15, 10, 5
        // against samples of 5, 10, 15 the part does not fit, but its volumes do as 2, 1, 0. When
        // volumesAsParts returned nothing, this returns nothing too and the scan's order is kept.
        const auto volumeOrders = fittingOrders(volumes, sequence, 1);
        if (!volumeOrders.empty()) {
            error = "the volumes of " + scanOrder.how + " are not in the order of the samples of " + sequencePath +
                    ", which they fit in another order: " +
                    differences(volumes, asScanned, volumeOrders.front(), sequencePath) +
                    ". Check that the scan is the acquisition of " + sequencePath +
                    ", and give its volumes in the order of the sequence's samples";
            return false;
        }
        // Reached when the scan's order fits or when no other order was found; in the second case
        // the disagreements go along as warnings.
        out.order = scanOrder.parts;
        out.notes = scanOrder.notes;
        takeComparison(scan, sequencePath, out);
        assignment = std::move(out);
        return true;
    }
    if (fitting.size() == 1) {
        out.order = fitting.front();
        out.notes.push_back(scanOrder.unsettled + "; " + sequencePath + " fits one order of them, which is taken: " +
                            orderText(parts, out.order));
        // Compared anew because scan describes the unsettled order. The order taken has no
        // disagreements, but it can still bring unchecked values, spoiling warnings and notes.
        takeComparison(compareOrder(parts, out.order, sequence, sequencePath, true), sequencePath, out);
        assignment = std::move(out);
        return true;
    }
    // Here fitting holds either no order or exactly two, so both entries can be quoted in the
    // second case.
    error = scanOrder.unsettled +
            (fitting.empty()
                 ? ", and no order of them fits " + sequencePath + " (in dcm2niix's order: " +
                       firstWarnings(scan) + ")"
                 : ", and " + sequencePath + " fits more than one order of them: " +
                       orderText(parts, fitting[0]) + ", or " + orderText(parts, fitting[1])) +
            ". Convert the series with dcm2niix yourself and give its NIfTI images in the order of acquisition";
    return false;
}
