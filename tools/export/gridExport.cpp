// SPDX-License-Identifier: MPL-2.0
#include "export/gridExport.h"

#include "base/orderedRun.h"
#include "base/vocabulary.h"
#include "base/workerPool.h"
#include "export/mapPicture.h"
#include "export/niftiWriter.h"
#include "mapio/niftiGeometry.h"
#include "toolkit/outputFiles.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace {

// Puts maps back on the scan's voxel grid and writes them as NIfTI images with JSON sidecars, then
// as PNG pictures. exportOnGrid writes the images and sidecars one map at a time, settles a colour
// window per map, and then hands the slices to runOrdered with one callback that draws and encodes
// and another that stores the files. Voxels outside the mask become NaN in images and pictures
// alike. M0 is divided by the geometry's intensityScale in three places (images, windows and
// pictures), which have to stay in step.
bool isM0(const MapInfo &kind) { return std::string(kind.baseName) == kMaps[M0Map].baseName; }
bool isResidual(const MapInfo &kind) { return std::string(kind.baseName) == kResidualMap.baseName; }

std::string unitOf(const MapInfo &kind)
{
    if (isM0(kind))
        return "scanner units";
    return *kind.unit ? kind.unit : "ratio";
}

// The factor from the map file's values to the exported ones: M0 back in
// scanner units, T1 and T2 in seconds for BIDS.
double exportFactor(const GridExport &plan, const MapInfo &kind)
{
    // With an intensityScale of 4, M0 is multiplied by 0.25 under either naming. A T1 of 1200 ms
    // stays 1200 by default and becomes 1.2 with BIDS names. The scale must not be zero.
    return (isM0(kind) ? 1.0 / plan.geometry->intensityScale : 1.0) * (plan.bids ? bidsUnitFactor(kind) : 1.0);
}

std::string imageStem(const GridExport &plan, const MapInfo &kind)
{
    return plan.bids ? bidsMapName(*plan.bids, kind) : kind.baseName;
}

std::string pictureName(const GridExport &plan, const std::string &name)
{
    return plan.bids ? plan.bids->prefix + "_" + name : name;
}

// The picture as a PNG file's bytes.
QByteArray pngOf(const QImage &picture)
{
    QByteArray png;
    QBuffer buffer(&png);
    // An empty array stands for failure. The drawing callback cannot report an error itself, so
    // the storing side checks for empty bytes and words the message.
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
        return {};
    return png;
}

// The colour window of a map over all its slices: the values inside the mask.
PictureStyle wholeMapStyle(const GridExport &plan, std::size_t map)
{
    PictureStyle style = plan.styles[map];
    // A window that was given beforehand wins, and no percentiles are worked out.
    if (style.fixedWindow)
        return style;
    std::vector<double> inside;
    const std::vector<double> &values = plan.maps[map].grid.values;
    // The window must be in the units that are drawn, and the pictures show M0 divided by the
    // scale. The BIDS factor is left out here because the pictures do not apply it either: T1 is
    // drawn in the map's own unit even when the image is in seconds.
    const double factor = isM0(plan.maps[map].kind) ? 1.0 / plan.geometry->intensityScale : 1.0;
    for (std::size_t n = 0; n < values.size(); ++n)
        if (plan.geometry->isInside(n))
            inside.push_back(values[n] * factor);
    const ValueWindow window = percentileWindow(inside);
    // With nothing to measure, the style goes back without a fixed window.
    if (window.empty)
        return style;
    style.fixedWindow = true;
    style.low = window.low;
    style.high = window.high;
    style.windowOrigin = plan.geometry->grid.dims[2] > 1 ? "2nd to 98th percentile of every slice"
                                                         : "2nd to 98th percentile";
    return style;
}

// One slice's pictures, made on a worker: each map's and the overview, as PNG bytes.
struct SlicePictures {
    std::vector<QByteArray> maps;
    QByteArray overview;
};

}  // namespace

std::vector<float> mapVoxels(const MapGrid &map, const DataGeometry &geometry, double factor)
{
    std::vector<float> voxels(map.values.size());
    // NaN keeps a voxel outside the mask distinct from a measured zero.
    for (std::size_t n = 0; n < voxels.size(); ++n)
        voxels[n] = geometry.isInside(n) ? float(map.values[n] * factor) : std::numeric_limits<float>::quiet_NaN();
    return voxels;
}

