// SPDX-License-Identifier: MPL-2.0
#include "simulate/sequenceFile.h"

#include "toolkit/jsonInput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// A train's cost grows about as its last echo (about 0.3 ms per T1/T2 pair
// at echo 1000, 2 ms at 5000); 5000 echoes are 25 s at TR 5 ms.
constexpr int kLongestTrain = 5000;

// Reads the keys of one sample object and says what is wrong with it.
class SampleReader {
public:
    SampleReader(const QJsonObject &object, int number) : object_(object), number_(number) {}

    // Called once the kind has been read; until then messages carry the sample's number alone.
    void setKind(const QString &kind) { kind_ = kind; }

    // Returns false in every case, so that a caller can report and leave in one statement. A
    // message reads: sample 3 (bssfp): "PhaseIncrement" is missing.
    bool fail(std::string &error, const std::string &what) const
    {
        error = "sample " + std::to_string(number_) + (kind_.isEmpty() ? "" : " (" + kind_.toStdString() + ")") +
                ": " + what;
        return false;
    }

    // Does not mark the key as used: an optional key that is found must still be read by string()
    // or number(), or noOtherKeys rejects it.
    bool has(const char *key) const { return object_.contains(key); }

    bool string(const char *key, QString &value, std::string &error)
    {
        // Noted before the checks, so used_ holds the keys asked for, present or not.
        used_.insert(key);
        if (!object_.contains(key))
            return fail(error, std::string("\"") + key + "\" is missing");
        if (!object_.value(key).isString())
            return fail(error, std::string("\"") + key + "\" must be a string");
        value = object_.value(key).toString();
        return true;
    }

    bool number(const char *key, double &value, std::string &error)
    {
        used_.insert(key);
        if (!object_.contains(key))
            return fail(error, std::string("\"") + key + "\" is missing");
        // True for whole numbers such as 5 as well, but not for a number in quotes.
        if (!object_.value(key).isDouble())
            return fail(error, std::string("\"") + key + "\" must be a number");
        value = object_.value(key).toDouble();
        return true;
    }

    // Every key must be one the kind reads: a misspelt key is not silently
    // left at a default.
    bool noOtherKeys(std::string &error) const
    {
        // Compares with the keys asked for so far, so it has to run after the last read. A
        // "PhaseIncrement" in an spgr sample is caught here.
        for (const QString &key : object_.keys())
            if (!used_.contains(key))
                return fail(error, "unknown key \"" + key.toStdString() + "\" for this kind");
        return true;
    }

private:
    // A reference, not a copy: the object must outlive the reader.
    const QJsonObject &object_;
    int number_;
    QString kind_;
    QSet<QString> used_;
};

std::string secondsText(double value) { return QString::number(value, 'g', 6).toStdString() + " s"; }

bool readTiming(SampleReader &r, AcquisitionSample &s, std::string &error)
{
    double flip = 0.0, tr = 0.0;
    if (!r.number("FlipAngle", flip, error) || !r.number("RepetitionTime", tr, error))
        return false;
    // The range is stated and then negated, so that a NaN, for which every comparison is false,
    // would be refused too.
    if (!(flip > 0.0 && flip <= 180.0))
        return r.fail(error, "\"FlipAngle\" must lie above 0 and at most 180 degrees");
    // The file gives seconds, the check takes milliseconds: 0.005 becomes 5. An empty text means
    // the TR is in range.
    const std::string outOfRange = trOutOfRange(tr * 1e3);
    if (!outOfRange.empty())
        return r.fail(error, "\"RepetitionTime\" is in seconds and must lie from " +
                                 secondsText(kShortestTrMs * 1e-3) + " to " + secondsText(kLongestTrMs * 1e-3) +
                                 " (" + secondsText(tr) + " given): " + outOfRange);
    // The sample is written only after both values have passed.
    s.flipAngleDeg = flip;
    s.trMs = tr * 1e3;
    return true;
}

