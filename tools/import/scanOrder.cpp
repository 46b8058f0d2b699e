// SPDX-License-Identifier: MPL-2.0
#include "import/scanOrder.h"

#include "import/messageText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace {

// What a part of a split series is, for the messages: "5_x_e1a.nii (3
// volumes, EchoTime 2 ms)".
std::string partText(const ScanPart &part, bool withTime)
{
    std::string text = part.fileName + " (" + countText(std::size_t(part.volumes), "volume", "volumes");
    // An array of echo times has no one value to show and is left out. Seconds become
    // milliseconds: 0.002 is shown as 2 ms.
    if (part.sidecar.echoTime.given() && !part.sidecar.echoTime.perVolume())
        text += ", EchoTime " + numberText(1000.0 * part.sidecar.echoTime.values.front()) + " ms";
    if (withTime && part.sidecar.acquisitionTime)
        text += ", from " + timeOfDay(*part.sidecar.acquisitionTime);
    return text + ")";
}

std::string listText(const std::vector<const ScanPart *> &parts, bool withTime)
{
    std::string text;
    for (std::size_t n = 0; n < parts.size(); ++n)
        text += (n == 0 ? "" : n + 1 == parts.size() ? " and " : ", ") + partText(*parts[n], withTime);
    return text;
}

// Why the acquisition order of the parts of one series (sorted by echo
// number, then time) is not known; empty when it is.
std::string unknownOrder(const std::vector<const ScanPart *> &series)
{
    // Looks at neighbours only, which is enough because dicomOrder has sorted the series first. A
    // series of one image is always known.
    for (std::size_t n = 1; n < series.size(); ++n) {
        const SidecarFacts &a = series[n - 1]->sidecar, &b = series[n]->sidecar;
        // Images of different echo numbers are ordered by that number, so their times are not
        // needed.
        if (a.echoNumber != b.echoNumber)
            continue;
        if (!a.acquisitionTime || !b.acquisitionTime)
            return "their sidecars give no acquisition times";
        const int volumes = series[n - 1]->volumes;
        // A single volume has no spacing to give; its last volume is its first.
        if (volumes > 1 && !a.volumeSpacing)
            return "their sidecars do not give the time between volumes";
        // Three volumes from 100 s, 5 s apart, end with one at 110 s, so the next image must start
        // later than that.
        const double lastOfA = *a.acquisitionTime + (volumes - 1) * a.volumeSpacing.value_or(0.0);
        if (!(*b.acquisitionTime > lastOfA + 1e-6))
            return "by their acquisition times and the time between volumes, their volumes interleave";
    }
    return {};
}

}  // namespace

std::string timeOfDay(double seconds)
{
    // Seconds are counted from midnight: 3661.5 gives "01:01:01.5".
    const int whole = int(std::floor(seconds));
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", whole / 3600, whole / 60 % 60, whole % 60);
    std::string out = text;
    const double fraction = seconds - whole;
    // Anything smaller would print as six zeros, so the time is shown in whole seconds.
    if (fraction >= 5e-7) {
        std::snprintf(text, sizeof text, "%.6f", fraction);
        std::string digits = text + 1;  // ".500000"
        while (digits.back() == '0')
            digits.pop_back();
        out += digits;
    }
    return out;
}

// Leaves unsettled empty, which makes assignSamples treat the order as known.
ScanOrder givenOrder(std::size_t parts)
{
    ScanOrder order;
    order.how = "the images as given";
    for (std::size_t n = 0; n < parts; ++n)
        order.parts.push_back(n);
    return order;
}

ScanOrder dicomOrder(const std::vector<ScanPart> &parts, const std::string &directory)
{
    // The map goes through the series by rising number. Images without a number share series 0.
    std::map<int, std::vector<std::size_t>> bySeries;
    for (std::size_t n = 0; n < parts.size(); ++n)
        bySeries[parts[n].sidecar.seriesNumber.value_or(0)].push_back(n);
    ScanOrder order;
    order.how = "the series of " + directory + " (by series number, echo number and acquisition time)";
    for (auto &entry : bySeries) {
        std::vector<std::size_t> &series = entry.second;
        std::stable_sort(series.begin(), series.end(), [&](std::size_t x, std::size_t y) {
            const SidecarFacts &a = parts[x].sidecar, &b = parts[y].sidecar;
            // The echo number comes before the time, and unknownOrder relies on this when it skips
            // pairs with different numbers.
            if (a.echoNumber.value_or(0) != b.echoNumber.value_or(0))
                return a.echoNumber.value_or(0) < b.echoNumber.value_or(0);
            if (a.acquisitionTime && b.acquisitionTime && *a.acquisitionTime != *b.acquisitionTime)
                return *a.acquisitionTime < *b.acquisitionTime;
            return parts[x].fileName < parts[y].fileName;
        });
        // Added even if the series proves unsettled below, since assignSamples still compares this
        // order and quotes it in its error.
        order.parts.insert(order.parts.end(), series.begin(), series.end());
        if (series.size() < 2)
            continue;
        // Points into parts, in sorted order, as unknownOrder expects.
        std::vector<const ScanPart *> shown;
        for (std::size_t n : series)
            shown.push_back(&parts[n]);
        const std::string split = "dcm2niix split series " + std::to_string(entry.first) + " of " + directory +
                                  " into " + std::to_string(series.size()) + " images";
        const std::string why = unknownOrder(shown);
        // Only the first unsettled series is described; one is enough to leave the whole order
        // open.
        if (!why.empty() && order.unsettled.empty())
            order.unsettled = split + ", " + listText(shown, false) + ", and " + why +
                              ", so the order in which they were acquired is not known";
        else if (why.empty())
            order.notes.push_back(split + " (it splits a series whose volumes differ in echo time); taken in the "
                                  "order of their acquisition: " + listText(shown, true));
    }
    return order;
}
