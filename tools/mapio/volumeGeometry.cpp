// SPDX-License-Identifier: MPL-2.0
#include "mapio/volumeGeometry.h"

#include "base/vocabulary.h"
#include "toolkit/jsonInput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Widening a float to double is exact, so readFloats gets the same float back when it narrows the
// number again.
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
    // The header stores only b, c and d of a unit quaternion; a follows from the length of 1.
    // Rounding can push the sum of squares just above 1, and the max keeps the root from becoming
    // NaN. A half turn about z (0, 0, 1) gives a = 0 and the diagonal -1, -1, 1.
    const double a = std::sqrt(std::max(0.0, 1.0 - (b * b + c * c + d * d)));
    const double r[3][3] = {{a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)},
                            {2 * (b * c + a * d), a * a + c * c - b * b - d * d, 2 * (c * d - a * b)},
                            {2 * (b * d - a * c), 2 * (c * d + a * b), a * a + d * d - c * c - b * b}};
    // Each column of the rotation is scaled by the voxel size along its axis; a negative qfac
    // turns the third axis round.
    const double scale[3] = {g.voxelSize[0], g.voxelSize[1], g.voxelSize[2] * (g.qfac < 0 ? -1.0 : 1.0)};
    QJsonArray m;
    for (int row = 0; row < 3; ++row) {
        QJsonArray line;
        for (int col = 0; col < 3; ++col)
            line.append(r[row][col] * scale[col]);
        line.append(double(g.qoffset[row]));
        m.append(line);
    }
    m.append(QJsonArray{0, 0, 0, 1});
    return m;
}

// Runs of inside voxels as [first, count] pairs: a mask stays small in text.
QJsonArray insideRuns(const std::vector<unsigned char> &inside)
{
    QJsonArray runs;
    std::size_t n = 0;
    while (n < inside.size()) {
        if (!inside[n]) {
            ++n;
            continue;
        }
        // Each run extends as far as it can, so the voxels 0 1 1 0 1 give [1, 2] and [4, 1]. The
        // runs come out ascending and apart, as readMask demands.
        const std::size_t first = n;
        while (n < inside.size() && inside[n])
            ++n;
        runs.append(QJsonArray{double(first), double(n - first)});
    }
    return runs;
}

// A value that is missing or not an array reads as an empty array and fails the size check. On
// false, out may already be partly overwritten.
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

// A missing key, or one that does not hold a number, gives nullopt, which keeps "not stated"
// distinct from a stated 0.
std::optional<double> optionalNumber(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(key);
    if (v.isDouble())
        return v.toDouble();
    return std::nullopt;
}

}  // namespace