MapGrid mapSlice(const MapGrid &map, const DataGeometry &geometry, int k)
{
    const int nx = geometry.grid.dims[0], ny = geometry.grid.dims[1];
    MapGrid slice;
    slice.rows = ny;
    slice.columns = nx;
    // Slice k starts after k * ny rows of nx values: for 64 x 64 slices, slice 2 starts at 8192.
    // The casts come before the multiplication so that the product is not formed in int.
    const std::size_t first = std::size_t(k) * std::size_t(nx) * std::size_t(ny);
    slice.values.assign(map.values.begin() + std::ptrdiff_t(first),
                        map.values.begin() + std::ptrdiff_t(first + std::size_t(nx) * ny));
    // The mask is indexed over the whole volume, so the slice's offset is added back to n.
    for (std::size_t n = 0; n < slice.values.size(); ++n)
        if (!geometry.isInside(first + n))
            slice.values[n] = std::numeric_limits<double>::quiet_NaN();
    return slice;
}

std::string gridMismatch(const MapSet &set, const DataGeometry &geometry)
{
    const int *d = geometry.grid.dims;
    const MapGrid &first = set.maps.front();
    // Slices are stacked as blocks of rows: 64 x 64 x 30 voxels need 64 columns and 1920 rows.
    // Only the first map is measured, and the set must hold at least one for front() to be valid.
    if (first.columns == d[0] && first.rows == d[1] * d[2])
        return {};
    return "the maps are " + std::to_string(first.rows) + " rows of " + std::to_string(first.columns) +
           " values, but " + kGeometryFileName + " describes " + std::to_string(d[0]) + " x " + std::to_string(d[1]) +
           " x " + std::to_string(d[2]) + " voxels (" + std::to_string(d[1] * d[2]) + " rows of " +
           std::to_string(d[0]) + "): were they made from this directory's " + kPixelInput.fileName + "?";
}

QJsonObject mapSidecar(const GridExport &plan, std::size_t map)
{
    const MapInfo &k = plan.maps[map].kind;
    const DataGeometry &geometry = *plan.geometry;
    QJsonObject o;
    o["Quantity"] = k.title;
    // The unit named here has to agree with exportFactor, which converts T1 and T2 to seconds only
    // when plan.bids is set.
    o["Units"] = plan.bids ? bidsUnits(k) : QString::fromStdString(unitOf(k));
    o["Source"] = k.fileName;
    o["Grid"] = kGeometryFileName;
    o["OutsideMask"] = "NaN";
    if (isM0(k)) {
        o["IntensityScale"] = geometry.intensityScale;
        o["Description"] = "M0 in the units of the scan's samples: the dictionary's M0 divided by the "
                           "intensity scale applied at import";
    } else if (isResidual(k)) {
        o["Description"] = "each voxel's best sum of squared differences over the energy of its samples";
    } else if (k.entryIndex == kOffresonanceIndex && plan.offresonanceSignUnknown) {
        o["Description"] = kUndeterminedSignText;
    }
    o["GeneratedBy"] = QJsonArray{QJsonObject{{"Name", "relaxogram"}, {"Version", QString::fromStdString(plan.version)}}};
    const QString dir = QString::fromStdString(plan.dataDirectory) + "/";
    o["Sources"] = QJsonArray{dir + k.fileName, dir + kPixelInput.fileName, dir + kGeometryFileName,
                              dir + kDictionaryInput.fileName};
    // A dictionary source recorded in the geometry takes precedence; without one, the dictionary
    // file in the data directory is named.
    o["Dictionary"] = QString::fromStdString(geometry.dictionarySource.empty()
                                                 ? plan.dataDirectory + "/" + kDictionaryInput.fileName
                                                 : geometry.dictionarySource);
    // The sequence and the scan samples are optional: when the geometry has none, the key is left
    // out rather than written empty.
    if (!geometry.sequenceSource.empty())
        o["Sequence"] = QString::fromStdString(geometry.sequenceSource);
    QJsonArray samples;
    for (const SampleParameters &s : geometry.samples)
        samples.append(QString::fromStdString(s.source));
    if (!samples.isEmpty())
        o["ScanSamples"] = samples;
    return o;
}