// A balanced sample's echo lies half way between its pulses; EchoTime may be
// given (as a scanner's sidecar would) but must say so.
bool readMidwayEcho(SampleReader &r, AcquisitionSample &s, std::string &error)
{
    // Needs the TR that readTiming has set, so it must be called after it. At TR 5 ms the echo
    // lies at 2.5 ms.
    s.teMs = 0.5 * s.trMs;
    if (!r.has("EchoTime"))
        return true;
    double te = 0.0;
    if (!r.number("EchoTime", te, error))
        return false;
    // The tolerance is relative, 2.5e-6 ms at an echo of 2.5 ms, to allow for the rounding of
    // decimal seconds. The sample keeps the exact half of TR, not the value given.
    if (std::fabs(te * 1e3 - s.teMs) > 1e-6 * s.teMs)
        return r.fail(error, "\"EchoTime\" must be half the RepetitionTime (" + secondsText(s.teMs * 1e-3) +
                                 "), where a balanced echo forms");
    return true;
}

bool readSample(const QJsonValue &value, int number, AcquisitionSample &s, std::string &error)
{
    if (!value.isObject()) {
        error = "sample " + std::to_string(number) + ": must be an object with a \"kind\"";
        return false;
    }
    const QJsonObject object = value.toObject();
    // Refers to the local object above, which lives as long as the reader does.
    SampleReader r(object, number);
    QString kind;
    // Read first because it decides which other keys are asked for, and later messages name it.
    if (!r.string("kind", kind, error))
        return false;
    r.setKind(kind);
    if (kind == "spgr") {
        s.kind = SampleKind::Spgr;
        double te = 0.0;
        // The || chain stops at the first failure, whose message is the one kept. Timing comes
        // first, since the echo time is checked against s.trMs below.
        if (!readTiming(r, s, error) || !r.number("EchoTime", te, error))
            return false;
        s.teMs = te * 1e3;
        if (!(s.teMs > 0.0 && s.teMs < s.trMs))
            return r.fail(error, "\"EchoTime\" must lie above 0 and below the RepetitionTime");
        // Optional: without the key spoilingIncrementDeg is left untouched, which stands for ideal
        // spoiling.
        if (r.has("SpoilingRFPhaseIncrement")) {
            double increment = 0.0;
            if (!r.number("SpoilingRFPhaseIncrement", increment, error))
                return false;
            if (!(std::fabs(increment) <= 360.0))
                return r.fail(error,
                              "\"SpoilingRFPhaseIncrement\" is in degrees and must lie from -360 to 360");
            s.spoilingIncrementDeg = increment;
        }
    } else if (kind == "bssfp") {
        s.kind = SampleKind::Bssfp;
        double increment = 0.0;
        if (!readTiming(r, s, error) || !readMidwayEcho(r, s, error) ||
            !r.number("PhaseIncrement", increment, error))
            return false;
        if (!(std::fabs(increment) <= 360.0))
            return r.fail(error, "\"PhaseIncrement\" is in degrees and must lie from -360 to 360");
        // Stored in radians, 90 degrees as about 1.5708, whereas the spoiling increment of an spgr
        // sample stays in degrees.
        s.phaseIncrementRad = increment * kPi / 180.0;
    } else if (kind == "ir-bssfp") {
        s.kind = SampleKind::IrBssfp;
        QString preparation;
        double echo = 0.0;
        if (!readTiming(r, s, error) || !readMidwayEcho(r, s, error) ||
            !r.string("Preparation", preparation, error) || !r.number("TrainEcho", echo, error))
            return false;
        if (preparation != "inversion" && preparation != "none")
            return r.fail(error, "\"Preparation\" must be \"inversion\" or \"none\", not \"" +
                                     preparation.toStdString() + "\"");
        s.inverted = preparation == "inversion";
        // Echoes count from 0. The range is tested along with wholeness, so the conversion to int
        // below can neither overflow nor cut off a fraction: 2.5 and 5001 are both refused.
        if (!(echo >= 0.0 && echo <= kLongestTrain && echo == std::floor(echo)))
            return r.fail(error, "\"TrainEcho\" must be a whole number from 0 to " + std::to_string(kLongestTrain));
        s.trainEcho = int(echo);
    } else {
        return r.fail(error, "unknown \"kind\"; it must be spgr, bssfp or ir-bssfp");
    }
    // Every kind that is accepted ends here, with all its reads done.
    return r.noOtherKeys(error);
}

