#include "niftiWriter.h"

#include <nifti1_io.h>

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cstring>

bool writeNiftiMap(const MapGrid &map, const std::string &path, const std::string &description, std::string &error)
{
    if (map.rows <= 0 || map.columns <= 0) {
        error = "cannot write an empty map to " + path;
        return false;
    }
    const QString qpath = QString::fromStdString(path);
    if (QFile::exists(qpath) && !QFile::remove(qpath)) {
        error = "cannot replace " + path;
        return false;
    }

    const int dims[8] = {3, map.columns, map.rows, 1, 1, 1, 1, 1};
    nifti_image *nim = nifti_make_new_nim(dims, NIFTI_TYPE_FLOAT32, 1);
    if (!nim) {
        error = "niftilib could not make an image for " + path;
        return false;
    }
    float *voxels = static_cast<float *>(nim->data);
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
    nim->qto_xyz = nifti_quatern_to_mat44(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f);
    nim->qto_ijk = nifti_mat44_inverse(nim->qto_xyz);
    nim->sform_code = NIFTI_XFORM_UNKNOWN;
    const auto [lo, hi] = std::minmax_element(voxels, voxels + nim->nvox);
    nim->cal_min = *lo;
    nim->cal_max = *hi;
    std::strncpy(nim->descrip, description.c_str(), sizeof nim->descrip - 1);

    if (nifti_set_filenames(nim, path.c_str(), 0, 1) != 0) {
        nifti_image_free(nim);
        error = path + " is not a NIfTI file name (.nii or .nii.gz)";
        return false;
    }
    nifti_image_write(nim);
    nifti_image_free(nim);
    // niftilib reports failures only on standard error; the file tells.
    if (QFileInfo(qpath).size() <= 0) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}
