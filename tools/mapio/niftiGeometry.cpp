// SPDX-License-Identifier: MPL-2.0
#include "mapio/niftiGeometry.h"

#include <algorithm>
#include <cmath>

// Carries a voxel grid between niftilib's image structure and VolumeGeometry, and compares two
// such grids. geometryOf takes the grid out of an image and applyGeometry writes one into an
// image, along with the matrices niftilib derives from it. voxelToWorld builds the single matrix
// that places the voxels, and sameGrid compares two grids through it, so grids whose headers state
// the same placement in different ways still match. A positive sform code is what makes the sform
// count, both when it is read and when the matrix is chosen.
VolumeGeometry geometryOf(const nifti_image &image)
{
    // niftilib holds a NIfTI-1 header's floats as doubles: back to floats
    // they are the header's own numbers.
    VolumeGeometry g;
    g.dims[0] = int(image.nx);
    g.dims[1] = int(image.ny);
    g.dims[2] = int(image.nz);
    g.voxelSize[0] = float(image.dx);
    g.voxelSize[1] = float(image.dy);
    g.voxelSize[2] = float(image.dz);
    g.xyzUnits = image.xyz_units;
    g.qformCode = image.qform_code;
    g.quatern[0] = float(image.quatern_b);
    g.quatern[1] = float(image.quatern_c);
    g.quatern[2] = float(image.quatern_d);
    g.qoffset[0] = float(image.qoffset_x);
    g.qoffset[1] = float(image.qoffset_y);
    g.qoffset[2] = float(image.qoffset_z);
    // Reduced to a sign: a qfac of 0 in the header becomes 1.
    g.qfac = image.qfac < 0.0 ? -1.f : 1.f;
    g.sformCode = image.sform_code;
    // Without a positive code the rows are zeroed, so unused header values do not travel with the
    // grid.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            g.srow[r][c] = image.sform_code > 0 ? float(image.sto_xyz.m[r][c]) : 0.f;
    return g;
}

void applyGeometry(const VolumeGeometry &grid, nifti_image &image)
{
    // niftilib keeps each voxel size twice, in dx and in pixdim[1] and so on; both are set so that
    // they agree.
    image.dx = image.pixdim[1] = grid.voxelSize[0];
    image.dy = image.pixdim[2] = grid.voxelSize[1];
    image.dz = image.pixdim[3] = grid.voxelSize[2];
    image.xyz_units = grid.xyzUnits;
    image.qform_code = grid.qformCode;
    image.quatern_b = grid.quatern[0];
    image.quatern_c = grid.quatern[1];
    image.quatern_d = grid.quatern[2];
    image.qoffset_x = grid.qoffset[0];
    image.qoffset_y = grid.qoffset[1];
    image.qoffset_z = grid.qoffset[2];
    image.qfac = grid.qfac;
    // Derived from the fields set above, so it has to come after all of them, and the inverse
    // after it.
    image.qto_xyz = nifti_quatern_to_dmat44(image.quatern_b, image.quatern_c, image.quatern_d, image.qoffset_x,
                                            image.qoffset_y, image.qoffset_z, image.dx, image.dy, image.dz,
                                            image.qfac);
    image.qto_ijk = nifti_dmat44_inverse(image.qto_xyz);
    image.sform_code = grid.sformCode;
    // The grid stores three rows only; the fourth of an affine matrix is 0 0 0 1.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            image.sto_xyz.m[r][c] = r < 3 ? grid.srow[r][c] : (c == 3 ? 1.0 : 0.0);
    image.sto_ijk = nifti_dmat44_inverse(image.sto_xyz);
}

mat44 voxelToWorld(const VolumeGeometry &g)
{
    if (g.sformCode > 0) {
        mat44 m;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m.m[r][c] = r < 3 ? g.srow[r][c] : (c == 3 ? 1.f : 0.f);
        return m;
    }
    return nifti_quatern_to_mat44(g.quatern[0], g.quatern[1], g.quatern[2], g.qoffset[0], g.qoffset[1],
                                  g.qoffset[2], g.voxelSize[0], g.voxelSize[1], g.voxelSize[2], g.qfac);
}

namespace {

std::string dimsText(const VolumeGeometry &g)
{
    return std::to_string(g.dims[0]) + " x " + std::to_string(g.dims[1]) + " x " + std::to_string(g.dims[2]);
}

}  // namespace

bool sameGrid(const VolumeGeometry &a, const VolumeGeometry &b, std::string &why)
{
    // In the messages "its" means b, the grid under test; a is the one it should match.
    if (!std::equal(a.dims, a.dims + 3, b.dims)) {
        why = "its grid is " + dimsText(b) + " voxels, not " + dimsText(a);
        return false;
    }
    const mat44 ma = voxelToWorld(a), mb = voxelToWorld(b);
    // Taken from the largest voxel size: 1 x 1 x 3 mm allows 0.03. The floor of 1e-3 keeps the
    // tolerance above zero when the sizes are all zero.
    const double tolerance = 0.01 * std::max({std::fabs(a.voxelSize[0]), std::fabs(a.voxelSize[1]),
                                              std::fabs(a.voxelSize[2]), 1e-3f});
    // Written as a negated <= so that a NaN in either matrix counts as a difference. The fourth
    // row is the same for every grid and is not compared.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(std::fabs(double(ma.m[r][c]) - double(mb.m[r][c])) <= tolerance)) {
                why = "its voxels lie elsewhere in the scanner (another position, orientation or voxel size)";
                return false;
            }
    return true;
}
