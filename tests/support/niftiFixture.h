// SPDX-License-Identifier: MPL-2.0
#pragma once
// Scans for the import tests: NIfTI images written field by field with
// niftilib (not through the code under test), and DICOM series synthesised
// with dcmtk's dump2dcm.

#include "support/programRun.h"
#include "support/testFiles.h"

#include <QDir>
#include <QProcess>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <nifti2_io.h>
#include <vector>
#include <zlib.h>

// A grid as a header states it.
struct TestGrid {
    int nx = 1, ny = 1, nz = 1;
    float dx = 1.f, dy = 1.f, dz = 1.f;
    int qformCode = 1;
    float qb = 0.f, qc = 0.f, qd = 0.f;
    float ox = 0.f, oy = 0.f, oz = 0.f;
    float qfac = 1.f;
    int sformCode = 0;
    float srow[3][4] = {};
};

// 4 x 3 x 5 voxels of 3 x 1.5 x 2 mm, rotated about all three axes, a left-
// handed voxel order (qfac -1, as dcm2niix writes), and an sform that differs
// from the qform by a small shear, so that the two cannot be mixed up.
inline TestGrid obliqueGrid()
{
    TestGrid g;
    g.nx = 4;
    g.ny = 3;
    g.nz = 5;
    g.dx = 3.f;
    g.dy = 1.5f;
    g.dz = 2.f;
    g.qformCode = NIFTI_XFORM_SCANNER_ANAT;
    g.qb = 0.1f;
    g.qc = -0.2f;
    g.qd = 0.3f;
    g.ox = 10.5f;
    g.oy = -20.25f;
    g.oz = 30.f;
    g.qfac = -1.f;
    g.sformCode = NIFTI_XFORM_ALIGNED_ANAT;
    const mat44 q = nifti_quatern_to_mat44(g.qb, g.qc, g.qd, g.ox, g.oy, g.oz, g.dx, g.dy, g.dz, g.qfac);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            g.srow[r][c] = q.m[r][c] + (r == 0 && c == 1 ? 0.25f : 0.f);
    return g;
}

// Writes a NIfTI-1 (or NIfTI-2) image of nt volumes with the stored values (voxel order,
// volume after volume) in datatype, and the scaling slope and intercept.
inline bool writeTestNifti(const QString &path, const TestGrid &g, int nt, int datatype,
                           const std::vector<double> &stored, float slope = 0.f, float inter = 0.f,
                           int niftiVersion = 1)
{
    const int64_t dims[8] = {nt > 1 ? 4 : 3, g.nx, g.ny, g.nz, nt, 1, 1, 1};
    nifti_image *nim = nifti_make_new_nim(dims, datatype, 1);
    if (!nim || std::size_t(nim->nvox) != stored.size())
        return false;
    for (std::size_t n = 0; n < stored.size(); ++n) {
        void *d = nim->data;
        switch (datatype) {
        case NIFTI_TYPE_UINT8: static_cast<std::uint8_t *>(d)[n] = std::uint8_t(stored[n]); break;
        case NIFTI_TYPE_INT16: static_cast<std::int16_t *>(d)[n] = std::int16_t(stored[n]); break;
        case NIFTI_TYPE_UINT16: static_cast<std::uint16_t *>(d)[n] = std::uint16_t(stored[n]); break;
        case NIFTI_TYPE_INT32: static_cast<std::int32_t *>(d)[n] = std::int32_t(stored[n]); break;
        case NIFTI_TYPE_FLOAT32: static_cast<float *>(d)[n] = float(stored[n]); break;
        case NIFTI_TYPE_FLOAT64: static_cast<double *>(d)[n] = stored[n]; break;
        default: nifti_image_free(nim); return false;
        }
    }
    nim->dx = nim->pixdim[1] = g.dx;
    nim->dy = nim->pixdim[2] = g.dy;
    nim->dz = nim->pixdim[3] = g.dz;
    nim->xyz_units = NIFTI_UNITS_MM;
    nim->qform_code = g.qformCode;
    nim->quatern_b = g.qb;
    nim->quatern_c = g.qc;
    nim->quatern_d = g.qd;
    nim->qoffset_x = g.ox;
    nim->qoffset_y = g.oy;
    nim->qoffset_z = g.oz;
    nim->qfac = g.qfac;
    nim->sform_code = g.sformCode;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            nim->sto_xyz.m[r][c] = g.srow[r][c];
    nim->sto_xyz.m[3][3] = 1.f;
    nim->scl_slope = slope;
    nim->scl_inter = inter;
    const QByteArray name = QFile::encodeName(path);
    bool ok = nifti_set_filenames(nim, name.constData(), 0, 1) == 0;
    if (ok && niftiVersion == 2) {
        // niftilib 3.0 writes NIfTI-2 only as two files: the one file by hand,
        // its header from niftilib, no extension, then the voxels.
        nifti_2_header header;
        ok = nifti_convert_nim2n2hdr(nim, &header) == 0;
        std::memcpy(header.magic, "n+2\0\r\n\032\n", 8);
        header.vox_offset = int64_t(sizeof header) + 4;
        const char none[4] = {0, 0, 0, 0};
        gzFile file = gzopen(name.constData(), "wb");
        ok = ok && file && gzwrite(file, &header, unsigned(sizeof header)) == int(sizeof header) &&
             gzwrite(file, none, 4) == 4 &&
             gzwrite(file, nim->data, unsigned(nim->nvox * nim->nbyper)) == int(nim->nvox * nim->nbyper);
        if (file)
            gzclose(file);
    } else if (ok) {
        nifti_image_write(nim);
    }
    nifti_image_free(nim);
    return ok && QFile::exists(path);
}