// The keys written here are the ones readGeometryFile and readMask look up, so a key changed on
// one side must be changed on the other. The layout text and the qform matrix are for people only
// and are not read back.
std::string geometryFileText(const DataGeometry &geometry)
{
    const VolumeGeometry &g = geometry.grid;
    QJsonObject root;
    // With nx = 4 and ny = 3, voxel (1, 2, 1) is record 1 + 4 * (2 + 3 * 1) = 21, and its row
    // coordinate is 1 * 3 + 2 = 5.
    root["layout"] = QStringLiteral("Record n of ") + QLatin1String(kPixelInput.fileName)
                     + QStringLiteral(" is voxel (i, j, k) with n = i + nx * (j + ny * k); its row "
                                      "coordinate is k * ny + j, its second coordinate i.");
    root["dimensions"] = QJsonArray{g.dims[0], g.dims[1], g.dims[2]};
    // (NIfTI-1, as every scan was before NIfTI-2 was read, goes unsaid.)
    if (geometry.niftiVersion != 1)
        root["niftiVersion"] = geometry.niftiVersion;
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
    // An empty inside vector means that there is no mask, so every voxel of the grid counts.
    std::size_t insideCount = geometry.inside.empty() ? g.voxels() : 0;
    for (unsigned char v : geometry.inside)
        insideCount += v != 0;
    mask["voxelsInside"] = double(insideCount);
    // Without a mask the runs are left out, which the reader takes as every voxel inside. A mask
    // with no voxel inside writes an empty list instead, and the reader refuses that.
    if (!geometry.inside.empty())
        mask["insideRuns"] = insideRuns(geometry.inside);
    root["mask"] = mask;
    QJsonArray samples;
    for (const SampleParameters &s : geometry.samples) {
        QJsonObject o;
        o["source"] = QString::fromStdString(s.source);
        // A parameter that is not known gets no key, so it is still unknown after reading rather
        // than 0.
        if (s.repetitionTime)
            o["RepetitionTime"] = *s.repetitionTime;
        if (s.echoTime)
            o["EchoTime"] = *s.echoTime;
        if (s.flipAngle)
            o["FlipAngle"] = *s.flipAngle;
        if (s.spoilingIncrement)
            o["SpoilingRFPhaseIncrement"] = *s.spoilingIncrement;
        samples.append(o);
    }
    root["samples"] = samples;
    if (!geometry.dictionarySource.empty())
        root["dictionary"] = QString::fromStdString(geometry.dictionarySource);
    if (!geometry.sequenceSource.empty())
        root["sequence"] = QString::fromStdString(geometry.sequenceSource);
    if (!geometry.b1Source.empty())
        root["b1Map"] = QString::fromStdString(geometry.b1Source);
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

namespace {

// The mask's runs of inside voxels, checked against the grid of `voxels`
// voxels before any voxel is set: ascending [first, count] pairs of whole
// numbers that lie in the grid.
bool readMask(const QJsonObject &root, std::size_t voxels, const std::string &path, DataGeometry &out,
              std::string &error)
{
    // A file without a mask entry is valid: out.inside stays empty, which means every voxel is
    // inside.
    if (!root.contains("mask"))
        return true;
    const QJsonValue maskValue = root.value("mask");
    if (!maskValue.isObject()) {
        error = path + ": \"mask\" must be an object with the mask's source and its runs of inside voxels";
        return false;
    }
    const QJsonObject mask = maskValue.toObject();
    out.maskSource = mask.value("source").toString().toStdString();
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    // The count that holds when no runs are listed; it starts again from 0 once there is a list to
    // add up.
    std::size_t inside = voxels;
    if (mask.contains("insideRuns")) {
        const QJsonValue listed = mask.value("insideRuns");
        const auto bad = [&](const std::string &why) {
            error = path + ": the mask's \"insideRuns\" " + why;
            return false;
        };
        if (!listed.isArray())
            return bad("must be a list of [first, count] runs of voxels inside the mask");
        inside = 0;
        std::size_t end = 0;
        for (const QJsonValue &run : listed.toArray()) {
            const QJsonArray pair = run.toArray();
            // An entry that is not a pair, or a member that is not a number, becomes -1 and fails
            // the check below with the same message as a negative number.
            const double first = pair.size() == 2 ? pair[0].toDouble(-1.0) : -1.0;
            const double count = pair.size() == 2 ? pair[1].toDouble(-1.0) : -1.0;
            if (!(first >= 0.0 && count >= 1.0 && first == std::floor(first) && count == std::floor(count)))
                return bad("must be a list of [first, count] runs of voxels inside the mask, whole numbers");
            // The end is compared as a double before first is converted to an integer, so a huge
            // number is refused first. In a grid of 10 voxels [8, 2] fits and [9, 2] does not;
            // after [2, 3] the next run may start at 5 but not at 4.
            if (!(first + count <= double(voxels)) || std::size_t(first) < end)
                return bad("holds a run that lies outside the grid or before the run ahead of it");
            runs.emplace_back(std::size_t(first), std::size_t(count));
            end = std::size_t(first) + std::size_t(count);
            inside += std::size_t(count);
        }
        if (runs.empty())
            return bad("is empty: no voxel lies inside the mask, and the maps would be NaN throughout");
    }
    // The count is optional, but when present it must agree with the runs, or with the whole grid
    // when there are none. The caller's limits on the dimensions keep it below 2^53, so the
    // comparison as doubles is exact.
    if (mask.contains("voxelsInside") && mask.value("voxelsInside").toDouble(-1.0) != double(inside)) {
        error = path + ": the mask's \"voxelsInside\" does not match its runs of " + std::to_string(inside) +
                " voxels inside";
        return false;
    }
    // The mask is allocated only once every run has passed. Without runs it stays empty, the same
    // sign for "no mask" that geometryFileText uses.
    if (!runs.empty()) {
        out.inside.assign(voxels, 0);
        for (const auto &run : runs)
            std::fill(out.inside.begin() + std::ptrdiff_t(run.first),
                      out.inside.begin() + std::ptrdiff_t(run.first + run.second), 1);
    }
    return true;
}

}  // namespace

// Everything is read into a local DataGeometry that replaces geometry at the very end, so a
// failure leaves the caller's geometry as it was and only sets error.
bool readGeometryFile(int directory, const std::string &name, const std::string &path, std::size_t largestGrid,
                      DataGeometry &geometry, std::string &error)
{
    QByteArray text;
    if (!readJsonInput(directory, name, path, false, text, error))
        return false;
    const JsonText parsed = parseJsonText(text);
    if (!parsed.valid || !parsed.document.isObject()) {
        error = path + " is not a JSON object" + (parsed.valid ? std::string() : ": " + parsed.problem);
        return false;
    }
    // A document that parsed can still carry a problem, and that refuses the file too.
    if (!parsed.problem.empty()) {
        error = path + ": " + parsed.problem;
        return false;
    }
    const QJsonObject root = parsed.document.object();
    DataGeometry out;
    VolumeGeometry &g = out.grid;
    const QJsonArray dims = root.value("dimensions").toArray();
    const QJsonObject qform = root.value("qform").toObject();
    const QJsonObject sform = root.value("sform").toObject();
    const QJsonArray srows = sform.value("rows").toArray();
    // Missing or mistyped entries come back from Qt as empty arrays and objects, so this one
    // condition covers them all. The sform rows are required even when the sform code is 0.
    bool ok = dims.size() == 3 && readFloats(root.value("voxelSize"), g.voxelSize, 3)
              && readFloats(qform.value("quaternion"), g.quatern, 3) && readFloats(qform.value("offset"), g.qoffset, 3)
              && qform.value("qfac").isDouble() && srows.size() == 3 && root.value("intensityScale").isDouble();
    for (int i = 0; ok && i < 3; ++i) {
        const double d = dims[i].toDouble(-1.0);
        // A dimension that is not a number arrives as -1 and fails here, as do 0, fractions such
        // as 2.5 and anything above a million.
        ok = d >= 1.0 && d <= 1e6 && d == std::floor(d) && readFloats(srows[i], g.srow[i], 4);
        g.dims[i] = int(d);
    }
    if (!ok) {
        error = path + " lacks the dimensions, voxel sizes, qform, sform or intensity scale of a grid";
        return false;
    }
    // Each dimension is at most a million, so the products fit in 64 bits.
    const std::uint64_t rows = std::uint64_t(g.dims[1]) * std::uint64_t(g.dims[2]);
    const std::uint64_t voxels = rows * std::uint64_t(g.dims[0]);
    const std::string described = path + " describes " + std::to_string(g.dims[0]) + " x " +
                                  std::to_string(g.dims[1]) + " x " + std::to_string(g.dims[2]) + " voxels (" +
                                  std::to_string(voxels) + ")";
    // Map rows are counted in int: ny = nz = 50000 makes 2500000000 rows, above 2147483647, and is
    // refused even when nx is 1.
    if (rows > std::uint64_t(std::numeric_limits<int>::max())) {
        error = described + ", " + std::to_string(rows) + " map rows: more than any map holds";
        return false;
    }
    // Has to come before readMask, which allocates one byte per voxel for a mask with runs.
    if (voxels > largestGrid) {
        error = described + ", more than the " + std::to_string(largestGrid) +
                " that fit in the memory this run may use (RELAXOGRAM_MEMORY, or half the memory available)";
        return false;
    }
    // An absent key reads as 1, which matches the writer: it states only versions other than 1.
    out.niftiVersion = root.value("niftiVersion").toInt(1);
    if (out.niftiVersion != 1 && out.niftiVersion != 2) {
        error = path + ": \"niftiVersion\" must be 1 or 2";
        return false;
    }
    // Absent codes read as 0, and with an sform code of 0 voxelToWorld places the voxels by the
    // qform.
    g.xyzUnits = root.value("xyzUnitsCode").toInt();
    g.qformCode = qform.value("code").toInt();
    g.qfac = float(qform.value("qfac").toDouble());
    g.sformCode = sform.value("code").toInt();
    out.intensityScale = root.value("intensityScale").toDouble();
    out.scaleSource = root.value("intensityScaleSource").toString().toStdString();
    // The first test is a negated comparison, so NaN fails it as zero and negative scales do;
    // isfinite then refuses infinity.
    if (!(out.intensityScale > 0.0) || !std::isfinite(out.intensityScale)) {
        error = path + ": the intensity scale must be a positive number";
        return false;
    }
    if (!readMask(root, std::size_t(voxels), path, out, error))
        return false;
    for (const QJsonValue &v : root.value("samples").toArray()) {
        const QJsonObject o = v.toObject();
        // The values go by position and must follow the member order of SampleParameters. Several
        // neighbours have the same type, so a swap would still compile and put one parameter in
        // another's place.
        out.samples.push_back({o.value("source").toString().toStdString(),
                               optionalNumber(o, "RepetitionTime"), optionalNumber(o, "EchoTime"),
                               optionalNumber(o, "FlipAngle"), std::string(),
                               optionalNumber(o, "SpoilingRFPhaseIncrement")});
    }
    // The writer leaves out sources that are empty, and an absent key reads back as an empty
    // string, so both sides agree.
    out.dictionarySource = root.value("dictionary").toString().toStdString();
    out.sequenceSource = root.value("sequence").toString().toStdString();
    out.b1Source = root.value("b1Map").toString().toStdString();
    geometry = std::move(out);
    return true;
}
