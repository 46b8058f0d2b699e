#include "export/gridExport.h"

#include "base/vocabulary.h"
#include "export/mapPicture.h"
#include "export/niftiWriter.h"
#include "mapio/niftiGeometry.h"
#include "toolkit/outputFiles.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cmath>
#include <iostream>
#include <limits>

namespace {

bool isM0(std::size_t kind) { return kind == M0Map; }

std::string unitOf(std::size_t kind)
{
    const char *unit = mapKinds()[kind].unit;
    return *unit ? unit : "scanner units";
}

bool writeSidecar(const MapOutput &output, const std::string &name, std::size_t kind, const DataGeometry &geometry,
                  std::string &error)
{
    const MapKind &k = mapKinds()[kind];
    QJsonObject o;
    o["Quantity"] = k.title;
    o["Units"] = QString::fromStdString(unitOf(kind));
    o["Source"] = k.fileName;
    o["Grid"] = kGeometryFileName;
    o["OutsideMask"] = "NaN";
    if (isM0(kind)) {
        o["IntensityScale"] = geometry.intensityScale;
        o["Description"] = "M0 in the units of the scan's samples: the dictionary's M0 divided by the "
                           "intensity scale applied at import";
    }
    const QByteArray text = QJsonDocument(o).toJson(QJsonDocument::Indented);
    return replaceFileWhole(output.directory, name, output.pathOf(name), text.constData(), std::size_t(text.size()),
                            error);
}

}  // namespace

ViewerFlips viewerFlips(const VolumeGeometry &grid)
{
    mat44 m;
    if (grid.sformCode > 0) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                m.m[r][c] = grid.srow[r][c];
    } else {
        m = nifti_quatern_to_mat44(grid.quatern[0], grid.quatern[1], grid.quatern[2], grid.qoffset[0],
                                   grid.qoffset[1], grid.qoffset[2], grid.voxelSize[0], grid.voxelSize[1],
                                   grid.voxelSize[2], grid.qfac);
    }
    // World (RAS) directions of a step along i, along j and across the slice.
    auto axis = [&](int c) { return std::array<double, 3>{m.m[0][c], m.m[1][c], m.m[2][c]}; };
    const auto i = axis(0), j = axis(1), normal = axis(2);
    int across = 0;
    for (int a = 1; a < 3; ++a)
        if (std::fabs(normal[a]) > std::fabs(normal[across]))
            across = a;
    // Up and right on the screen for an axial (across z), coronal (y) or sagittal (x) slice.
    const std::array<double, 3> up = across == 2 ? std::array<double, 3>{0, 1, 0} : std::array<double, 3>{0, 0, 1};
    const std::array<double, 3> right = across == 0 ? std::array<double, 3>{0, -1, 0}
                                                    : std::array<double, 3>{-1, 0, 0};
    auto dot = [](const std::array<double, 3> &a, const std::array<double, 3> &b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    return {dot(j, up) > 0.0, dot(i, right) < 0.0};
}

std::vector<float> mapVoxels(const MapGrid &map, const DataGeometry &geometry, double factor)
{
    std::vector<float> voxels(map.values.size());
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
    const std::size_t first = std::size_t(k) * std::size_t(nx) * std::size_t(ny);
    slice.values.assign(map.values.begin() + std::ptrdiff_t(first),
                        map.values.begin() + std::ptrdiff_t(first + std::size_t(nx) * ny));
    for (std::size_t n = 0; n < slice.values.size(); ++n)
        if (!geometry.isInside(first + n))
            slice.values[n] = std::numeric_limits<double>::quiet_NaN();
    return slice;
}

std::string gridMismatch(const MapSet &set, const DataGeometry &geometry)
{
    const int *d = geometry.grid.dims;
    const MapGrid &first = set.maps.front();
    if (first.columns == d[0] && first.rows == d[1] * d[2])
        return {};
    return "the maps are " + std::to_string(first.rows) + " rows of " + std::to_string(first.columns) +
           " values, but " + kGeometryFileName + " describes " + std::to_string(d[0]) + " x " + std::to_string(d[1]) +
           " x " + std::to_string(d[2]) + " voxels (" + std::to_string(d[1] * d[2]) + " rows of " +
           std::to_string(d[0]) + "): were they made from this directory's " + kPixelInput.fileName + "?";
}

bool exportOnGrid(const MapSet &set, const DataGeometry &geometry, const MapOutput &output, int slice,
                  const std::function<QImage(const MapGrid &, std::size_t kind)> &draw, std::string &error)
{
    const auto &kinds = mapKinds();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::string base = kinds[i].baseName;
        const double factor = isM0(i) ? 1.0 / geometry.intensityScale : 1.0;
        const MapLabel label{std::string(kinds[i].title) + " in " + unitOf(i) + ", relaxogram map from " +
                                 kinds[i].fileName,
                             unitOf(i)};
        if (!writeNiftiVolume(mapVoxels(set.maps[i], geometry, factor), geometry.grid, output.directory,
                              base + ".nii.gz", output.pathOf(base + ".nii.gz"), label, error) ||
            !writeSidecar(output, base + ".json", i, geometry, error))
            return false;
        std::cout << "Wrote " << kinds[i].baseName << ".nii.gz and " << kinds[i].baseName << ".json on the scan's grid"
                  << std::endl;
    }

    const int slices = geometry.grid.dims[2];
    const bool one = slice >= 0 || slices == 1;
    for (int k = one ? std::max(slice, 0) : 0; k < (one ? std::max(slice, 0) + 1 : slices); ++k) {
        std::vector<QImage> pictures;
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            MapGrid picture = mapSlice(set.maps[i], geometry, k);
            if (isM0(i))
                for (double &v : picture.values)
                    v /= geometry.intensityScale;
            pictures.push_back(draw(picture, i));
            if (one && !savePicture(pictures.back(), output, std::string(kinds[i].baseName) + ".png", error))
                return false;
        }
        const std::string overview =
            one ? std::string("overview.png") : QString("overview_slice%1.png").arg(k, 3, 10, QChar('0')).toStdString();
        if (!savePicture(renderOverview(pictures.data(), int(pictures.size())), output, overview, error))
            return false;
        std::cout << "Wrote " << output.pathOf(overview) << (one ? " and a picture per map" : "") << " of slice " << k
                  << std::endl;
    }
    return true;
}
