// SPDX-License-Identifier: MPL-2.0
#include "mapio/sliceView.h"

#include "mapio/niftiGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using Vector = std::array<double, 3>;

double dot(const Vector &a, const Vector &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double length(const Vector &a) { return std::sqrt(dot(a, a)); }
Vector negated(const Vector &a) { return {-a[0], -a[1], -a[2]}; }

std::string letterOf(const Vector &direction) { return std::string(1, directionLetter(direction.data())); }

}  // namespace

const char *conventionName(ViewConvention convention)
{
    return convention == ViewConvention::Radiological ? "radiological" : "neurological";
}

// Undoes the view in reverse: first the flips, counted in shown rows and columns, then the
// transposition. For 2 stored rows of 3 columns, transposed with flipRows, shown (0, 1) gives r =
// 2, c = 1 and so stored (1, 2).
void SliceView::storedAt(int shownRow, int shownColumn, int &storedRow, int &storedColumn) const
{
    const int r = flipRows ? shownRows() - 1 - shownRow : shownRow;
    const int c = flipColumns ? shownColumns() - 1 - shownColumn : shownColumn;
    storedRow = transposed ? c : r;
    storedColumn = transposed ? r : c;
}

// The inverse of storedAt, so it transposes first and flips after; the two must change together.
// In the example there, stored (1, 2) gives r = 2, c = 1 and so shown (0, 1) again.
void SliceView::shownAt(int storedRow, int storedColumn, int &shownRow, int &shownColumn) const
{
    const int r = transposed ? storedColumn : storedRow;
    const int c = transposed ? storedRow : storedColumn;
    shownRow = flipRows ? shownRows() - 1 - r : r;
    shownColumn = flipColumns ? shownColumns() - 1 - c : c;
}

SliceView plainSliceView(int rows, int columns)
{
    SliceView view;
    view.storedRows = std::max(rows, 1);
    view.storedColumns = std::max(columns, 1);
    return view;
}

// On a tie the earlier axis wins, since only a strictly larger component replaces it: (1, 1, 0)
// gives R. A component of 0 counts as positive.
char directionLetter(const double direction[3])
{
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (std::fabs(direction[a]) > std::fabs(direction[axis]))
            axis = a;
    static const char positive[] = {'R', 'A', 'S'};
    static const char negative[] = {'L', 'P', 'I'};
    return direction[axis] >= 0.0 ? positive[axis] : negative[axis];
}

SliceView sliceView(const VolumeGeometry &grid, ViewConvention convention)
{
    const mat44 m = voxelToWorld(grid);
    // World (RAS) steps along i, along j and across the slice.
    auto axis = [&](int c) { return Vector{m.m[0][c], m.m[1][c], m.m[2][c]}; };
    // Column c of the matrix is the world step in mm from one voxel to the next along that axis,
    // so its length is the voxel size there.
    const Vector i = axis(0), j = axis(1), normal = axis(2);
    int across = 0;
    for (int a = 1; a < 3; ++a)
        if (std::fabs(normal[a]) > std::fabs(normal[across]))
            across = a;
    // Up and right on the screen for an axial (across z), coronal (y) or sagittal (x) slice.
    const double leftToRight = convention == ViewConvention::Radiological ? -1.0 : 1.0;
    const Vector up = across == 2 ? Vector{0, 1, 0} : Vector{0, 0, 1};
    const Vector right = across == 0 ? Vector{0, -1, 0} : Vector{leftToRight, 0, 0};

    SliceView view = plainSliceView(grid.dims[1], grid.dims[0]);
    // The stored axis that follows the screen's directions better goes across.
    const double asStored = std::fabs(dot(i, right)) + std::fabs(dot(j, up));
    const double swapped = std::fabs(dot(j, right)) + std::fabs(dot(i, up));
    // On a tie the slice stays as stored.
    view.transposed = swapped > asStored;
    const Vector &acrossAxis = view.transposed ? j : i;
    const Vector &downAxis = view.transposed ? i : j;
    view.flipColumns = dot(acrossAxis, right) < 0.0;
    // Shown rows count down the screen, so an axis that points up has to be flipped.
    view.flipRows = dot(downAxis, up) > 0.0;
    const double width = length(acrossAxis), height = length(downAxis);
    // A step of zero or one that is not finite falls back to 1 mm, so that shownPictureSize never
    // divides by zero.
    view.pixelWidth = width > 0.0 && std::isfinite(width) ? width : 1.0;
    view.pixelHeight = height > 0.0 && std::isfinite(height) ? height : 1.0;

    // The world directions of the screen's right and down.
    const Vector toRight = view.flipColumns ? negated(acrossAxis) : acrossAxis;
    const Vector toBottom = view.flipRows ? negated(downAxis) : downAxis;
    view.right = letterOf(toRight);
    view.left = letterOf(negated(toRight));
    view.bottom = letterOf(toBottom);
    view.top = letterOf(negated(toBottom));
    return view;
}

// stored must hold at least storedRows x storedColumns values; the size is not checked here.
std::vector<double> shownValues(const std::vector<double> &stored, const SliceView &view)
{
    const int rows = view.shownRows(), columns = view.shownColumns();
    std::vector<double> shown(std::size_t(rows) * std::size_t(columns));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            int j = 0, i = 0;
            view.storedAt(r, c, j, i);
            shown[std::size_t(r) * columns + c] = stored[std::size_t(j) * view.storedColumns + i];
        }
    return shown;
}

QSize shownPictureSize(const SliceView &view, int longerSide)
{
    const double width = view.shownWidth(), height = view.shownHeight();
    // One scale for both sides keeps the aspect: 64 columns of 1 mm by 32 rows of 3 mm is 64 x 96
    // mm, and a longer side of 480 gives scale 5 and 320 x 480 pixels.
    const double scale = double(std::max(longerSide, 1)) / std::max(width, height);
    return QSize(std::max(1, int(std::lround(width * scale))), std::max(1, int(std::lround(height * scale))));
}
