// SPDX-License-Identifier: MPL-2.0
#include "import/niftiVolume.h"

#include "mapio/niftiGeometry.h"
#include "mapio/niftilibSilence.h"

#include <nifti2_io.h>

#include <QFileInfo>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Reads NIfTI files through niftilib and hands them on as plain headers and doubles. Both public
// functions go through openImage, which owns the library's image in a unique_ptr with this
// deleter, so every early return frees it. readNiftiVolume first runs the header check, then loads
// the voxels, looks for the last byte in the file, and converts by data type. Results are assigned
// at the end, so a failed call leaves the caller's object as it was.
struct ImageDeleter {
    void operator()(nifti_image *image) const { nifti_image_free(image); }
};

template <typename T>
void convert(const void *data, std::size_t count, double slope, double inter, std::vector<double> &out)
{
    // T must match the image's datatype, and data must hold count values of it; the switch in
    // readNiftiVolume picks it.
    const T *v = static_cast<const T *>(data);
    out.resize(count);
    // A stored 200 with slope 0.5 and intercept -10 becomes 90. 64-bit integers beyond 2^53 are
    // rounded, as a double cannot hold them all.
    for (std::size_t n = 0; n < count; ++n)
        out[n] = double(v[n]) * slope + inter;
}

// niftilib 3.0 lets a short read of the voxels pass unnoticed (its byte
// count is unsigned), so the last voxel's byte is looked for directly.
bool holdsAllData(const nifti_image &h)
{
    // iname is the file with the voxels, which for a header and image pair is not the one with the
    // header.
    znzFile file = znzopen(h.iname, "rb", nifti_is_gzfile(h.iname));
    if (znz_isnull(file))
        return false;
    // With voxels from byte 352 and 1000 voxels of 2 bytes, the last byte is at 352 + 2000 - 1 =
    // 2351. In a gzip file this counts uncompressed bytes.
    const long last = long(h.iname_offset) + long(std::size_t(h.nvox) * std::size_t(h.nbyper)) - 1;
    char byte = 0;
    // (The result of a seek differs between gzip and plain files; the read tells.)
    znzseek(file, last, SEEK_SET);
    const bool whole = znzread(&byte, 1, 1, file) == 1;
    znzclose(file);
    return whole;
}

// The header as niftilib reads it, or null with error set.
std::unique_ptr<nifti_image, ImageDeleter> openImage(const std::string &path, const std::string &shown, bool withData,
                                                     std::string &error)
{
    if (!QFileInfo(QString::fromStdString(path)).isFile()) {
        error = shown + " does not exist or is not a file";
        return nullptr;
    }
    // niftilib's own messages would only repeat ours less clearly; some it
    // prints whatever its debug level.
    nifti_set_debug_level(0);
    // Has to live until nifti_image_read has returned, so it is a named object and not a
    // temporary.
    const NiftilibSilence silence;
    std::unique_ptr<nifti_image, ImageDeleter> image(nifti_image_read(path.c_str(), withData ? 1 : 0));
    if (!image) {
        error = shown + " is not a NIfTI image (neither NIfTI-1 nor NIfTI-2)";
        return nullptr;
    }
    // Extra dimensions of size 1 are harmless: 64 x 64 x 30 x 11 x 1 passes.
    if (image->ndim > 4 && image->nu * image->nv * image->nw > 1) {
        error = shown + " has more than four dimensions";
        return nullptr;
    }
    return image;
}

// 2 for a NIfTI-2 file (a header of 540 bytes, in either byte order), else 1:
// niftilib's image says a single file, not which version.
int versionOf(const nifti_image &h)
{
    znzFile file = znzopen(h.fname, "rb", nifti_is_gzfile(h.fname));
    if (znz_isnull(file))
        return 1;
    // A NIfTI header begins with its own size. 0x1c020000 is 540 (0x0000021c) with its bytes
    // reversed.
    std::int32_t size = 0;
    const bool read = znzread(&size, 4, 1, file) == 1;
    znzclose(file);
    return read && (size == 540 || size == 0x1c020000) ? 2 : 1;
}

NiftiHeader headerOf(const nifti_image &h)
{
    NiftiHeader header;
    header.grid = geometryOf(h);
    // A 3-D image may carry no fourth size, and counts as one volume.
    header.volumes = h.nt > 0 ? int(h.nt) : 1;
    header.niftiVersion = versionOf(h);
    return header;
}

}  // namespace

bool readNiftiHeader(const std::string &path, const std::string &shown, NiftiHeader &header, std::string &error)
{
    const auto image = openImage(path, shown, false, error);
    if (!image)
        return false;
    // Checked on niftilib's 64-bit sizes, before they are narrowed to int and before memory is
    // taken for the voxels.
    if (image->nt > 1 << 20 || image->nx > 1 << 24 || image->ny > 1 << 24 || image->nz > 1 << 24) {
        error = shown + " is larger than any scan relaxogram can map";
        return false;
    }
    header = headerOf(*image);
    return true;
}

bool readNiftiVolume(const std::string &path, const std::string &shown, NiftiVolume &volume, std::string &error)
{
    NiftiHeader header;
    if (!readNiftiHeader(path, shown, header, error))
        return false;
    const auto image = openImage(path, shown, true, error);
    // The header has just been read without trouble, so a failure now is put down to the data, and
    // openImage's own text is replaced.
    if (!image || !image->data || !holdsAllData(*image)) {
        error = shown + " holds less image data than its header announces (a truncated file?)";
        return false;
    }
    const nifti_image &h = *image;
    // In NIfTI a slope of 0 means that no scaling is set; the intercept is then ignored as well.
    const double slope = h.scl_slope != 0.0 && std::isfinite(h.scl_slope) ? h.scl_slope : 1.0;
    const double inter = h.scl_slope != 0.0 && std::isfinite(h.scl_inter) ? h.scl_inter : 0.0;
    const std::size_t count = std::size_t(h.nvox);
    NiftiVolume out;
    const void *data = h.data;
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
        error = shown + " holds " + nifti_datatype_string(h.datatype) +
                " voxels; only real numbers (integers, float32, float64) can be mapped";
        return false;
    }
    out.header = headerOf(h);
    // Callers index values by grid and volume, so the two counts have to agree: 64 x 64 x 30 x 11
    // needs 1351680 values.
    if (out.header.grid.voxels() * std::size_t(out.header.volumes) != count) {
        error = shown + ": its dimensions do not multiply to its voxel count";
        return false;
    }
    volume = std::move(out);
    return true;
}
