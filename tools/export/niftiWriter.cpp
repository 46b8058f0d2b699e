// SPDX-License-Identifier: MPL-2.0
#include "export/niftiWriter.h"

#include "base/fileDescriptor.h"
#include "mapio/niftiGeometry.h"
#include "mapio/niftilibSilence.h"
#include "toolkit/outputFiles.h"

#include <nifti2_io.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A new float32 image of the given size, or null with error set.
nifti_image *newImage(int nx, int ny, int nz, const std::string &path, std::string &error)
{
    // dims[0] is the number of dimensions in use; the rest are filled with 1. The last argument
    // below makes niftilib allocate the voxels, which the callers then fill through nim->data.
    const int64_t dims[8] = {3, nx, ny, nz, 1, 1, 1, 1};
    const NiftilibSilence silence;
    nifti_image *nim = nifti_make_new_nim(dims, NIFTI_TYPE_FLOAT32, 1);
    if (!nim)
        error = "niftilib could not make an image for " + path;
    return nim;
}

bool endsWith(const std::string &text, const char *ending)
{
    // The length test comes first, as text.size() - n would wrap around for a text shorter than
    // the ending.
    const std::size_t n = std::strlen(ending);
    return text.size() >= n && text.compare(text.size() - n, n, ending) == 0;
}

// The image as niftilib writes a .nii file, written into memory: niftilib
// reports a failed write only on standard error and follows any link at the
// name it opens, so it writes where nothing fails or is followed, and the
// file itself is written (and its failure named) by the caller.
bool imageBytes(nifti_image *nim, std::string &bytes, std::string &error)
{
    if (nim->nifti_type == NIFTI_FTYPE_NIFTI2_1) {
        // niftilib 3.0 writes a NIfTI-2 image only as two files (header and
        // voxels): its header as niftilib makes it, the four bytes that say
        // no extension follows, and the voxels.
        nifti_2_header header;
        // This branch never calls nifti_image_write, so the file names stored in nim play no part
        // in it.
        if (nifti_convert_nim2n2hdr(nim, &header) != 0) {
            error = "niftilib could not make the image's NIfTI-2 header";
            return false;
        }
        // The magic has a zero byte in its middle, so it is copied by length and not as a string.
        std::memcpy(header.magic, "n+2\0\r\n\032\n", 8);
        // The voxels start right after the header and the four extension bytes: 540 + 4 = 544.
        header.vox_offset = int64_t(sizeof header) + 4;
        const std::size_t voxels = std::size_t(nim->nvox) * std::size_t(nim->nbyper);
        bytes.assign(reinterpret_cast<const char *>(&header), sizeof header);
        bytes.append(4, '\0');
        bytes.append(static_cast<const char *>(nim->data), voxels);
        return true;
    }
    // The memory file has no name in any directory and vanishes when its last descriptor is
    // closed, so no return below has anything to clean up.
    const FileDescriptor memory(::memfd_create("nifti image", MFD_CLOEXEC));
    if (memory.get() < 0) {
        error = std::string("cannot hold the image in memory: ") + std::strerror(errno);
        return false;
    }
    // niftilib opens a name; this one is the memory file itself.
    const std::string name = "/proc/self/fd/" + std::to_string(memory.get());
    // nifti_image_free later releases both names with free(), so the old ones are freed here and
    // the new ones must come from strdup, each its own copy. The new name also has no .gz ending,
    // so niftilib writes plain bytes and compression is left to gzipped.
    std::free(nim->fname);
    std::free(nim->iname);
    nim->fname = ::strdup(name.c_str());
    nim->iname = ::strdup(name.c_str());
    {
        const NiftilibSilence silence;
        nifti_image_write(nim);
    }
    // niftilib opened the file anew by name, so this descriptor has its own offset. Seeking to the
    // end yields the size, and pread below starts at 0 whatever the offset is. A failed seek (-1)
    // becomes 0 before the resize.
    const off_t size = ::lseek(memory.get(), 0, SEEK_END);
    bytes.resize(std::size_t(std::max<off_t>(size, 0)));
    if (size <= 0 || ::pread(memory.get(), &bytes[0], bytes.size(), 0) != ssize_t(bytes.size())) {
        error = "niftilib could not write the image";
        return false;
    }
    return true;
}