bool exportOnGrid(const GridExport &plan, const MapOutput &output, const MapOutput &pictureOutput, WorkerPool &pool,
                  const std::function<void(const std::string &)> &say, std::string &error)
{
    const DataGeometry &geometry = *plan.geometry;
    for (std::size_t i = 0; i < plan.maps.size(); ++i) {
        const MapInfo &kind = plan.maps[i].kind;
        const std::string stem = imageStem(plan, kind);
        const MapLabel label{std::string(kind.title) + " in " +
                                 (plan.bids ? bidsUnits(kind) : unitOf(kind)) + ", relaxogram map from " +
                                 kind.fileName,
                             plan.bids ? bidsUnits(kind) : unitOf(kind)};
        // Held in a local because the write below takes a pointer into its bytes.
        const QByteArray sidecar = QJsonDocument(mapSidecar(plan, i)).toJson(QJsonDocument::Indented);
        // The sidecar is written only once its image has succeeded. A failure ends the export at
        // once, and the files of earlier maps are left in place.
        if (!writeNiftiVolume(mapVoxels(plan.maps[i].grid, geometry, exportFactor(plan, kind)), geometry.grid,
                              output.directory, stem + ".nii.gz", output.pathOf(stem + ".nii.gz"), label,
                              geometry.niftiVersion, error) ||
            !replaceFileWhole(output.directory, stem + ".json", output.pathOf(stem + ".json"), sidecar.constData(),
                              std::size_t(sidecar.size()), error))
            return false;
        say("Wrote " + output.pathOf(stem + ".nii.gz") + " and its .json on the scan's grid" +
            (geometry.niftiVersion == 2 ? " (NIfTI-2, as the scan)" : ""));
    }

    // The styles are settled for all maps before any drawing starts, so the workers only read them
    // and a map has the same window in each slice.
    std::vector<PictureStyle> styles;
    for (std::size_t i = 0; i < plan.maps.size(); ++i) {
        styles.push_back(wholeMapStyle(plan, i));
        styles.back().view = QString("%1 view").arg(conventionName(plan.convention));
    }
    const SliceView view = sliceView(geometry.grid, plan.convention);
    const int slices = geometry.grid.dims[2];
    // A requested slice, or a volume with a single one, selects the form with a picture per map.
    // Of 30 slices, plan.slice 12 gives first 12 and count 1, while -1 gives first 0 and count 30.
    // The caller must keep plan.slice below the slice count, as mapSlice does no range check.
    const bool one = plan.slice >= 0 || slices == 1;
    const int first = one ? std::max(plan.slice, 0) : 0;
    const int count = one ? 1 : slices;
    // Runs on the pool's threads, so it only reads what it captures and builds its result in
    // locals. n counts from the first slice drawn, not from slice 0.
    const auto make = [&](std::size_t n) {
        const int k = first + int(n);
        std::vector<QImage> pictures;
        SlicePictures made;
        for (std::size_t i = 0; i < plan.maps.size(); ++i) {
            MapGrid picture = mapSlice(plan.maps[i].grid, geometry, k);
            // picture is this slice's own copy, so dividing in place leaves the exported map
            // alone. NaN voxels stay NaN.
            if (isM0(plan.maps[i].kind))
                for (double &v : picture.values)
                    v /= geometry.intensityScale;
            pictures.push_back(renderMapPicture(picture, view, plan.maps[i].kind.title, styles[i]));
            // Separate PNGs are encoded only in the single-slice form. Otherwise made.maps stays
            // empty and the storing loop below has nothing to do, while the images themselves
            // still feed the overview.
            if (one)
                made.maps.push_back(pngOf(pictures.back()));
        }
        made.overview = pngOf(renderOverview(pictures.data(), int(pictures.size())));
        return made;
    };
    // Each way of returning false is meant to leave a message in error: the empty picture is
    // worded here, and a failed write passes error on to replaceFileWhole.
    const auto write = [&](const std::string &name, const QByteArray &png) {
        if (png.isEmpty()) {
            error = "cannot write " + pictureOutput.pathOf(name) + ": the picture could not be encoded";
            return false;
        }
        return replaceFileWhole(pictureOutput.directory, name, pictureOutput.pathOf(name), png.constData(),
                                std::size_t(png.size()), error);
    };
    // The result of runOrdered is returned as it is, so error has to be set before this callback
    // returns false.
    return runOrdered(pool, std::size_t(count), make, [&](std::size_t n, SlicePictures &made) {
        const int k = first + int(n);
        for (std::size_t i = 0; i < made.maps.size(); ++i)
            if (!write(pictureName(plan, std::string(plan.maps[i].kind.baseName) + ".png"), made.maps[i]))
                return false;
        // The slice number is padded to three digits so that names sort in slice order: slice 7
        // gives overview_slice007.png, or sub-01_overview_slice007.png with the BIDS prefix
        // sub-01.
        const std::string overview = pictureName(
            plan, one ? std::string("overview.png") : QString("overview_slice%1.png").arg(k, 3, 10, QChar('0')).toStdString());
        if (!write(overview, made.overview))
            return false;
        say("Wrote " + pictureOutput.pathOf(overview) + (one ? " and a picture per map" : "") + " of slice " +
            std::to_string(k));
        return true;
    });
}
