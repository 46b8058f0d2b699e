// SPDX-License-Identifier: MPL-2.0
#include "import/sequenceCheck.h"

#include "import/sampleMatching.h"
#include "import/sampleStack.h"
#include "toolkit/jsonInput.h"

#include <QJsonArray>
#include <QJsonObject>

#include <optional>

namespace {

// Reads the parameters of the samples from a JSON sequence file and has a scan compared with them.
// readSequenceFile fills one SampleParameters per entry, leaving a value that is absent or not a
// number unset. sequenceMismatches does no comparing itself: it recasts the scan's samples as
// one-volume parts and passes them to placementMismatches with the sequence.
std::optional<double> numberOf(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(key);
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

}  // namespace

bool readSequenceFile(const std::string &path, std::vector<SampleParameters> &samples, std::string &error)
{
    QByteArray text;
    if (!readJsonInput(path, text, error)) {
        error = "--sequence: " + error;
        return false;
    }
    const JsonText parsed = parseJsonText(text);
    // Only text that parses but still has a problem is reported here; text that does not parse
    // goes on to the next check.
    if (parsed.valid && !parsed.problem.empty()) {
        error = "--sequence: " + path + ": " + parsed.problem;
        return false;
    }
    const QJsonDocument &doc = parsed.document;
    const QJsonArray list = doc.object().value("samples").toArray();
    if (!doc.isObject() || list.size() != kSampleCount) {
        error = "--sequence: " + path + " is not a sequence of eleven samples ({\"samples\": [...]})" +
                (doc.isNull() ? ": " + parsed.problem : "");
        return false;
    }
    // Reached only once the file has passed its checks, so a rejected file leaves samples as it
    // was.
    samples.clear();
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        samples.push_back({path, numberOf(o, "RepetitionTime"), numberOf(o, "EchoTime"),
                           numberOf(o, "FlipAngle"), o.value("kind").toString().toStdString(),
                           numberOf(o, "SpoilingRFPhaseIncrement")});
    }
    return true;
}

std::vector<std::string> sequenceMismatches(const std::vector<SampleParameters> &scan,
                                            const std::vector<SampleParameters> &sequence,
                                            const std::string &sequencePath)
{
    std::vector<ScanPart> parts;
    std::vector<std::size_t> order;
    for (const SampleParameters &s : scan) {
        ScanPart part;
        part.shown = s.source;
        part.volumes = 1;
        // Only values the scan gives are copied; the others stay empty, so that given() tells them
        // apart from a value of 0.
        for (auto [from, to] : {std::pair{&s.repetitionTime, &part.sidecar.repetitionTime},
                                std::pair{&s.echoTime, &part.sidecar.echoTime},
                                std::pair{&s.flipAngle, &part.sidecar.flipAngle},
                                std::pair{&s.spoilingIncrement, &part.sidecar.spoilingIncrement}})
            if (*from)
                to->values = {**from};
        // Taken before the push, so it is the new part's own index: sample 0 is part 0, and so on.
        order.push_back(parts.size());
        parts.push_back(part);
    }
    return placementMismatches(parts, order, sequence, sequencePath);
}
