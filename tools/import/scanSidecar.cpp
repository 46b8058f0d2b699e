// SPDX-License-Identifier: MPL-2.0
#include "import/scanSidecar.h"

#include "toolkit/jsonInput.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

// Finds the JSON sidecar of a NIfTI image and turns it into checked acquisition facts.
// readSidecarFacts loads the object through readSidecarObject, checks the numeric parameters
// against the image's number of volumes, and hands the sequence words to acquisitionKind and the
// clock text to secondsOfDay. A missing sidecar is no error: the empty object runs through the
// same steps and yields facts with nothing given.
std::string sidecarPath(const std::string &niftiPath)
{
    for (const std::string ending : {".nii.gz", ".nii"})
        if (niftiPath.size() > ending.size() &&
            niftiPath.compare(niftiPath.size() - ending.size(), ending.size(), ending) == 0)
            return niftiPath.substr(0, niftiPath.size() - ending.size()) + ".json";
    return niftiPath + ".json";
}

bool readSidecarObject(const std::string &jsonPath, QJsonObject &object, std::string &error, const std::string &shown)
{
    // Cleared first, so that a missing or rejected sidecar does not leave the caller with an
    // object from an earlier call.
    object = QJsonObject();
    if (!QFileInfo::exists(QString::fromStdString(jsonPath)))
        return true;
    const std::string name = shown.empty() ? jsonPath : shown;
    QByteArray text;
    if (!readJsonInput(jsonPath, text, error))
        return false;
    const JsonText parsed = parseJsonText(text);
    if (!parsed.problem.empty() || !parsed.document.isObject()) {
        error = "the sidecar " + name +
                (!parsed.valid ? " is not valid JSON (" + parsed.problem + ")"
                               : parsed.problem.empty() ? " is not a JSON object" : ": " + parsed.problem) +
                "; correct it, or move it away to import without it";
        return false;
    }
    object = parsed.document.object();
    return true;
}

namespace {

QStringList words(const QJsonValue &value)
{
    // A string is split at backslashes, spaces and commas, so "gr, sp" gives GR and SP; the
    // elements of an array are taken whole. Other types give no words, since toArray() is then
    // empty.
    QStringList list;
    if (value.isString())
        list = value.toString().split(QRegularExpression("[\\\\ ,]+"), Qt::SkipEmptyParts);
    for (const QJsonValue &v : value.toArray())
        list << v.toString();
    for (QString &w : list)
        w = w.trimmed().toUpper();
    return list;
}

}  // namespace

std::string acquisitionKind(const QJsonValue &scanningSequence, const QJsonValue &sequenceVariant)
{
    const QStringList sequence = words(scanningSequence), variant = words(sequenceVariant);
    if (!sequence.contains("GR"))
        return {};
    // Tested before steady state, so SP wins where SS is present as well; a spoiled sequence with
    // IR gets no kind.
    if (variant.contains("SP"))
        return sequence.contains("IR") ? std::string() : "spgr";
    // MP counts as inversion preparation just as IR does: GR with SS and MP gives "ir-bssfp".
    if (variant.contains("SS") || variant.contains("TRSS"))
        return sequence.contains("IR") || variant.contains("MP") ? "ir-bssfp" : "bssfp";
    return {};
}

std::optional<double> secondsOfDay(const QString &time)
{
    const QStringList parts = time.trimmed().split(':');
    if (parts.size() != 3)
        return std::nullopt;
    bool okH = false, okM = false, okS = false;
    const int hours = parts[0].toInt(&okH), minutes = parts[1].toInt(&okM);
    const double seconds = parts[2].toDouble(&okS);
    // The negated comparisons also turn away NaN, which is neither at least 0 nor below 61.
    // Seconds from 60 up to 61 leave room for a leap second.
    if (!okH || !okM || !okS || hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || !(seconds >= 0.0) ||
        !(seconds < 61.0))
        return std::nullopt;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

bool readSidecarFacts(const std::string &jsonPath, const std::string &shownSidecar, const std::string &shownImage,
                      int volumes, SidecarFacts &facts, std::string &error)
{
    QJsonObject o;
    if (!readSidecarObject(jsonPath, o, error, shownSidecar))
        return false;
    // Filled apart from facts, which a failure below therefore leaves as it was.
    SidecarFacts out;
    const auto value = [&](const char *key, SidecarValue &into) {
        const QJsonValue v = o.value(key);
        if (v.isUndefined() || v.isNull())
            return true;
        const std::string where = "the sidecar " + shownSidecar + " gives ";
        if (v.isDouble()) {
            into.values = {v.toDouble()};
            return true;
        }
        const QJsonArray list = v.toArray();
        // Starts false for a string, boolean or object, so these are refused below; an empty array
        // passes here and is left to the length check.
        bool numbers = v.isArray();
        for (const QJsonValue &item : list)
            numbers = numbers && item.isDouble();
        if (!numbers) {
            error = where + key + " as neither a number nor a list of numbers";
            return false;
        }
        // An image of 4 volumes takes 4 values or 1; a list of 1 then counts for the whole image,
        // as a bare number does.
        if (list.size() != volumes && list.size() != 1) {
            error = where + std::to_string(list.size()) + (list.size() == 1 ? " value" : " values") + " of " + key +
                    " for the " + std::to_string(volumes) + (volumes == 1 ? " volume" : " volumes") + " of " +
                    shownImage + "; give one value, or one per volume";
            return false;
        }
        for (const QJsonValue &item : list)
            into.values.push_back(item.toDouble());
        return true;
    };
    // dcm2niix writes the time between volumes as RepetitionTime, and the
    // excitations' as RepetitionTimeExcitation, where the two differ.
    SidecarValue repetition;
    if (!value("RepetitionTime", repetition) || !value("RepetitionTimeExcitation", out.repetitionTime)
        || !value("EchoTime", out.echoTime) || !value("FlipAngle", out.flipAngle)
        || !value("SpoilingRFPhaseIncrement", out.spoilingIncrement))
        return false;
    if (!out.repetitionTime.given())
        out.repetitionTime = repetition;
    // Taken from RepetitionTime itself, not from out.repetitionTime, which may hold the time
    // between excitations. An array of several values has no single spacing, so none is set.
    if (repetition.given() && !repetition.perVolume())
        out.volumeSpacing = repetition.values.front();
    out.kind = acquisitionKind(o.value("ScanningSequence"), o.value("SequenceVariant"));
    out.spoilingType = o.value("SpoilingType").toString().toStdString();
    if (o.value("SeriesNumber").isDouble())
        out.seriesNumber = o.value("SeriesNumber").toInt();
    if (o.value("EchoNumber").isDouble())
        out.echoNumber = o.value("EchoNumber").toInt();
    // The text is kept even where secondsOfDay cannot read it, so it may be set while
    // acquisitionTime is not.
    out.acquisitionTimeText = o.value("AcquisitionTime").toString().toStdString();
    out.acquisitionTime = secondsOfDay(o.value("AcquisitionTime").toString());
    facts = std::move(out);
    return true;
}