// bytes compressed as gzip does, in steps that zlib's 32-bit counts take.
bool gzipped(const std::string &bytes, std::string &out, std::string &error)
{
    z_stream stream{};
    // 15 is the largest window; adding 16 asks zlib for a gzip header and trailer instead of its
    // own format.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        error = "zlib could not start compressing";
        return false;
    }
    // avail_in is a 32-bit count, so larger images go in by pieces of 1 GiB: 2.5 GiB takes three
    // rounds, of 1, 1 and 0.5 GiB.
    constexpr std::size_t kStep = std::size_t(1) << 30;
    out.clear();
    int status = Z_OK;
    for (std::size_t in = 0; status != Z_STREAM_END && status != Z_STREAM_ERROR;) {
        const std::size_t take = std::min(kStep, bytes.size() - in);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data() + in));
        stream.avail_in = uInt(take);
        in += take;
        // Z_FINISH may be given only with the last piece, since it ends the stream.
        const int flush = in == bytes.size() ? Z_FINISH : Z_NO_FLUSH;
        // An output buffer filled to the last byte means that deflate may hold more, so it is
        // called again until it leaves room. Only then has it taken the whole input piece, and
        // next_in may move on.
        do {
            const std::size_t used = out.size();
            out.resize(used + (std::size_t(1) << 20));
            stream.next_out = reinterpret_cast<Bytef *>(&out[used]);
            stream.avail_out = uInt(out.size() - used);
            status = deflate(&stream, flush);
            // Cuts off the part of the 1 MiB that deflate did not fill, so that out ends at the
            // last compressed byte and the next round appends there.
            out.resize(out.size() - stream.avail_out);
        } while (stream.avail_out == 0 && status != Z_STREAM_ERROR);
        if (flush == Z_FINISH && status != Z_STREAM_END)
            status = Z_STREAM_ERROR;
    }
    // Releases zlib's state on success and failure alike, which is why the loop records an error
    // in status instead of returning.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        error = "zlib could not compress the image";
        return false;
    }
    return true;
}

// Sets the display range from the finite voxels, names the file, writes and
// frees the image.
bool finish(nifti_image *nim, int directory, const std::string &name, const std::string &path,
            const std::string &description, int niftiVersion, std::string &error)
{
    // The voxels must be complete before finish is called, as the display range is taken from them
    // here.
    const float *voxels = static_cast<const float *>(nim->data);
    bool any = false;
    for (std::size_t n = 0; n < std::size_t(nim->nvox); ++n) {
        // A NaN outside a mask would spoil the minimum and maximum. If no voxel is finite, cal_min
        // and cal_max stay as the new image had them.
        if (!std::isfinite(voxels[n]))
            continue;
        nim->cal_min = any ? std::min(nim->cal_min, double(voxels[n])) : voxels[n];
        nim->cal_max = any ? std::max(nim->cal_max, double(voxels[n])) : voxels[n];
        any = true;
    }
    // At most 79 characters are copied; the last byte of the zeroed field stays as the terminator.
    std::strncpy(nim->descrip, description.c_str(), sizeof nim->descrip - 1);
    const bool compressed = endsWith(name, ".nii.gz");
    int named = -1;
    {
        // (The name sets the file type: one .nii file with its header.)
        const NiftilibSilence silence;
        // Any other ending leaves named at -1, and nothing is written. The name is not checked
        // against existing files, because replacing one is allowed.
        named = compressed || endsWith(name, ".nii") ? nifti_set_filenames(nim, name.c_str(), 0, 1) : -1;
    }
    // This has to follow nifti_set_filenames, which sets nifti_type itself and would undo the
    // choice of version. imageBytes branches on this value.
    nim->nifti_type = niftiVersion == 2 ? NIFTI_FTYPE_NIFTI2_1 : NIFTI_FTYPE_NIFTI1_1;
    std::string bytes, packed;
    const bool made = named == 0 && imageBytes(nim, bytes, error) && (!compressed || gzipped(bytes, packed, error));
    // The image is freed before any result is looked at, so every return below is free of leaks.
    // Callers must not touch nim after finish.
    nifti_image_free(nim);
    if (named != 0) {
        error = path + " is not a NIfTI file name (.nii or .nii.gz)";
        return false;
    }
    if (!made) {
        error = "cannot write " + path + ": " + error;
        return false;
    }
    return replaceFileWhole(directory, name, path, compressed ? packed : bytes, error);
}

}  // namespace

