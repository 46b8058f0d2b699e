#include "import/sequenceCheck.h"

#include "import/sampleStack.h"
#include "toolkit/jsonInput.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

std::optional<double> numberOf(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(key);
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

struct Parameter {
    const char *name;
    const char *unit;
    std::optional<double> SampleParameters::*value;
};

const Parameter kParameters[] = {
    {"RepetitionTime", " s", &SampleParameters::repetitionTime},
    {"EchoTime", " s", &SampleParameters::echoTime},
    {"FlipAngle", " degrees", &SampleParameters::flipAngle},
};

}  // namespace

bool readSequenceFile(const std::string &path, std::vector<SampleParameters> &samples, std::string &error)
{
    QByteArray text;
    if (!readJsonInput(path, text, error)) {
        error = "--sequence: " + error;
        return false;
    }
    const JsonText parsed = parseJsonText(text);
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
    samples.clear();
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        samples.push_back({path, numberOf(o, "RepetitionTime"), numberOf(o, "EchoTime"), numberOf(o, "FlipAngle")});
    }
    return true;
}

std::vector<std::string> sequenceMismatches(const std::vector<SampleParameters> &scan,
                                            const std::vector<SampleParameters> &sequence,
                                            const std::string &sequencePath)
{
    std::vector<std::string> warnings;
    std::string unchecked;
    for (std::size_t s = 0; s < scan.size() && s < sequence.size(); ++s)
        for (const Parameter &p : kParameters) {
            const std::optional<double> &expected = sequence[s].*p.value;
            const std::optional<double> &found = scan[s].*p.value;
            if (!expected)
                continue;
            if (!found) {
                unchecked += (unchecked.empty() ? "" : ", ") + std::string(p.name) + " of sample " +
                             std::to_string(s + 1);
                continue;
            }
            if (std::fabs(*found - *expected) <= 0.005 * std::max(std::fabs(*found), std::fabs(*expected)))
                continue;
            warnings.push_back("sample " + std::to_string(s + 1) + ": " + p.name + " is " + number(*found) +
                               p.unit + " in the scan (" + scan[s].source + ") but " + number(*expected) + p.unit +
                               " in " + sequencePath + "; a dictionary simulated for another protocol gives "
                               "wrong maps");
        }
    if (!unchecked.empty())
        warnings.push_back("not checked against " + sequencePath + ", as the scan's sidecars do not give them: " +
                           unchecked);
    return warnings;
}