// Samples of one train come in the order of its echoes.
bool checkTrains(const Acquisition &acquisition, std::string &error)
{
    const auto &samples = acquisition.samples;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const AcquisitionSample &s = samples[i];
        if (s.kind != SampleKind::IrBssfp)
            continue;
        // Walks back from the sample before i; j is tested before it is decremented, so i = 0 runs
        // no step and the unsigned index never wraps in use.
        for (std::size_t j = i; j-- > 0;) {
            const AcquisitionSample &earlier = samples[j];
            if (sameTrain(earlier, s)) {
                // Equal echoes are refused as well: 6 after 6 fails just as 4 after 6 does.
                if (earlier.trainEcho >= s.trainEcho) {
                    error = "sample " + std::to_string(i + 1) + " (ir-bssfp): \"TrainEcho\" " +
                            std::to_string(s.trainEcho) + " must come after echo " +
                            std::to_string(earlier.trainEcho) + " of sample " + std::to_string(j + 1) +
                            " in the same train";
                    return false;
                }
                // The nearest earlier sample of the train is enough, because that one has already
                // passed the same check: in 2, 6, 9 the 9 is compared with 6 only.
                break;
            }
        }
    }
    return true;
}

}  // namespace

bool parseSequence(const QByteArray &json, Acquisition &acquisition, std::string &error)
{
    const JsonText parsed = parseJsonText(json);
    if (!parsed.problem.empty()) {
        // A problem may also be found in text that is valid JSON; it is then reported without the
        // prefix.
        error = (parsed.valid ? "" : "not valid JSON: ") + parsed.problem;
        return false;
    }
    const QJsonDocument &document = parsed.document;
    if (!document.isObject()) {
        error = "the top level must be an object with \"samples\"";
        return false;
    }
    const QJsonObject top = document.object();
    // A description is accepted whatever its type, as its value is not looked at.
    for (const QString &key : top.keys())
        if (key != "samples" && key != "description") {
            error = "unknown top-level key \"" + key.toStdString() + "\"";
            return false;
        }
    if (!top.value("samples").isArray()) {
        error = "\"samples\" is missing or not a list";
        return false;
    }
    const QJsonArray samples = top.value("samples").toArray();
    // The exact count also keeps the index into read.samples below within its fixed size.
    if (samples.size() != int(kPhaseCycles)) {
        error = "\"samples\" holds " + std::to_string(samples.size()) + " samples; the data format has exactly " +
                std::to_string(kPhaseCycles);
        return false;
    }
    // Filled apart from the caller's acquisition, which therefore stays as it was on any failure.
    Acquisition read;
    for (int i = 0; i < samples.size(); ++i)
        if (!readSample(samples.at(i), i + 1, read.samples[std::size_t(i)], error))
            return false;
    // Runs after all samples are read, since it compares them with each other.
    if (!checkTrains(read, error))
        return false;
    acquisition = read;
    return true;
}

bool readSequenceFile(const QString &path, Acquisition &acquisition, std::string &error)
{
    QByteArray text;
    if (!readJsonInput(path.toStdString(), text, error))
        return false;
    if (!parseSequence(text, acquisition, error)) {
        // The messages of parseSequence do not know the path, so it is put in front here; an error
        // from readJsonInput is passed on unchanged.
        error = path.toStdString() + ": " + error;
        return false;
    }
    return true;
}