bool writeNiftiMap(const MapGrid &map, int directory, const std::string &name, const std::string &path,
                   const std::string &description, std::string &error)
{
    if (map.rows <= 0 || map.columns <= 0) {
        error = "cannot write an empty map to " + path;
        return false;
    }
    nifti_image *nim = newImage(map.columns, map.rows, 1, path, error);
    if (!nim)
        return false;
    // The index runs fastest along the columns, matching nx = map.columns: with 4 columns, row 2,
    // column 1 lands at voxel 9. Values are narrowed from the map's type to float32.
    float *voxels = static_cast<float *>(nim->data);
    for (int r = 0; r < map.rows; ++r)
        for (int c = 0; c < map.columns; ++c)
            voxels[std::size_t(r) * map.columns + c] = float(map.at(r, c));

    nim->dx = nim->dy = nim->dz = 1.0f;
    nim->pixdim[1] = nim->pixdim[2] = nim->pixdim[3] = 1.0f;
    nim->xyz_units = NIFTI_UNITS_UNKNOWN;
    // A qform code above 0 tells readers to use the quaternion. With b, c and d at 0 it is no
    // rotation, and with zero offsets voxel (i, j, 0) lies at (i, j, 0).
    nim->qform_code = NIFTI_XFORM_SCANNER_ANAT;
    nim->quatern_b = nim->quatern_c = nim->quatern_d = 0.0f;
    nim->qoffset_x = nim->qoffset_y = nim->qoffset_z = 0.0f;
    nim->qfac = 1.0f;
    // The matrices are rebuilt from the same numbers as the quaternion fields, since niftilib does
    // not refresh them when a field is assigned.
    nim->qto_xyz = nifti_quatern_to_dmat44(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0);
    nim->qto_ijk = nifti_dmat44_inverse(nim->qto_xyz);
    nim->sform_code = NIFTI_XFORM_UNKNOWN;
    return finish(nim, directory, name, path, description, 1, error);
}

bool writeNiftiMap(const MapGrid &map, const std::string &path, const std::string &description, std::string &error)
{
    std::string name;
    // Splits path into an open parent directory and the file name in it; the descriptor stays open
    // until the write below has returned.
    const FileDescriptor dir(openParentDirectory(path, name));
    if (dir.get() < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return writeNiftiMap(map, dir.get(), name, path, description, error);
}

bool writeNiftiVolume(const std::vector<float> &voxels, const VolumeGeometry &grid, int directory,
                      const std::string &name, const std::string &path, const MapLabel &label, int niftiVersion,
                      std::string &error)
{
    // Checked before the copy below, which writes voxels.size() floats into a buffer sized by the
    // grid's dimensions.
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
    // At most 15 characters of the unit are kept, leaving the field's last byte as its terminator.
    std::strncpy(nim->intent_name, label.unit.c_str(), sizeof nim->intent_name - 1);
    return finish(nim, directory, name, path, label.description, niftiVersion, error);
}
