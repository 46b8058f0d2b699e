// SPDX-License-Identifier: MPL-2.0
#include "import/b1Map.h"

#include "import/messageText.h"
#include "import/niftiVolume.h"
#include "mapio/niftiGeometry.h"
#include "simulate/acquisition.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using Affine = std::array<std::array<double, 4>, 3>;

// Zero is background and not a measurement, so it is refused along with negative values. The test
// applies to relative values only: a percentage such as 95 would fail it.
bool usable(double b1) { return std::isfinite(b1) && b1 > 0.0 && b1 <= kLargestB1; }

Affine affineOf(const mat44 &m)
{
    Affine a;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            a[std::size_t(r)][std::size_t(c)] = double(m.m[r][c]);
    return a;
}

// The inverse of an affine map (its 3 x 3 part by the adjugate).
Affine inverseOf(const Affine &a)
{
    const auto &m = a;
    // The determinant, expanded along the first row. It divides every entry below, so the matrix
    // must be invertible.
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
                       - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                       + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Affine inv{};
    inv[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    inv[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    inv[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    // The inverse's offset is minus the inverted 3 x 3 part times the original offset. For voxels
    // of 2 mm starting at 10 mm, x = 2i + 10 turns into i = 0.5x - 5.
    for (int r = 0; r < 3; ++r)
        inv[std::size_t(r)][3] = -(inv[std::size_t(r)][0] * m[0][3] + inv[std::size_t(r)][1] * m[1][3]
                                   + inv[std::size_t(r)][2] * m[2][3]);
    return inv;
}

// b after a.
Affine composed(const Affine &b, const Affine &a)
{
    Affine c{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t k = 0; k < 4; ++k)
            c[r][k] = b[r][0] * a[0][k] + b[r][1] * a[1][k] + b[r][2] * a[2][k];
        // The fourth column is a position, so it also takes b's own offset; the other three are
        // directions and do not.
        c[r][3] += b[r][3];
    }
    return c;
}

// The trilinear value of the map at voxel coordinates p, from its usable
// neighbours; NaN where none is usable, and outside set beyond its field of view.
double trilinear(const std::vector<double> &values, const int dims[3], const std::array<double, 3> &p,
                 bool &outside)
{
    outside = false;
    int low[3];
    double frac[3];
    for (int a = 0; a < 3; ++a) {
        // Written as a negated range test so that a NaN coordinate also counts as outside. Voxel
        // centres are at whole numbers, so a map of 10 voxels spans -0.5 to 9.5.
        if (!(p[std::size_t(a)] >= -0.5 && p[std::size_t(a)] <= dims[a] - 0.5)) {
            outside = true;
            return std::nan("");
        }
        // floor and not a cast, which would round -0.3 up to 0. Here it gives low = -1 and frac =
        // 0.7.
        const double f = std::floor(p[std::size_t(a)]);
        low[a] = int(f);
        frac[a] = p[std::size_t(a)] - f;
    }
    double sum = 0.0, weight = 0.0;
    // Each bit of corner picks the lower or upper neighbour along one axis; corner 5 (binary 101)
    // is upper in x and z, lower in y.
    for (int corner = 0; corner < 8; ++corner) {
        int at[3];
        double w = 1.0;
        for (int a = 0; a < 3; ++a) {
            const int up = (corner >> a) & 1;
            at[a] = low[a] + up;
            w *= up ? frac[a] : 1.0 - frac[a];
        }
        // Neighbours beyond the grid are skipped before values is indexed. At coordinate -0.5 only
        // the neighbour at 0 remains, with weight 0.5, and the division at the end gives back its
        // full value.
        if (w == 0.0 || at[0] < 0 || at[1] < 0 || at[2] < 0 || at[0] >= dims[0] || at[1] >= dims[1]
            || at[2] >= dims[2])
            continue;
        const double v = values[std::size_t(at[0])
                                + std::size_t(dims[0]) * (std::size_t(at[1]) + std::size_t(dims[1]) * at[2])];
        if (!usable(v))
            continue;
        sum += w * v;
        weight += w;
    }
    // Dividing by the weight that was used keeps skipped neighbours from pulling the result down:
    // 0.25 x 1.2 beside background gives 0.3 / 0.25 = 1.2, not 0.3.
    return weight > 0.0 ? sum / weight : std::nan("");
}

// The map's values scaled to a relative B1, the unit told from their median.
bool scaleToRelative(std::vector<double> &values, const std::string &path, ImportedB1 &b1, std::string &error)
{
    // usable() cannot serve here: its upper limit is meant for scaled values and would throw out a
    // map in percent.
    std::vector<double> positive;
    for (double v : values)
        if (std::isfinite(v) && v > 0.0)
            positive.push_back(v);
    if (positive.empty()) {
        error = "--b1: " + path + " holds no positive value: no flip-angle scale at all";
        return false;
    }
    const double median = percentile(positive, 50.0);
    // A median of 95 is read as percent and scales to 0.95. The gap between 5 and 20 belongs to
    // neither unit, so a map there is refused rather than guessed.
    if (median >= 20.0 && median <= 500.0) {
        b1.percent = true;
        for (double &v : values)
            v /= 100.0;
    } else if (!(median >= 0.2 && median <= 5.0)) {
        error = "--b1: " + path + " holds values about " + numberText(median)
                + " (the median of its positive ones): neither a relative flip-angle scale (1 nominal) nor "
                  "one in "
                  "percent (100 nominal); a map of flip angles is to be divided by its nominal angle first";
        return false;
    }
    // The median was taken before the values were divided, so it needs the same scaling.
    b1.median = b1.percent ? median / 100.0 : median;
    return true;
}

}  // namespace

bool importB1Map(const std::string &path, const VolumeGeometry &scan, const VoxelMask &mask, ImportedB1 &b1,
                 std::string &error)
{
    NiftiVolume map;
    if (!readNiftiVolume(path, map, error)) {
        error = "--b1: " + error;
        return false;
    }
    if (map.header.volumes != 1) {
        error = "--b1: " + path + " holds " + std::to_string(map.header.volumes)
                + " volumes; give the one of the relative flip-angle scale";
        return false;
    }
    // Results are gathered in out and moved to b1 at the end, so a failure leaves the caller's b1
    // untouched.
    ImportedB1 out;
    out.mapGrid = map.header.grid;
    if (!scaleToRelative(map.values, path, out, error))
        return false;
    std::string why;
    out.resampled = !sameGrid(scan, map.header.grid, why);
    // Scan voxel -> world -> map voxel.
    const Affine toMap = composed(inverseOf(affineOf(voxelToWorld(map.header.grid))),
                                  affineOf(voxelToWorld(scan)));
    const std::size_t voxels = scan.voxels();
    // Every voxel starts at the nominal 1, so those that are skipped or only counted below need no
    // assignment.
    out.values.assign(voxels, 1.0);
    // Starting values that the first voxel in the mask replaces, as its value is either 1 or a
    // usable one.
    out.lowest = kLargestB1;
    out.highest = 0.0;
    const int nx = scan.dims[0], ny = scan.dims[1];
    for (std::size_t v = 0; v < voxels; ++v) {
        if (!mask[v])
            continue;
        double value = 0.0;
        bool outside = false;
        if (!out.resampled) {
            value = map.values[v];
        } else {
            // Undoes the order with i fastest: with nx = 4 and ny = 3, voxel 17 is (1, 1, 1).
            const double i = double(v % std::size_t(nx)), j = double(v / std::size_t(nx) % std::size_t(ny)),
                         k = double(v / (std::size_t(nx) * std::size_t(ny)));
            std::array<double, 3> p;
            for (std::size_t r = 0; r < 3; ++r)
                p[r] = toMap[r][0] * i + toMap[r][1] * j + toMap[r][2] * k + toMap[r][3];
            value = trilinear(map.values, map.header.grid.dims, p, outside);
        }
        // outside is tested first, as trilinear returns NaN in that case too and the voxel would
        // be counted as one without a value.
        if (outside)
            ++out.outsideView;
        else if (!usable(value))
            ++out.withoutValue;
        else
            out.values[v] = value;
        // The 1 put in for a voxel without a measurement counts towards the range as well.
        out.lowest = std::min(out.lowest, out.values[v]);
        out.highest = std::max(out.highest, out.values[v]);
    }
    b1 = std::move(out);
    return true;
}

