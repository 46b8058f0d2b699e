/*
 * Turns a DataGeometry into the JSON text of the geometry file and back. geometryFileText builds
 * one object from the grid, the scale, the mask and the samples, with the header's floats kept as
 * plain numbers and the mask packed into runs. readGeometryFile walks the same keys, checks them
 * and fills a local DataGeometry that reaches the caller at the end. The layout sentence, the
 * qform matrix and the count of inside voxels are written for people; the reader does not look at
 * them.
 */
#include "volumeGeometry.h"

#include "vocabulary.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

// A float widens to double without loss, so the cast back in readFloats gives the same float
// again.
QJsonArray floats(const float *v, int n)
{
    QJsonArray a;
    for (int i = 0; i < n; ++i)
        a.append(double(v[i]));
    return a;
}

// The 4 x 4 matrix of a quaternion header, for people reading the file; the
// reader takes the quaternion itself.
QJsonArray qformMatrix(const VolumeGeometry &g)
{
    const double b = g.quatern[0], c = g.quatern[1], d = g.quatern[2];
    // The header leaves out a because the quaternion has unit length. Rounding can push b² + c² +
    // d² slightly above 1, and the clamp keeps the root from becoming NaN. With b = c = 0 and d =
    // 1, a is 0 and r is diag(-1, -1, 1), a half turn about z.
    const double a = std::sqrt(std::max(0.0, 1.0 - (b * b + c * c + d * d)));
    const double r[3][3] = {{a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)},
                            {2 * (b * c + a * d), a * a + c * c - b * b - d * d, 2 * (c * d - a * b)},
                            {2 * (b * d - a * c), 2 * (c * d + a * b), a * a + d * d - c * c - b * b}};
    // A negative qfac flips the third column, the k axis; zero counts as +1.
    const double scale[3] = {g.voxelSize[0], g.voxelSize[1], g.voxelSize[2] * (g.qfac < 0 ? -1.0 : 1.0)};
    QJsonArray m;
    for (int row = 0; row < 3; ++row) {
        QJsonArray line;
        for (int col = 0; col < 3; ++col)
            line.append(r[row][col] * scale[col]);
        // The offset is the fourth column, so the row times (i, j, k, 1) gives one world
        // coordinate.
        line.append(double(g.qoffset[row]));
        m.append(line);
    }
    m.append(QJsonArray{0, 0, 0, 1});
    return m;
}

// Runs of inside voxels as [first, count] pairs: a mask stays small in text.
QJsonArray insideRuns(const std::vector<unsigned char> &inside)
{
    // For {0, 1, 1, 0, 1} the runs are [1, 2] and [4, 1]. They come out ascending and never touch,
    // and a mask without inside voxels gives an empty list.
    QJsonArray runs;
    std::size_t n = 0;
    while (n < inside.size()) {
        if (!inside[n]) {
            ++n;
            continue;
        }
        const std::size_t first = n;
        // The size test comes first, since a run may reach the last voxel.
        while (n < inside.size() && inside[n])
            ++n;
        runs.append(QJsonArray{double(first), double(n - first)});
    }
    return runs;
}

// Succeeds only for an array of exactly n numbers. A missing key arrives here as an empty array
// and fails the length test. On a wrong element, out keeps the values stored before it, so callers
// must not use it after false.
bool readFloats(const QJsonValue &value, float *out, int n)
{
    const QJsonArray a = value.toArray();
    if (a.size() != n)
        return false;
    for (int i = 0; i < n; ++i) {
        if (!a[i].isDouble())
            return false;
        out[i] = float(a[i].toDouble());
    }
    return true;
}

// A missing key and a value that is not a number both give an empty optional, while a stated 0
// stays 0.
std::optional<double> optionalNumber(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(key);
    if (v.isDouble())
        return v.toDouble();
    return std::nullopt;
}

}  // namespace

