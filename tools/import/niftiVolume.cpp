#include "import/niftiVolume.h"

#include "mapio/niftiGeometry.h"
#include "mapio/niftilibSilence.h"

#include <nifti1_io.h>

#include <QFileInfo>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

struct ImageDeleter {
    void operator()(nifti_image *image) const { nifti_image_free(image); }
};

template <typename T>
void convert(const void *data, std::size_t count, double slope, double inter, std::vector<double> &out)
{
    const T *v = static_cast<const T *>(data);
    out.resize(count);
    for (std::size_t n = 0; n < count; ++n)
        out[n] = double(v[n]) * slope + inter;
}

// niftilib 3.0 lets a short read of the voxels pass unnoticed (its byte
// count is unsigned), so the last voxel's byte is looked for directly.
bool holdsAllData(const nifti_image &h)
{
    znzFile file = znzopen(h.iname, "rb", nifti_is_gzfile(h.iname));
    if (znz_isnull(file))
        return false;
    const long last = long(h.iname_offset) + long(std::size_t(h.nvox) * std::size_t(h.nbyper)) - 1;
    char byte = 0;
    // (The result of a seek differs between gzip and plain files; the read tells.)
    znzseek(file, last, SEEK_SET);
    const bool whole = znzread(&byte, 1, 1, file) == 1;
    znzclose(file);
    return whole;
}

}  // namespace

bool readNiftiVolume(const std::string &path, NiftiVolume &volume, std::string &error)
{
    if (!QFileInfo(QString::fromStdString(path)).isFile()) {
        error = path + " does not exist or is not a file";
        return false;
    }
    // niftilib's own messages would only repeat ours less clearly; some it
    // prints whatever its debug level.
    nifti_set_debug_level(0);
    const NiftilibSilence silence;
    const std::unique_ptr<nifti_image, ImageDeleter> header(nifti_image_read(path.c_str(), 0));
    if (!header) {
        error = path + " is not a NIfTI-1 image";
        return false;
    }
    const nifti_image &h = *header;
    if (h.ndim > 4 && h.nu * h.nv * h.nw > 1) {
        error = path + " has more than four dimensions";
        return false;
    }
    const double slope = h.scl_slope != 0.f && std::isfinite(h.scl_slope) ? h.scl_slope : 1.0;
    const double inter = h.scl_slope != 0.f && std::isfinite(h.scl_inter) ? h.scl_inter : 0.0;
    const std::size_t count = std::size_t(h.nvox);
    const std::unique_ptr<nifti_image, ImageDeleter> image(nifti_image_read(path.c_str(), 1));
    if (!image || !image->data || !holdsAllData(*image)) {
        error = path + " holds less image data than its header announces (a truncated file?)";
        return false;
    }
    NiftiVolume out;
    const void *data = image->data;
    switch (h.datatype) {
    case NIFTI_TYPE_INT8: convert<std::int8_t>(data, count, slope, inter, out.values); break;
    case NIFTI_TYPE_UINT8: convert<std::uint8_t>(data, count, slope, inter, out.values); break;
    case NIFTI_TYPE_INT16: convert<std::int16_t>(data, count, slope, inter, out.values); break;
    case NIFTI_TYPE_UINT16: convert<std::uint16_t>(data, count, slope, inter, out.values); break;
    case NIFTI_TYPE_INT32: convert<std::int32_t>(data, count, slope, inter, out.values); break;
    case NIFTI_TYPE_UINT32: convert<std::uint32_t>(data, count, slope, inter, out.values); break;
    case NIFTI_TYPE_INT64: convert<std::int64_t>(data, count, slope, inter, out.values); break;
    case NIFTI_TYPE_UINT64: convert<std::uint64_t>(data, count, slope, inter, out.values); break;
    case NIFTI_TYPE_FLOAT32: convert<float>(data, count, slope, inter, out.values); break;
    case NIFTI_TYPE_FLOAT64: convert<double>(data, count, slope, inter, out.values); break;
    default:
        error = path + " holds " + nifti_datatype_string(h.datatype) +
                " voxels; only real numbers (integers, float32, float64) can be mapped";
        return false;
    }
    out.grid = geometryOf(h);
    out.volumes = h.nt > 0 ? h.nt : 1;
    if (out.grid.voxels() * std::size_t(out.volumes) != count) {
        error = path + ": its dimensions do not multiply to its voxel count";
        return false;
    }
    volume = std::move(out);
    return true;
}