// The world coordinates (mm) of voxel (i, j, k) by a header's matrix.
inline void worldOf(const nifti_dmat44 &m, int i, int j, int k, double xyz[3])
{
    for (int r = 0; r < 3; ++r)
        xyz[r] = double(m.m[r][0]) * i + double(m.m[r][1]) * j + double(m.m[r][2]) * k + double(m.m[r][3]);
}

inline bool runTool(const QString &program, const QStringList &arguments)
{
    return runProgram(program, arguments, 60000).status() == 0;
}

// pydicom's test files: MR images a Toshiba scanner wrote, in several encodings.
const QString kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files";

// Eleven copies of one of pydicom's MR_small files as eleven series (numbers
// 1 to 11, flip angles 5 to 55), made with dcmtk's dcmodify.
inline bool writeMrSmallSeries(const QString &dir, const QString &source = "MR_small.dcm")
{
    QDir().mkpath(dir);
    for (int n = 1; n <= 11; ++n) {
        const QString file = QString("%1/image%2.dcm").arg(dir).arg(n);
        if (!QFile::copy(kPydicomFiles + "/" + source, file))
            return false;
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        if (!runTool("dcmodify", {"-nb", "-i", QString("(0020,0011)=%1").arg(n), "-i",
                                  QString("(0018,1314)=%1").arg(5 * n), "-i",
                                  QString("(0020,000e)=1.2.826.0.1.3680043.2.1125.7.%1").arg(n), "-i",
                                  QString("(0008,0018)=1.2.826.0.1.3680043.2.1125.8.%1").arg(n), file}))
            return false;
    }
    return true;
}


// The stored value of pixel (row r, column c) of slice k in series s of the
// synthetic DICOM series (rows and columns up to 8): distinct within a series.
inline int dicomStored(int s, int k, int r, int c) { return 1000 + 300 * s + 64 * k + 8 * r + c; }

// Eleven MR series (one per sample, series numbers 1 to 11, flip angles 5 to
// 55 degrees, TR 5 to 15 ms) of nz slices of rows x columns pixels, 2 x 1.5 mm
// pixels 3 mm apart on an oblique plane, uint16 with a rescale slope of 0.5,
// written by dump2dcm into dir.
inline bool writeDicomSeries(const QString &dir, int rows, int columns, int nz)
{
    const double pi = std::acos(-1.0);
    const double a = 20.0 * pi / 180.0, tilt = 0.3;
    const double row[3] = {std::cos(a), std::sin(a), 0.0};
    const double col[3] = {-std::sin(a) * std::cos(tilt), std::cos(a) * std::cos(tilt), std::sin(tilt)};
    const double normal[3] = {row[1] * col[2] - row[2] * col[1], row[2] * col[0] - row[0] * col[2],
                              row[0] * col[1] - row[1] * col[0]};
    QDir().mkpath(dir);
    for (int s = 0; s < 11; ++s)
        for (int k = 0; k < nz; ++k) {
            QByteArray pixels;
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c) {
                    const int v = dicomStored(s, k, r, c);
                    pixels += char(v & 0xff);
                    pixels += char(v >> 8);
                }
            const QString stem = QString("%1/s%2_k%3").arg(dir).arg(s).arg(k);
            if (!writeFile(stem + ".raw", pixels))
                return false;
            const QString uid = "1.2.826.0.1.3680043.2.1125.9";
            const QString dump =
                QString("(0008,0016) UI =MRImageStorage\n"
                        "(0008,0018) UI [%1.4.%2.%3]\n"
                        "(0008,0060) CS [MR]\n"
                        "(0008,0070) LO [Test]\n"
                        "(0010,0010) PN [Phantom]\n"
                        "(0018,0050) DS [3]\n"
                        "(0018,0080) DS [%4]\n"
                        "(0018,0081) DS [2.5]\n"
                        "(0018,1314) DS [%5]\n"
                        "(0020,000d) UI [%1.1]\n"
                        "(0020,000e) UI [%1.2.%2]\n"
                        "(0020,0011) IS [%6]\n"
                        "(0020,0013) IS [%7]\n"
                        "(0020,0032) DS [%8\\%9\\%10]\n"
                        "(0020,0037) DS [%11\\%12\\%13\\%14\\%15\\%16]\n"
                        "(0020,0052) UI [%1.3]\n"
                        "(0028,0002) US 1\n"
                        "(0028,0004) CS [MONOCHROME2]\n"
                        "(0028,0010) US %17\n"
                        "(0028,0011) US %18\n"
                        "(0028,0030) DS [2\\1.5]\n"
                        "(0028,0100) US 16\n(0028,0101) US 16\n(0028,0102) US 15\n(0028,0103) US 0\n"
                        "(0028,1052) DS [0]\n(0028,1053) DS [0.5]\n"
                        "(7fe0,0010) OW =%19.raw\n")
                    .arg(uid).arg(s).arg(k).arg(5 + s).arg(5 * (s + 1)).arg(s + 1).arg(k + 1)
                    .arg(10 + 3.0 * k * normal[0], 0, 'f', 6).arg(-20 + 3.0 * k * normal[1], 0, 'f', 6)
                    .arg(5 + 3.0 * k * normal[2], 0, 'f', 6)
                    .arg(row[0], 0, 'f', 6).arg(row[1], 0, 'f', 6).arg(row[2], 0, 'f', 6)
                    .arg(col[0], 0, 'f', 6).arg(col[1], 0, 'f', 6).arg(col[2], 0, 'f', 6)
                    .arg(rows).arg(columns).arg(stem);
            if (!writeFile(stem + ".txt", dump.toUtf8()) ||
                !runTool("dump2dcm", {"-q", stem + ".txt", stem + ".dcm"}))
                return false;
            QFile::remove(stem + ".txt");
            QFile::remove(stem + ".raw");
        }
    return true;
}

