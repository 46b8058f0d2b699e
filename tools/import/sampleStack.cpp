#include "import/sampleStack.h"

#include "import/niftiVolume.h"
#include "mapio/niftiGeometry.h"
#include "toolkit/jsonInput.h"

#include <QFileInfo>
#include <QJsonObject>

std::string sidecarPath(const std::string &niftiPath)
{
    for (const std::string ending : {".nii.gz", ".nii"})
        if (niftiPath.size() > ending.size() &&
            niftiPath.compare(niftiPath.size() - ending.size(), ending.size(), ending) == 0)
            return niftiPath.substr(0, niftiPath.size() - ending.size()) + ".json";
    return niftiPath + ".json";
}

bool readSidecarObject(const std::string &jsonPath, QJsonObject &object, std::string &error)
{
    object = QJsonObject();
    if (!QFileInfo::exists(QString::fromStdString(jsonPath)))
        return true;
    QByteArray text;
    if (!readJsonInput(jsonPath, text, error))
        return false;
    const JsonText parsed = parseJsonText(text);
    if (!parsed.problem.empty() || !parsed.document.isObject()) {
        error = "the sidecar " + jsonPath +
                (!parsed.valid ? " is not valid JSON (" + parsed.problem + ")"
                               : parsed.problem.empty() ? " is not a JSON object" : ": " + parsed.problem) +
                "; correct it, or move it away to import without it";
        return false;
    }
    object = parsed.document.object();
    return true;
}

bool readSidecar(const std::string &jsonPath, SampleParameters &p, std::string &error)
{
    QJsonObject o;
    if (!readSidecarObject(jsonPath, o, error))
        return false;
    auto number = [&](const char *key) -> std::optional<double> {
        const QJsonValue v = o.value(key);
        return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
    };
    p = SampleParameters();
    p.repetitionTime = number("RepetitionTime");
    p.echoTime = number("EchoTime");
    p.flipAngle = number("FlipAngle");
    return true;
}

bool stackSamples(const std::vector<std::string> &files, SampleStack &stack, std::string &error)
{
    SampleStack out;
    int volumes = 0;
    for (const std::string &path : files) {
        NiftiVolume volume;
        if (!readNiftiVolume(path, volume, error))
            return false;
        if (volumes == 0) {
            out.grid = volume.grid;
        } else {
            std::string why;
            if (!sameGrid(out.grid, volume.grid, why)) {
                error = path + " does not lie on the grid of " + files.front() + ": " + why;
                return false;
            }
        }
        volumes += volume.volumes;
        if (volumes > kSampleCount)
            break;
        SampleParameters sidecar;
        if (!readSidecar(sidecarPath(path), sidecar, error))
            return false;
        for (int t = 0; t < volume.volumes; ++t) {
            SampleParameters p = sidecar;
            p.source = volume.volumes > 1 ? path + " volume " + std::to_string(t + 1) : path;
            out.parameters.push_back(p);
        }
        if (out.values.empty())
            out.values = std::move(volume.values);  // one 4-D image: no second copy
        else
            out.values.insert(out.values.end(), volume.values.begin(), volume.values.end());
    }
    if (volumes != kSampleCount) {
        error = (volumes > kSampleCount ? std::string("the input holds more than eleven volumes")
                                        : "the input holds " + std::to_string(volumes) + " volumes") +
                ", but a pixel needs exactly eleven samples (one 4-D image of eleven volumes, or eleven 3-D "
                "images)";
        return false;
    }
    stack = std::move(out);
    return true;
}