std::string geometryFileText(const DataGeometry &geometry)
{
    const VolumeGeometry &g = geometry.grid;
    QJsonObject root;
    // With nx = 4 and ny = 3, voxel (1, 2, 1) is record 1 + 4 * (2 + 3 * 1) = 21, in row 1 * 3 + 2
    // = 5 with second coordinate 1.
    root["layout"] = QStringLiteral("Record n of ") + QLatin1String(kPixelInput.fileName)
                     + QStringLiteral(" is voxel (i, j, k) with n = i + nx * (j + ny * k); its row "
                                      "coordinate is k * ny + j, its second coordinate i.");
    root["dimensions"] = QJsonArray{g.dims[0], g.dims[1], g.dims[2]};
    root["voxelSize"] = floats(g.voxelSize, 3);
    root["xyzUnitsCode"] = g.xyzUnits;
    QJsonObject qform;
    qform["code"] = g.qformCode;
    qform["quaternion"] = floats(g.quatern, 3);
    qform["offset"] = floats(g.qoffset, 3);
    qform["qfac"] = double(g.qfac);
    qform["matrix"] = qformMatrix(g);
    root["qform"] = qform;
    QJsonObject sform;
    sform["code"] = g.sformCode;
    QJsonArray rows;
    for (const auto &row : g.srow)
        rows.append(floats(row, 4));
    sform["rows"] = rows;
    root["sform"] = sform;
    root["intensityScale"] = geometry.intensityScale;
    root["intensityScaleSource"] = QString::fromStdString(geometry.scaleSource);
    QJsonObject mask;
    mask["source"] = QString::fromStdString(geometry.maskSource);
    // An empty mask means every voxel is inside, so the count starts at the whole grid and the
    // loop adds nothing.
    std::size_t insideCount = geometry.inside.empty() ? g.voxels() : 0;
    for (unsigned char v : geometry.inside)
        insideCount += v != 0;
    mask["voxelsInside"] = double(insideCount);
    // Leaving the key out is how "no mask" is stored; an empty list would read back as a mask with
    // every voxel outside.
    if (!geometry.inside.empty())
        mask["insideRuns"] = insideRuns(geometry.inside);
    root["mask"] = mask;
    QJsonArray samples;
    for (const SampleParameters &s : geometry.samples) {
        QJsonObject o;
        o["source"] = QString::fromStdString(s.source);
        // Parameters that are not known are left out rather than written as 0, so they come back
        // empty.
        if (s.repetitionTime)
            o["RepetitionTime"] = *s.repetitionTime;
        if (s.echoTime)
            o["EchoTime"] = *s.echoTime;
        if (s.flipAngle)
            o["FlipAngle"] = *s.flipAngle;
        samples.append(o);
    }
    root["samples"] = samples;
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

bool readGeometryFile(const std::string &path, DataGeometry &geometry, std::string &error)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = path + " cannot be read";
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Text that fails to parse gives a null document, so this one test catches both broken JSON
    // and a top level that is an array.
    if (!doc.isObject()) {
        error = path + " is not a JSON object: " + parseError.errorString().toStdString();
        return false;
    }
    const QJsonObject root = doc.object();
    DataGeometry out;
    VolumeGeometry &g = out.grid;
    const QJsonArray dims = root.value("dimensions").toArray();
    const QJsonObject qform = root.value("qform").toObject();
    const QJsonObject sform = root.value("sform").toObject();
    const QJsonArray srows = sform.value("rows").toArray();
    // Missing sections have become empty objects and arrays by now, so they fail here. The size
    // tests must pass before the loop below indexes dims and srows.
    bool ok = dims.size() == 3 && readFloats(root.value("voxelSize"), g.voxelSize, 3)
              && readFloats(qform.value("quaternion"), g.quatern, 3) && readFloats(qform.value("offset"), g.qoffset, 3)
              && qform.value("qfac").isDouble() && srows.size() == 3 && root.value("intensityScale").isDouble();
    for (int i = 0; ok && i < 3; ++i) {
        // A dimension that is not a number becomes -1 and fails, as does 2.5. The upper bound
        // keeps each one within int, and the product of three, at most 1e18, within a 64-bit
        // size_t.
        const double d = dims[i].toDouble(-1.0);
        ok = d >= 1.0 && d <= 1e6 && d == std::floor(d) && readFloats(srows[i], g.srow[i], 4);
        g.dims[i] = int(d);
    }
    if (!ok) {
        error = path + " lacks the dimensions, voxel sizes, qform, sform or intensity scale of a grid";
        return false;
    }
    // The unit and form codes are not among the required keys: a missing one reads as 0.
    g.xyzUnits = root.value("xyzUnitsCode").toInt();
    g.qformCode = qform.value("code").toInt();
    g.qfac = float(qform.value("qfac").toDouble());
    g.sformCode = sform.value("code").toInt();
    out.intensityScale = root.value("intensityScale").toDouble();
    out.scaleSource = root.value("intensityScaleSource").toString().toStdString();
    // Written as a negated comparison so that NaN would be refused along with zero and negative
    // values.
    if (!(out.intensityScale > 0.0) || !std::isfinite(out.intensityScale)) {
        error = path + ": the intensity scale must be a positive number";
        return false;
    }
    const QJsonObject mask = root.value("mask").toObject();
    out.maskSource = mask.value("source").toString().toStdString();
    // The key's presence decides, not its content: without it, inside stays empty and isInside
    // accepts every voxel.
    if (mask.contains("insideRuns")) {
        out.inside.assign(g.voxels(), 0);
        for (const QJsonValue &run : mask.value("insideRuns").toArray()) {
            const QJsonArray pair = run.toArray();
            // A run that is not a pair, or holds something other than numbers, turns into -1 and
            // is refused by the range test below.
            const double first = pair.size() == 2 ? pair[0].toDouble(-1.0) : -1.0;
            const double count = pair.size() == 2 ? pair[1].toDouble(-1.0) : -1.0;
            // Must come before the fill, which writes without a bounds check. In a grid of 60
            // voxels, [58, 2] ends exactly at 60 and passes; [58, 3] does not.
            if (!(first >= 0.0 && count >= 1.0 && first + count <= double(g.voxels()))) {
                error = path + ": a mask run lies outside the grid";
                return false;
            }
            // The end is exclusive: [1, 2] marks voxels 1 and 2.
            std::fill(out.inside.begin() + std::size_t(first), out.inside.begin() + std::size_t(first + count), 1);
        }
    }
    // Samples keep the file's order; a missing list leaves none and is no error.
    for (const QJsonValue &v : root.value("samples").toArray()) {
        const QJsonObject o = v.toObject();
        out.samples.push_back({o.value("source").toString().toStdString(), optionalNumber(o, "RepetitionTime"),
                               optionalNumber(o, "EchoTime"), optionalNumber(o, "FlipAngle")});
    }
    // The caller's geometry changes only here, after the checks, so a false return leaves it as it
    // was.
    geometry = std::move(out);
    return true;
}
