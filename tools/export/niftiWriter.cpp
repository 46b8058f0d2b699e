/*
 * Turns a text map or a voxel array into a NIfTI file. Both writers check the input size, take an
 * image from newImage, fill in voxels and header, and hand it to finish, which writes and frees
 * it. The image belongs to finish from that call on and must not be touched afterwards.
 */
#include "niftiWriter.h"

#include "niftiGeometry.h"

#include <nifti1_io.h>

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A new float32 image of the given size, or null with error set.
nifti_image *newImage(int nx, int ny, int nz, const std::string &path, std::string &error)
{
    const QString qpath = QString::fromStdString(path);
    // An old file left at path would let the size check in finish pass even if the write had
    // failed.
    if (QFile::exists(qpath) && !QFile::remove(qpath)) {
        error = "cannot replace " + path;
        return nullptr;
    }
    const int dims[8] = {3, nx, ny, nz, 1, 1, 1, 1};
    nifti_image *nim = nifti_make_new_nim(dims, NIFTI_TYPE_FLOAT32, 1);
    if (!nim)
        error = "niftilib could not make an image for " + path;
    return nim;
}

// Sets the display range from the finite voxels, names the file, writes and
// frees the image.
bool finish(nifti_image *nim, const std::string &path, const std::string &description, std::string &error)
{
    const float *voxels = static_cast<const float *>(nim->data);
    bool any = false;
    for (std::size_t n = 0; n < std::size_t(nim->nvox); ++n) {
        if (!std::isfinite(voxels[n]))
            continue;
        // The first finite voxel sets both ends, so the voxels NaN, 3, -1 give the range -1 to 3.
        // Without a finite voxel the range stays as niftilib made it.
        nim->cal_min = any ? std::min(nim->cal_min, voxels[n]) : voxels[n];
        nim->cal_max = any ? std::max(nim->cal_max, voxels[n]) : voxels[n];
        any = true;
    }
    // At most 79 characters are copied, which leaves the last byte as the terminating zero of the
    // new image.
    std::strncpy(nim->descrip, description.c_str(), sizeof nim->descrip - 1);
    if (nifti_set_filenames(nim, path.c_str(), 0, 1) != 0) {
        nifti_image_free(nim);
        error = path + " is not a NIfTI file name (.nii or .nii.gz)";
        return false;
    }
    nifti_image_write(nim);
    nifti_image_free(nim);
    // niftilib reports failures only on standard error; the file tells.
    if (QFileInfo(QString::fromStdString(path)).size() <= 0) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

bool writeNiftiMap(const MapGrid &map, const std::string &path, const std::string &description, std::string &error)
{
    if (map.rows <= 0 || map.columns <= 0) {
        error = "cannot write an empty map to " + path;
        return false;
    }
    nifti_image *nim = newImage(map.columns, map.rows, 1, path, error);
    if (!nim)
        return false;
    float *voxels = static_cast<float *>(nim->data);
    // Columns run fastest, to match nx = columns: with 3 columns, row 1 and column 2 go to voxel 1
    // * 3 + 2 = 5.
    for (int r = 0; r < map.rows; ++r)
        for (int c = 0; c < map.columns; ++c)
            voxels[std::size_t(r) * map.columns + c] = float(map.at(r, c));

    nim->dx = nim->dy = nim->dz = 1.0f;
    nim->pixdim[1] = nim->pixdim[2] = nim->pixdim[3] = 1.0f;
    nim->xyz_units = NIFTI_UNITS_UNKNOWN;
    nim->qform_code = NIFTI_XFORM_SCANNER_ANAT;
    nim->quatern_b = nim->quatern_c = nim->quatern_d = 0.0f;
    nim->qoffset_x = nim->qoffset_y = nim->qoffset_z = 0.0f;
    nim->qfac = 1.0f;
    // The matrices must agree with the quaternion fields above: b = c = d = 0 means no rotation,
    // so voxel (i, j, 0) lies at (i, j, 0).
    nim->qto_xyz = nifti_quatern_to_mat44(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    nim->qto_ijk = nifti_mat44_inverse(nim->qto_xyz);
    nim->sform_code = NIFTI_XFORM_UNKNOWN;
    return finish(nim, path, description, error);
}

bool writeNiftiVolume(const std::vector<float> &voxels, const VolumeGeometry &grid, const std::string &path,
                      const MapLabel &label, std::string &error)
{
    // The copy below trusts this count; more voxels than the grid holds would run past the image's
    // data.
    if (voxels.empty() || voxels.size() != grid.voxels()) {
        error = "the map for " + path + " does not fill its grid";
        return false;
    }
    nifti_image *nim = newImage(grid.dims[0], grid.dims[1], grid.dims[2], path, error);
    if (!nim)
        return false;
    std::copy(voxels.begin(), voxels.end(), static_cast<float *>(nim->data));
    applyGeometry(grid, *nim);
    nim->intent_code = NIFTI_INTENT_ESTIMATE;
    std::strncpy(nim->intent_name, label.unit.c_str(), sizeof nim->intent_name - 1);
    return finish(nim, path, label.description, error);
}