// One volume of a DICOM acquisition written by writeMrVolumes.
struct MrVolume {
    int series = 5;
    double echoTime = 2.0;     // ms
    double flipAngle = 10.0;   // degrees
    bool timed = true;         // with an acquisition date and time (one second apart)
};

// Volumes of pydicom's MR_small.dcm as DICOM files, written with pydicom:
// volume v (in acquisition order) has its series, echo time, flip angle,
// instance number v + 1, acquisition time 12:00:00.5 + v s and every pixel
// raised by 100 v, so that the samples tell which volume each came from.
// The files are named in acquisition order, or in reverse.
inline bool writeMrVolumes(const QString &dir, const std::vector<MrVolume> &volumes, bool namesReversed = false)
{
    QString spec;
    for (const MrVolume &v : volumes)
        spec += QString("%1 %2 %3 %4\n").arg(v.series).arg(v.echoTime).arg(v.flipAngle).arg(v.timed ? 1 : 0);
    const QString script = R"(
import array, copy, os, sys
import pydicom
from pydicom.uid import generate_uid
source = pydicom.dcmread(sys.argv[1])
out, reverse = sys.argv[2], sys.argv[3] == '1'
volumes = [line.split() for line in sys.stdin.read().splitlines() if line.strip()]
os.makedirs(out, exist_ok=True)
uids = {}
study = generate_uid()
for v, (series, te, flip, timed) in enumerate(volumes):
    d = copy.deepcopy(source)
    d.StudyInstanceUID = study
    d.SeriesInstanceUID = uids.setdefault(series, generate_uid())
    d.SOPInstanceUID = generate_uid()
    d.file_meta.MediaStorageSOPInstanceUID = d.SOPInstanceUID
    d.SeriesNumber = int(series)
    d.SeriesDescription = d.ProtocolName = 'hybrid'
    d.InstanceNumber = v + 1
    d.AcquisitionNumber = 1
    d.EchoNumbers = 1
    d.EchoTime = float(te)
    d.RepetitionTime = 5
    d.FlipAngle = float(flip)
    if timed == '1':
        d.StudyDate = d.SeriesDate = d.AcquisitionDate = d.ContentDate = '20240105'
        d.AcquisitionTime = d.ContentTime = '1200%02d.500000' % v
    else:
        for key in ('AcquisitionTime', 'ContentTime', 'AcquisitionDate', 'ContentDate'):
            if key in d:
                delattr(d, key)
    pixels = array.array('h', d.PixelData)
    for n in range(len(pixels)):
        pixels[n] += 100 * v
    d.PixelData = pixels.tobytes()
    d.save_as(os.path.join(out, 'IM%04d' % (len(volumes) - 1 - v if reverse else v)))
)";
    QProcess python;
    startProgram(python, "/usr/bin/python3",
                 {"-c", script, kPydicomFiles + "/MR_small.dcm", dir, namesReversed ? "1" : "0"});
    python.write(spec.toUtf8());
    python.closeWriteChannel();
    return finishProgram(python, 60000).status() == 0;
}
