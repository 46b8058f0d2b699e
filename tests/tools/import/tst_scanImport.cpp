// SPDX-License-Identifier: MPL-2.0
// relaxogram-import run as a user runs it: on NIfTI images written by
// niftilib, on DICOM series from pydicom's test files and from dcmtk, and
// through relaxogram and relaxogram-export back to maps on the scan's grid.

#include "read/numberFileReader.h"
#include "support/consoleFixture.h"
#include "support/niftiFixture.h"

#include <nifti2_io.h>
#include <zlib.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace {

struct NiftiDeleter {
    void operator()(nifti_image *image) const { nifti_image_free(image); }
};
using NiftiPtr = std::unique_ptr<nifti_image, NiftiDeleter>;

NiftiPtr readNifti(const QString &path) { return NiftiPtr(nifti_image_read(QFile::encodeName(path).constData(), 1)); }

// The float32 voxels of a .nii.gz file as stored: niftilib turns NaN into 0
// when it reads, so the voxels outside a mask are read past it.
std::vector<float> storedFloats(const QString &path, std::size_t count)
{
    gzFile file = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return {};
    char header[352];
    std::vector<float> voxels(count);
    float offset = 0.f;
    const bool ok = gzread(file, header, sizeof header) == int(sizeof header) &&
                    (std::memcpy(&offset, header + 108, 4), offset >= 352.f) &&
                    gzseek(file, long(offset), SEEK_SET) == long(offset) &&
                    gzread(file, voxels.data(), unsigned(count * 4)) == int(count * 4);
    gzclose(file);
    return ok ? voxels : std::vector<float>();
}

Outcome importScan(const QStringList &arguments,
                   const QProcessEnvironment &environment = programEnvironment())
{
    return runProgram(IMPORT_BINARY, arguments, 120000, environment);
}

QJsonObject readJson(const QString &path) { return QJsonDocument::fromJson(readFile(path)).object(); }

std::vector<double> readNumbers(const QString &path)
{
    NumberSequence numbers;
    readNumberFile(path.toStdString(), numbers);
    return {numbers.begin(), numbers.end()};
}

// Samples of voxel n, sample s of the oblique test volume: distinct for every voxel.
double obliqueSample(std::size_t n, int s) { return 100.0 + double(n) + 0.5 * s; }

std::vector<double> obliqueStack(const TestGrid &g)
{
    const std::size_t voxels = std::size_t(g.nx) * g.ny * g.nz;
    std::vector<double> values(voxels * 11);
    for (int s = 0; s < 11; ++s)
        for (std::size_t n = 0; n < voxels; ++n)
            values[s * voxels + n] = obliqueSample(n, s);
    return values;
}

// The files a directory holds, hidden ones included.
QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

void compareHeaderGeometry(const nifti_image &got, const nifti_image &want)
{
    QCOMPARE(got.nx, want.nx);
    QCOMPARE(got.ny, want.ny);
    QCOMPARE(got.nz, want.nz);
    QCOMPARE(got.dx, want.dx);
    QCOMPARE(got.dy, want.dy);
    QCOMPARE(got.dz, want.dz);
    QCOMPARE(got.xyz_units, want.xyz_units);
    QCOMPARE(got.qform_code, want.qform_code);
    QCOMPARE(got.quatern_b, want.quatern_b);
    QCOMPARE(got.quatern_c, want.quatern_c);
    QCOMPARE(got.quatern_d, want.quatern_d);
    QCOMPARE(got.qoffset_x, want.qoffset_x);
    QCOMPARE(got.qoffset_y, want.qoffset_y);
    QCOMPARE(got.qoffset_z, want.qoffset_z);
    QCOMPARE(got.qfac, want.qfac);
    QCOMPARE(got.sform_code, want.sform_code);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            QCOMPARE(got.sto_xyz.m[r][c], want.sto_xyz.m[r][c]);
}

// The pixel data of an uncompressed, explicit little-endian DICOM file: the
// value of (7fe0,0010) OW.
QByteArray dicomPixelData(const QByteArray &file)
{
    const QByteArray tag("\xe0\x7f\x10\x00OW\x00\x00", 8);
    const int at = file.lastIndexOf(tag);
    if (at < 0 || at + 12 > file.size())
        return {};
    const quint32 length = quint32(quint8(file[at + 8])) | quint32(quint8(file[at + 9])) << 8 |
                           quint32(quint8(file[at + 10])) << 16 | quint32(quint8(file[at + 11])) << 24;
    return file.mid(at + 12, int(length));
}

}  // namespace

class TestScanImport : public QObject {
    Q_OBJECT

private slots:
    void roundTripOnAnObliqueAnisotropicGrid();
    void threeCommandsFromDicomToMapsOnTheScansGrid();
    void realMrImagesFromPydicom();
    void everyEncodingOfTheMrImageGivesTheSameSamples_data();
    void everyEncodingOfTheMrImageGivesTheSameSamples();
    void elevenImagesEqualOneFourDimensionalImage();
    void dataTypesWithScaling_data();
    void dataTypesWithScaling();
    void automaticMaskAndScale();
    void automaticMaskKeepsDarkTissueBesideBrightFluid_data();
    void automaticMaskKeepsDarkTissueBesideBrightFluid();
    void automaticScaleFindsTheFitBeyondThePercentiles();
    void sampleOrderFromTheScan_data();
    void sampleOrderFromTheScan();
    void dcm2niixMissingIsAClearError();
    void badInputsEndClearlyWithNothingWritten_data();
    void badInputsEndClearlyWithNothingWritten();
};

// Import, match, export: every exported voxel holds the value that a
// dictionary gave its samples, at the voxel's own world coordinates, and the
// maps' headers are the input's.
void TestScanImport::roundTripOnAnObliqueAnisotropicGrid()
{
    QTemporaryDir tmp;
    const TestGrid g = obliqueGrid();
    const std::size_t voxels = std::size_t(g.nx) * g.ny * g.nz;
    const QString scan = tmp.filePath("scan.nii.gz");
    QVERIFY(writeTestNifti(scan, g, 11, NIFTI_TYPE_FLOAT32, obliqueStack(g)));
    std::vector<double> maskValues(voxels);
    for (std::size_t n = 0; n < voxels; ++n)
        maskValues[n] = n % 7 == 3 ? 0.0 : 1.0;
    QVERIFY(writeTestNifti(tmp.filePath("mask.nii"), g, 1, NIFTI_TYPE_UINT8, maskValues));

    // One entry per voxel: its samples on the dictionary's scale (half the
    // scanner's), T1, T2 and rozptyl the voxel centre's x, y and z (offset by
    // 1000, on the 0.1 grid that survives the maps' six digits), M0 half the
    // voxel's level.
    const NiftiPtr input = readNifti(scan);
    QVERIFY(input);
    auto expected = [&](int i, int j, int k, int axis) {
        double xyz[3];
        worldOf(input->sto_xyz, i, j, k, xyz);
        return std::round((1000.0 + xyz[axis]) * 10.0) / 10.0;
    };
    QByteArray dictionary;
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx; ++i) {
                const std::size_t n = i + std::size_t(g.nx) * (j + std::size_t(g.ny) * k);
                for (int s = 0; s < 11; ++s)
                    dictionary += QByteArray::number(obliqueSample(n, s) * 0.5, 'g', 17) + ' ';
                for (double v : {expected(i, j, k, 0), expected(i, j, k, 1), expected(i, j, k, 2), 7.0,
                                 (100.0 + double(n)) * 0.5})
                    dictionary += QByteArray::number(v, 'g', 17) + ' ';
                dictionary += '\n';
            }
    QVERIFY(writeFile(tmp.filePath("Database.txt"), dictionary));

    const QString data = tmp.filePath("data");
    const auto imported = importScan({scan, "--mask", tmp.filePath("mask.nii"), "--scale", "0.5", "--dictionary",
                                      tmp.filePath("Database.txt"), "--output", data});
    QVERIFY2(imported.exitCode == 0, imported.err.constData());
    QVERIFY(imported.out.contains("4 x 3 x 5 pixels (51 inside the mask), maps of 4 columns and 15 rows"));
    const auto matched = runConsole(data);
    QCOMPARE(matched.exitCode, 0);
    const auto exported = runProgram(EXPORT_BINARY, {data});
    QVERIFY2(exported.exitCode == 0, exported.err.constData());

    const char *names[] = {"T1map", "T2map", "rozptyl"};
    for (int axis = 0; axis < 3; ++axis) {
        const NiftiPtr map = readNifti(data + "/export/" + names[axis] + ".nii.gz");
        QVERIFY(map);
        compareHeaderGeometry(*map, *input);
        QCOMPARE(map->datatype, int(NIFTI_TYPE_FLOAT32));
        QCOMPARE(map->intent_code, int(NIFTI_INTENT_ESTIMATE));
        QCOMPARE(QString(map->intent_name), axis < 2 ? QString("ms") : QString("Hz"));
        const std::vector<float> v = storedFloats(data + "/export/" + names[axis] + ".nii.gz", voxels);
        QCOMPARE(v.size(), voxels);
        for (int k = 0; k < g.nz; ++k)
            for (int j = 0; j < g.ny; ++j)
                for (int i = 0; i < g.nx; ++i) {
                    const std::size_t n = i + std::size_t(g.nx) * (j + std::size_t(g.ny) * k);
                    if (n % 7 == 3) {
                        QVERIFY2(std::isnan(v[n]), qPrintable(QString("voxel %1 outside the mask").arg(n)));
                        continue;
                    }
                    // The world coordinates by the exported header itself.
                    double xyz[3];
                    worldOf(map->sto_xyz, i, j, k, xyz);
                    QCOMPARE(v[n], float(std::round((1000.0 + xyz[axis]) * 10.0) / 10.0));
                }
    }
    // M0 is back in the scan's units: the dictionary's M0 over the scale.
    const std::vector<float> m0 = storedFloats(data + "/export/M0mapa.nii.gz", voxels);
    QCOMPARE(m0.size(), voxels);
    for (std::size_t n = 0; n < voxels; ++n)
        QCOMPARE(std::isnan(m0[n]) ? -1.f : m0[n], n % 7 == 3 ? -1.f : float(100.0 + double(n)));
    const QJsonObject sidecar = readJson(data + "/export/M0mapa.json");
    QCOMPARE(sidecar.value("Quantity").toString(), QString("M0"));
    QCOMPARE(sidecar.value("IntensityScale").toDouble(), 0.5);
    QCOMPARE(readJson(data + "/export/T2map.json").value("Units").toString(), QString("ms"));
    QCOMPARE(readJson(data + "/export/OffresonanceMapa.json").value("Units").toString(), QString("Hz"));
    // Five slices: an overview for each.
    for (int k = 0; k < g.nz; ++k)
        QVERIFY(!QImage(data + QString("/export/overview_slice%1.png").arg(k, 3, 10, QChar('0'))).isNull());

    // The dictionary was linked, not copied.
    struct stat linked {};
    QCOMPARE(::stat(QFile::encodeName(data + "/Database.txt").constData(), &linked), 0);
    QCOMPARE(int(linked.st_nlink), 2);
    QCOMPARE(readFile(data + "/Database.txt"), dictionary);
}

// The three commands of the README on a DICOM directory: eleven oblique
// series of three slices synthesised with dcmtk. Each pixel's entry carries
// the pixel centre's RAS coordinates computed from the DICOM tags, so the maps
// must hold, at every voxel, that voxel's own position.
void TestScanImport::threeCommandsFromDicomToMapsOnTheScansGrid()
{
    QTemporaryDir tmp;
    const int rows = 6, columns = 8, nz = 3;
    const QString dicom = tmp.filePath("dicom");
    QVERIFY(writeDicomSeries(dicom, rows, columns, nz));

    // The DICOM geometry of writeDicomSeries, in patient (LPS) coordinates.
    const double pi = std::acos(-1.0);
    const double a = 20.0 * pi / 180.0, tilt = 0.3;
    const double rowDir[3] = {std::cos(a), std::sin(a), 0.0};
    const double colDir[3] = {-std::sin(a) * std::cos(tilt), std::cos(a) * std::cos(tilt), std::sin(tilt)};
    const double normal[3] = {rowDir[1] * colDir[2] - rowDir[2] * colDir[1],
                              rowDir[2] * colDir[0] - rowDir[0] * colDir[2],
                              rowDir[0] * colDir[1] - rowDir[1] * colDir[0]};
    auto ras = [&](int k, int r, int c, int axis) {
        // Column spacing 1.5 mm along a row, row spacing 2 mm down the columns.
        const double origin[3] = {10.0, -20.0, 5.0};
        const double lps = origin[axis] + 3.0 * k * normal[axis] + c * 1.5 * rowDir[axis] + r * 2.0 * colDir[axis];
        return axis < 2 ? -lps : lps;
    };
    QByteArray dictionary;
    for (int k = 0; k < nz; ++k)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                for (int s = 0; s < 11; ++s)
                    dictionary += QByteArray::number(dicomStored(s, k, r, c) * 0.5) + ' ';
                dictionary += QByteArray::number(1000.0 + ras(k, r, c, 0), 'g', 17) + ' ' +
                              QByteArray::number(1000.0 + ras(k, r, c, 1), 'g', 17) + ' ' +
                              QByteArray::number(1000.0 + ras(k, r, c, 2), 'g', 17) + " 0 1\n";
            }
    QVERIFY(writeFile(tmp.filePath("Database.txt"), dictionary));

    const QString data = tmp.filePath("scan");
    const auto imported = importScan({dicom, "--dictionary", tmp.filePath("Database.txt"), "--output", data});
    QVERIFY2(imported.exitCode == 0, imported.err.constData());
    // The dictionary holds the scan's own curves: the automatic scale is 1.
    QCOMPARE(readJson(data + "/geometry.json").value("intensityScale").toDouble(), 1.0);
    QCOMPARE(runConsole(data).exitCode, 0);
    const auto exported = runProgram(EXPORT_BINARY, {data});
    QVERIFY2(exported.exitCode == 0, exported.err.constData());

    // The maps' headers are those of dcm2niix's own conversion of one series.
    QVERIFY(runTool("dcm2niix", {"-z", "n", "-f", "%s", "-o", tmp.path(), dicom}));
    const NiftiPtr reference = readNifti(tmp.filePath("1.nii"));
    QVERIFY(reference);
    const char *names[] = {"T1map", "T2map", "rozptyl"};
    for (int axis = 0; axis < 3; ++axis) {
        const NiftiPtr map = readNifti(data + "/export/" + names[axis] + ".nii.gz");
        QVERIFY(map);
        compareHeaderGeometry(*map, *reference);
        QCOMPARE(map->nz, nz);
        const float *v = static_cast<const float *>(map->data);
        for (int k = 0; k < map->nz; ++k)
            for (int j = 0; j < map->ny; ++j)
                for (int i = 0; i < map->nx; ++i) {
                    double xyz[3];
                    worldOf(map->sform_code > 0 ? map->sto_xyz : map->qto_xyz, i, j, k, xyz);
                    const float got = v[i + map->nx * (j + map->ny * k)];
                    QVERIFY2(std::fabs(got - (1000.0 + xyz[axis])) < 0.02,
                             qPrintable(QString("%1 at voxel (%2, %3, %4) is %5, the voxel lies at %6")
                                            .arg(names[axis]).arg(i).arg(j).arg(k).arg(got).arg(xyz[axis])));
                }
    }
    // The sidecars' protocol, in the order of the series numbers.
    const QJsonArray samples = readJson(data + "/geometry.json").value("samples").toArray();
    QCOMPARE(samples.size(), 11);
    for (int s = 0; s < 11; ++s) {
        QCOMPARE(samples[s].toObject().value("FlipAngle").toDouble(), 5.0 * (s + 1));
        QCOMPARE(samples[s].toObject().value("RepetitionTime").toDouble(), 0.001 * (5 + s));
    }
}

// pydicom's MR_small.dcm (64 x 64, written by a Toshiba scanner) as eleven
// series: the samples are the file's pixels, row for row as a viewer shows
// them, the series in order of their numbers (not of dcm2niix's file names),
// and a sequence file that disagrees on one flip angle is warned about.
void TestScanImport::realMrImagesFromPydicom()
{
    QTemporaryDir tmp;
    const QString dicom = tmp.filePath("dicom");
    QVERIFY(writeMrSmallSeries(dicom));
    QJsonArray sequenceSamples;
    for (int n = 1; n <= 11; ++n)
        sequenceSamples.append(QJsonObject{{"kind", "spgr"},
                                           {"FlipAngle", n == 3 ? 99.0 : 5.0 * n},
                                           {"RepetitionTime", 4.0},
                                           {"EchoTime", 0.24}});
    QVERIFY(writeFile(tmp.filePath("sequence.json"),
                      QJsonDocument(QJsonObject{{"samples", sequenceSamples}}).toJson()));

    const QString data = tmp.filePath("data");
    const auto imported = importScan({dicom, "--sequence", tmp.filePath("sequence.json"), "-o", data});
    QVERIFY2(imported.exitCode == 0, imported.err.constData());
    const QList<QByteArray> warnings = imported.err.trimmed().split('\n');
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains("warning: sample 3: FlipAngle is 15 degrees in the scan (series 3 of " +
                                  dicom.toUtf8() + " (dcm2niix image 3_.nii))") &&
                 warnings[0].contains("but 99 degrees in " + tmp.filePath("sequence.json").toUtf8()),
             warnings[0].constData());

    const QJsonObject geometry = readJson(data + "/geometry.json");
    QCOMPARE(geometry.value("dimensions").toArray(), (QJsonArray{64, 64, 1}));
    QCOMPARE(geometry.value("voxelSize").toArray()[0].toDouble(), double(0.3125f));
    QCOMPARE(geometry.value("voxelSize").toArray()[2].toDouble(), double(0.8f));

    QFile original(kPydicomFiles + "/MR_small.dcm");
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray pixels = dicomPixelData(original.readAll());
    QCOMPARE(pixels.size(), 64 * 64 * 2);
    const std::vector<double> records = readNumbers(data + "/DicomData.txt");
    QCOMPARE(records.size(), std::size_t(64 * 64 * 13));
    for (int j = 0; j < 64; ++j)
        for (int i = 0; i < 64; ++i) {
            const double *record = records.data() + 13 * (i + 64 * j);
            // NIfTI's j runs up the image, DICOM's rows down it.
            const int at = 2 * (i + 64 * (63 - j));
            const double stored = double(qint16(quint16(quint8(pixels[at])) | quint16(quint8(pixels[at + 1])) << 8));
            for (int s = 0; s < 11; ++s)
                QCOMPARE(record[s], stored);
            QCOMPARE(record[11], double(j));
            QCOMPARE(record[12], double(i));
        }
}

void TestScanImport::everyEncodingOfTheMrImageGivesTheSameSamples_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");  // empty: the samples of MR_small.dcm
    QTest::newRow("implicit VR") << "MR_small_implicit.dcm" << QString();
    QTest::newRow("big endian") << "MR_small_bigendian.dcm" << QString();
    QTest::newRow("big endian, explicit") << "MR_small_expb.dcm" << QString();
    QTest::newRow("RLE") << "MR_small_RLE.dcm" << QString();
    QTest::newRow("JPEG 2000 lossless") << "MR_small_jp2klossless.dcm" << QString();
    QTest::newRow("padded") << "MR_small_padded.dcm" << QString();
    // Debian's dcm2niix cannot decode JPEG-LS, and says how to decode it first.
    QTest::newRow("JPEG-LS") << "MR_small_jpeg_ls_lossless.dcm"
                             << "Unsupported transfer syntax '1.2.840.10008.1.2.4.80' (decode with 'dcmdjpls";
}

// pydicom's MR image in other transfer syntaxes: dcm2niix decodes them, and
// the data directory is that of the plain file.
void TestScanImport::everyEncodingOfTheMrImageGivesTheSameSamples()
{
    QFETCH(QString, file);
    QFETCH(QString, error);
    QTemporaryDir tmp;
    QVERIFY(writeMrSmallSeries(tmp.filePath("plain")));
    QVERIFY(writeMrSmallSeries(tmp.filePath("encoded"), file));
    QCOMPARE(importScan({tmp.filePath("plain"), "-o", tmp.filePath("a")}).exitCode, 0);
    const auto imported = importScan({tmp.filePath("encoded"), "-o", tmp.filePath("b")});
    if (!error.isEmpty()) {
        QCOMPARE(imported.exitCode, 1);
        QVERIFY2(imported.err.contains(error.toUtf8()), imported.err.constData());
        QVERIFY(!QFile::exists(tmp.filePath("b")));
        return;
    }
    QVERIFY2(imported.exitCode == 0, imported.err.constData());
    const QByteArray plain = readFile(tmp.filePath("a/DicomData.txt"));
    QCOMPARE(plain.count('\n'), 64 * 64);
    QCOMPARE(readFile(tmp.filePath("b/DicomData.txt")), plain);
}

// The same samples as one 4-D image or as eleven 3-D images make the same
// data directory.
void TestScanImport::elevenImagesEqualOneFourDimensionalImage()
{
    QTemporaryDir tmp;
    const TestGrid g = obliqueGrid();
    const std::vector<double> stack = obliqueStack(g);
    QVERIFY(writeTestNifti(tmp.filePath("all.nii"), g, 11, NIFTI_TYPE_FLOAT32, stack));
    QStringList eleven;
    const std::size_t voxels = stack.size() / 11;
    for (int s = 0; s < 11; ++s) {
        eleven << tmp.filePath(QString("sample%1.nii.gz").arg(s));
        QVERIFY(writeTestNifti(eleven.back(), g, 1, NIFTI_TYPE_FLOAT32,
                               std::vector<double>(stack.begin() + s * voxels, stack.begin() + (s + 1) * voxels)));
    }
    QCOMPARE(importScan({tmp.filePath("all.nii"), "-o", tmp.filePath("a")}).exitCode, 0);
    // (A trailing slash names the same directory.)
    QCOMPARE(importScan(QStringList(eleven) << "-o" << tmp.filePath("b") + "/").exitCode, 0);
    const QByteArray a = readFile(tmp.filePath("a/DicomData.txt"));
    QCOMPARE(a.count('\n'), int(voxels));
    QCOMPARE(readFile(tmp.filePath("b/DicomData.txt")), a);
    // Slice after slice: record n is voxel (i, j, k) in row k * ny + j, column i.
    const std::vector<double> records = readNumbers(tmp.filePath("a/DicomData.txt"));
    QCOMPARE(records.size(), voxels * 13);
    for (std::size_t n = 0; n < voxels; ++n) {
        const std::size_t i = n % g.nx, j = n / g.nx % g.ny, k = n / (g.nx * g.ny);
        QCOMPARE(records[13 * n + 11], double(k * g.ny + j));
        QCOMPARE(records[13 * n + 12], double(i));
        QCOMPARE(records[13 * n + 10], obliqueSample(n, 10));
    }
}

void TestScanImport::dataTypesWithScaling_data()
{
    QTest::addColumn<int>("datatype");
    QTest::addColumn<QVector<double>>("stored");
    QTest::addColumn<float>("slope");
    QTest::addColumn<float>("inter");
    QTest::newRow("int16, scaled") << int(NIFTI_TYPE_INT16) << QVector<double>{-32768, -1, 0, 7, 32767} << 0.25f
                                   << -10.f;
    QTest::newRow("uint16 above 32767") << int(NIFTI_TYPE_UINT16) << QVector<double>{0, 1, 32768, 40000, 65535}
                                        << 0.f << 0.f;
    QTest::newRow("uint16, slope only") << int(NIFTI_TYPE_UINT16) << QVector<double>{3, 60000, 2, 1, 0} << 2.f
                                        << 0.f;
    QTest::newRow("float32") << int(NIFTI_TYPE_FLOAT32) << QVector<double>{-1.5, 0.1f, 1e-7f, 3.25e6, 0} << 0.f
                             << 0.f;
    QTest::newRow("float64") << int(NIFTI_TYPE_FLOAT64) << QVector<double>{0.1, -2.5e-300, 1e300, 1.0 / 3, 0}
                             << 1.f << 0.f;
    QTest::newRow("uint8, an intercept") << int(NIFTI_TYPE_UINT8) << QVector<double>{0, 255, 128, 1, 2} << 1.f
                                         << 0.5f;
}

// Every sample reaches DicomData.txt as stored x scl_slope + scl_inter (no
// scaling when the slope is 0), signed and unsigned alike.
void TestScanImport::dataTypesWithScaling()
{
    QFETCH(int, datatype);
    QFETCH(QVector<double>, stored);
    QFETCH(float, slope);
    QFETCH(float, inter);
    QTemporaryDir tmp;
    TestGrid g;
    g.nx = 5;
    std::vector<double> values;
    for (int s = 0; s < 11; ++s)
        for (int i = 0; i < 5; ++i)
            values.push_back(stored[(i + s) % 5]);
    QVERIFY(writeTestNifti(tmp.filePath("scan.nii"), g, 11, datatype, values, slope, inter));
    const auto imported = importScan({tmp.filePath("scan.nii"), "-o", tmp.filePath("data")});
    QVERIFY2(imported.exitCode == 0, imported.err.constData());
    const std::vector<double> records = readNumbers(tmp.filePath("data/DicomData.txt"));
    QCOMPARE(records.size(), std::size_t(5 * 13));
    for (int i = 0; i < 5; ++i)
        for (int s = 0; s < 11; ++s) {
            const double v = stored[(i + s) % 5];
            const double want = slope != 0.f ? v * double(slope) + double(inter) : v;
            QCOMPARE(records[13 * i + s], want);
        }
}

// --mask auto leaves the dark background out (zeros in DicomData.txt, runs in
// geometry.json); --scale auto brings the object's curves onto the
// dictionary's.
void TestScanImport::automaticMaskAndScale()
{
    QTemporaryDir tmp;
    TestGrid g;
    g.nx = 6;
    g.ny = 4;
    // An object of level 400 in the columns 1 and 2, noise of 1 to 3 elsewhere.
    std::vector<double> values;
    for (int s = 0; s < 11; ++s)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 6; ++i)
                values.push_back(i == 1 || i == 2 ? 400.0 : double(1 + (i + j + s) % 3));
    QVERIFY(writeTestNifti(tmp.filePath("scan.nii"), g, 11, NIFTI_TYPE_INT16, values));
    QVERIFY(writeFile(tmp.filePath("Database.txt"), "2 2 2 2 2 2 2 2 2 2 2 1000 100 0 0 1\n"));
    const auto imported = importScan({tmp.filePath("scan.nii"), "--mask", "auto", "--dictionary",
                                      tmp.filePath("Database.txt"), "-o", tmp.filePath("data")});
    QVERIFY2(imported.exitCode == 0, imported.err.constData());

    const QJsonObject geometry = readJson(tmp.filePath("data/geometry.json"));
    const double scale = geometry.value("intensityScale").toDouble();
    QVERIFY2(std::fabs(scale - 0.005) < 1e-15, qPrintable(QString::number(scale, 'g', 17)));
    // A dictionary of one M0 (one for relaxogram --m0 fit) takes the norms' factor as it is.
    QVERIFY2(geometry.value("intensityScaleSource").toString().contains("the dictionary holds one M0 (1)"),
             qPrintable(geometry.value("intensityScaleSource").toString()));
    const QJsonObject mask = geometry.value("mask").toObject();
    QCOMPARE(mask.value("source").toString(), QString("auto"));
    QCOMPARE(mask.value("voxelsInside").toInt(), 8);
    QCOMPARE(mask.value("insideRuns").toArray(),
             (QJsonArray{QJsonArray{1, 2}, QJsonArray{7, 2}, QJsonArray{13, 2}, QJsonArray{19, 2}}));
    const std::vector<double> records = readNumbers(tmp.filePath("data/DicomData.txt"));
    QCOMPARE(records.size(), std::size_t(24 * 13));
    for (int n = 0; n < 24; ++n) {
        const bool inside = n % 6 == 1 || n % 6 == 2;
        QCOMPARE(records[13 * n + 4], inside ? 400.0 * scale : 0.0);
    }
}

void TestScanImport::automaticMaskKeepsDarkTissueBesideBrightFluid_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<double>("leastHeadKept");   // the share of the head's voxels kept, at least
    QTest::addColumn<double>("leastNoiseKept");  // the share of the background's, from
    QTest::addColumn<double>("mostNoiseKept");   // and to
    QTest::newRow("auto") << "auto" << 0.99 << 0.0 << 0.02;
    QTest::newRow("auto:0.5, half the threshold, takes in noise") << "auto:0.5" << 0.99 << 0.2 << 1.0;
    QTest::newRow("auto:0.001 keeps everything with signal") << "auto:0.001" << 1.0 << 1.0 << 1.0;
}

// A head in the noise of the background: dark tissue (about 60), grey
// tissue (100) and ventricles of bright fluid (1500, a twentieth of the head).
// A tenth of the 98th percentile (the fluid) would drop the tissue; the
// background's level on the histogram keeps the whole head.
void TestScanImport::automaticMaskKeepsDarkTissueBesideBrightFluid()
{
    QFETCH(QString, mask);
    QFETCH(double, leastHeadKept);
    QFETCH(double, leastNoiseKept);
    QFETCH(double, mostNoiseKept);
    QTemporaryDir tmp;
    TestGrid g;
    g.nx = 40;
    g.ny = 48;
    g.nz = 3;
    const std::size_t voxels = std::size_t(g.nx) * g.ny * g.nz;
    std::vector<int> kind(voxels);  // 0 background, 1 dark, 2 grey, 3 fluid
    std::uint32_t seed = 12345;
    const auto noise = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    std::vector<double> values(voxels * 11);
    for (std::size_t n = 0; n < voxels; ++n) {
        const double x = (double(n % g.nx) - 19.5) / 17.0, y = (double(n / g.nx % g.ny) - 23.5) / 21.0;
        const double r = x * x + y * y;
        kind[n] = r > 1.0 ? 0 : r < 0.05 ? 3 : r < 0.5 ? 1 : 2;
        const double level[] = {0.0, 60.0, 100.0, 1500.0};
        for (int s = 0; s < 11; ++s)
            // Magnitude noise of about 8 everywhere, tissue within 15 % of its level.
            values[std::size_t(s) * voxels + n] =
                level[kind[n]] * (0.85 + 0.3 * noise()) + 8.0 * std::sqrt(-2.0 * std::log(1.0 - noise()));
    }
    QVERIFY(writeTestNifti(tmp.filePath("head.nii"), g, 11, NIFTI_TYPE_FLOAT32, values));
    const auto imported = importScan({tmp.filePath("head.nii"), "--mask", mask, "-o", tmp.filePath("data")});
    QVERIFY2(imported.exitCode == 0, imported.err.constData());
    const std::vector<double> records = readNumbers(tmp.filePath("data/DicomData.txt"));
    QCOMPARE(records.size(), voxels * 13);
    double head = 0, headKept = 0, background = 0, backgroundKept = 0;
    for (std::size_t n = 0; n < voxels; ++n) {
        const bool kept = records[13 * n] != 0.0;
        (kind[n] ? head : background) += 1;
        (kind[n] ? headKept : backgroundKept) += kept;
    }
    QVERIFY2(headKept / head >= leastHeadKept, qPrintable(QString::number(headKept / head)));
    QVERIFY2(backgroundKept / background >= leastNoiseKept && backgroundKept / background <= mostNoiseKept,
             qPrintable(QString::number(backgroundKept / background)));
    // The import says what share it kept.
    const QByteArray share =
        QByteArray::number(100.0 * (headKept + backgroundKept) / double(voxels), 'f', 1) + " % of the voxels (";
    QVERIFY2(imported.out.contains(share), imported.out.constData());
}

// Bright curves of another shape raise the dictionary's 95th percentile, so
// the first guess is 2.5 times too large; the fit finds a factor at which
// every pixel lies on one of the dictionary's curves of its own shape (M0 from
// 0.85 to 1.15): from 0.85 / 0.9 to 1.15 / 1.1 thousandths.
void TestScanImport::automaticScaleFindsTheFitBeyondThePercentiles()
{
    QTemporaryDir tmp;
    TestGrid g;
    g.nx = 6;
    g.ny = 4;
    const double levels[3] = {900.0, 1000.0, 1100.0};
    std::vector<double> values;
    for (int s = 0; s < 11; ++s)
        for (int n = 0; n < 24; ++n)
            values.push_back(levels[n % 3] * (1.0 + 0.1 * s));
    QVERIFY(writeTestNifti(tmp.filePath("scan.nii"), g, 11, NIFTI_TYPE_FLOAT64, values));
    QByteArray dictionary;
    for (int step = 850; step <= 1150; ++step) {
        const double m = step / 1000.0;
        for (int s = 0; s < 11; ++s)
            dictionary += QByteArray::number(m * (1.0 + 0.1 * s), 'g', 17) + ' ';
        dictionary += QByteArray::number(step) + " 50 0 0 " + QByteArray::number(m, 'g', 17) + '\n';
    }
    // Decoys of a norm 2.5 times the brightest curve's, more than a tenth of the entries.
    const double decoy = 2.5 * std::sqrt(25.85) * 1.15 / std::sqrt(5.0);
    for (int d = 0; d < 40; ++d) {
        for (int s = 0; s < 11; ++s)
            dictionary += QByteArray::number(s % 2 ? decoy : 0.0, 'g', 17) + ' ';
        dictionary += "9999 1 0 0 1\n";
    }
    QVERIFY(writeFile(tmp.filePath("Database.txt"), dictionary));
    const auto imported = importScan({tmp.filePath("scan.nii"), "--dictionary", tmp.filePath("Database.txt"), "-o",
                                      tmp.filePath("data")});
    QVERIFY2(imported.exitCode == 0, imported.err.constData());
    const QJsonObject geometry = readJson(tmp.filePath("data/geometry.json"));
    const double scale = geometry.value("intensityScale").toDouble();
    QVERIFY2(scale > 0.85 / 0.9e3 && scale < 1.15 / 1.1e3, qPrintable(QString::number(scale, 'g', 17)));
    QVERIFY2(geometry.value("intensityScaleSource").toString().contains("best fit of the dictionary to 24 pixels"),
             qPrintable(geometry.value("intensityScaleSource").toString()));
    // Matched, every pixel takes the curve of its own level on that scale.
    QCOMPARE(runConsole(tmp.filePath("data")).exitCode, 0);
    const std::vector<double> t1 = readNumbers(tmp.filePath("data/T1map.txt"));
    QCOMPARE(t1.size(), std::size_t(24));
    for (std::size_t n = 0; n < 24; ++n)
        QVERIFY2(std::fabs(t1[n] - levels[n % 3] * scale * 1000.0) <= 0.5,
                 qPrintable(QString("pixel %1: T1 %2").arg(n).arg(t1[n])));
}

namespace {

// The hybrid protocol's eleven volumes: spoiled gradient echoes at TE 2 ms,
// then bSSFP at TE 2.5 ms, one series; as a sequence file its samples.
std::vector<MrVolume> hybridVolumes()
{
    const double flips[11] = {5, 8, 14, 15, 15, 15, 15, 50, 50, 50, 50};
    std::vector<MrVolume> volumes;
    for (int v = 0; v < 11; ++v)
        volumes.push_back({5, v < 3 ? 2.0 : 2.5, flips[v], true});
    return volumes;
}

QByteArray sequenceOf(const std::vector<MrVolume> &volumes, bool withEchoTimes = true)
{
    QJsonArray samples;
    for (const MrVolume &v : volumes) {
        QJsonObject o{{"FlipAngle", v.flipAngle}, {"RepetitionTime", 0.005}};
        if (withEchoTimes)
            o["EchoTime"] = v.echoTime / 1000.0;
        samples.append(o);
    }
    return QJsonDocument(QJsonObject{{"samples", samples}}).toJson();
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<MrVolume>)

void TestScanImport::sampleOrderFromTheScan_data()
{
    QTest::addColumn<std::vector<MrVolume>>("volumes");
    QTest::addColumn<bool>("namesReversed");
    QTest::addColumn<QByteArray>("sequence");  // empty: no --sequence
    QTest::addColumn<QString>("expected");     // in the output ("%D" the DICOM directory); empty: nothing more
    QTest::addColumn<QString>("refusal");      // empty: the samples in acquisition order

    const std::vector<MrVolume> hybrid = hybridVolumes();
    std::vector<MrVolume> untimed = hybrid;
    for (MrVolume &v : untimed)
        v.timed = false;
    // dcm2niix names the TE 2.5 ms part _e1 and the TE 2 ms part _e1a,
    // whatever the files' names: by name the samples would be 4-11, 1-3.
    QTest::newRow("one series split by echo time, ordered by acquisition time")
        << hybrid << false << QByteArray()
        << "taken in the order of their acquisition: 5_hybrid_e1a.nii (3 volumes, EchoTime 2 ms, from 12:00:00.5) and "
           "5_hybrid_e1.nii (8 volumes, EchoTime 2.5 ms, from 12:00:03.5)"
        << QString();
    QTest::newRow("the same, its files named in reverse") << hybrid << true << QByteArray() << "5_hybrid_e1a.nii (3"
                                                          << QString();
    QTest::newRow("the same with the sequence, which fits")
        << hybrid << false << sequenceOf(hybrid) << "compared with the sample of its first volume alone" << QString();
    QTest::newRow("split without acquisition times")
        << untimed << false << QByteArray() << QString()
        << "dcm2niix split series 5 of %D into 2 images, 5_hybrid_e1.nii (8 volumes, EchoTime 2.5 ms) and "
           "5_hybrid_e1a.nii (3 volumes, EchoTime 2 ms), and their sidecars give no acquisition times, so the order in "
           "which they were acquired is not known. Give --sequence FILE";
    QTest::newRow("split without acquisition times, placed by the sequence")
        << untimed << false << sequenceOf(hybrid)
        << "fits one order of them, which is taken: 5_hybrid_e1a.nii as samples 1-3, 5_hybrid_e1.nii as samples 4-11"
        << QString();
    QTest::newRow("split without acquisition times, a sequence that fits either order")
        << untimed << false
        << QByteArray(R"({"samples": [)" + QByteArray(R"({"RepetitionTime": 0.005}, )").repeated(10) +
                      R"({"RepetitionTime": 0.005}]})")
        << QString()
        << "fits more than one order of them: 5_hybrid_e1.nii as samples 1-8, 5_hybrid_e1a.nii as samples 9-11, or "
           "5_hybrid_e1a.nii as samples 1-3, 5_hybrid_e1.nii as samples 4-11";

    // Eleven series numbered against the acquisition: the series order
    // contradicts the sequence, which fits them the other way round.
    std::vector<MrVolume> numberedBackwards;
    for (int v = 0; v < 11; ++v)
        numberedBackwards.push_back({11 - v, 2.0, 5.0 + 5 * v, true});
    QTest::newRow("eleven series numbered in reverse") << numberedBackwards << false << sequenceOf(numberedBackwards)
                                                       << QString()
                                                       << "does not fit %S, but another order of its images does: "
                                                          "series 1 of %D (dcm2niix image 1_hybrid.nii) is sample 1 by "
                                                          "that order, sample 11 by %S";
    // One series of eleven volumes of one echo time, files in reverse: one 4-D image.
    std::vector<MrVolume> single;
    for (int v = 0; v < 11; ++v)
        single.push_back({7, 2.0, 5.0 + 5 * v, true});
    QTest::newRow("one series, its files in reverse") << single << true << QByteArray() << QString() << QString();
}

// Real DICOM files (pydicom's MR image, headers changed), through dcm2niix:
// the samples in the order of acquisition, or a refusal that names the images
// and says what to do.
void TestScanImport::sampleOrderFromTheScan()
{
    QFETCH(std::vector<MrVolume>, volumes);
    QFETCH(bool, namesReversed);
    QFETCH(QByteArray, sequence);
    QFETCH(QString, expected);
    QFETCH(QString, refusal);
    QTemporaryDir tmp;
    const QString dicom = tmp.filePath("dicom");
    QVERIFY(writeMrVolumes(dicom, volumes, namesReversed));
    QStringList arguments{dicom, "-o", tmp.filePath("data")};
    if (!sequence.isEmpty()) {
        QVERIFY(writeFile(tmp.filePath("sequence.json"), sequence));
        arguments << "--sequence" << tmp.filePath("sequence.json");
    }
    const auto imported = importScan(arguments);
    const auto filled = [&](QString text) {
        return text.replace("%D", dicom).replace("%S", tmp.filePath("sequence.json"));
    };
    if (!refusal.isEmpty()) {
        QCOMPARE(imported.exitCode, 1);
        QVERIFY2(QString::fromUtf8(imported.err).contains(filled(refusal)), imported.err.constData());
        QVERIFY(!imported.err.contains(".importing-") && !imported.err.contains(".dcm2niix"));
        QCOMPARE(entriesOf(tmp.path()), (QStringList{"dicom"} << (sequence.isEmpty() ? QStringList()
                                                                                    : QStringList{"sequence.json"})));
        return;
    }
    QVERIFY2(imported.exitCode == 0, imported.err.constData());
    QCOMPARE(imported.err, QByteArray());
    QVERIFY2(QString::fromUtf8(imported.out).contains(filled(expected)), imported.out.constData());
    // Every voxel's sample s came from volume s: raised by 100 s over sample 1.
    const std::vector<double> records = readNumbers(tmp.filePath("data/DicomData.txt"));
    QCOMPARE(records.size(), std::size_t(64 * 64 * 13));
    for (std::size_t n = 0; n < records.size(); n += 13)
        for (int s = 0; s < 11; ++s)
            QCOMPARE(records[n + std::size_t(s)] - records[n], 100.0 * s);
    const QJsonArray samples = readJson(tmp.filePath("data/geometry.json")).value("samples").toArray();
    for (int s = 0; s < 11; ++s)
        QCOMPARE(samples[s].toObject().value("EchoTime").toDouble(), volumes[std::size_t(s)].echoTime / 1000.0);
}

void TestScanImport::dcm2niixMissingIsAClearError()
{
    QTemporaryDir tmp;
    const QString dicom = tmp.filePath("dicom");
    QVERIFY(writeMrSmallSeries(dicom));
    QProcessEnvironment environment = programEnvironment();
    environment.insert("PATH", tmp.filePath("empty"));
    const auto imported = importScan({dicom, "-o", tmp.filePath("data")}, environment);
    QCOMPARE(imported.exitCode, 1);
    QVERIFY2(imported.err.contains("dcm2niix was not found on the PATH") &&
                 imported.err.contains("Debian package dcm2niix"),
             imported.err.constData());
    QCOMPARE(entriesOf(tmp.path()), QStringList{"dicom"});
}

void TestScanImport::badInputsEndClearlyWithNothingWritten_data()
{
    // %T is the temporary directory with the inputs made below.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a truncated DICOM file")
        << QStringList{"%T/truncated"} << "dcm2niix could not convert %T/truncated";
    QTest::newRow("a DICOM file without an image")
        << QStringList{"%T/rtplan"} << "dcm2niix found no DICOM image in %T/rtplan";
    QTest::newRow("a directory of text") << QStringList{"%T/text"} << "dcm2niix found no DICOM image in %T/text";
    QTest::newRow("ten volumes") << QStringList{"%T/ten.nii"}
                                 << "the input holds 10 volumes where 11 are needed, one per sample";
    QTest::newRow("twelve images")
        << QStringList{"%T/scan.nii", "%T/one.nii"} << "the input holds 12 volumes where 11 are needed";
    QTest::newRow("a mask of other dimensions")
        << QStringList{"%T/scan.nii", "--mask", "%T/small-mask.nii"}
        << "--mask: %T/small-mask.nii does not match the samples: its grid is 4 x 3 x 4 voxels, not 4 x 3 x 5";
    QTest::newRow("a mask elsewhere in the scanner")
        << QStringList{"%T/scan.nii", "--mask", "%T/shifted-mask.nii"}
        << "--mask: %T/shifted-mask.nii does not match the samples: its voxels lie elsewhere";
    QTest::newRow("images on two grids") << QStringList{"%T/one.nii", "%T/ten-shifted.nii"}
                                         << "%T/ten-shifted.nii does not lie on the grid of %T/one.nii";
    QTest::newRow("complex voxels") << QStringList{"%T/complex.nii"}
                                    << "%T/complex.nii holds COMPLEX64 voxels; only real numbers";
    QTest::newRow("a truncated NIfTI file")
        << QStringList{"%T/cut.nii"} << "%T/cut.nii holds less image data than its header announces";
    QTest::newRow("a truncated compressed NIfTI file")
        << QStringList{"%T/cut.nii.gz"} << "%T/cut.nii.gz holds less image data than its header announces";
    QTest::newRow("not a NIfTI file") << QStringList{"%T/text/notes.nii"}
                                      << "is not a NIfTI image (neither NIfTI-1 nor NIfTI-2)";
    QTest::newRow("a missing file") << QStringList{"%T/missing.nii"} << "%T/missing.nii does not exist";
    QTest::newRow("a negative scale") << QStringList{"%T/scan.nii", "--scale", "-2"}
                                      << "--scale: \"-2\" is neither auto nor a positive number";
    QTest::newRow("auto scale without a dictionary")
        << QStringList{"%T/scan.nii", "--scale", "auto"} << "--scale auto needs --dictionary";
    QTest::newRow("a sequence of ten samples")
        << QStringList{"%T/scan.nii", "--sequence", "%T/ten.json"} << "is not a sequence of eleven samples";
    QTest::newRow("an output directory that holds files")
        << QStringList{"%T/scan.nii", "--output", "%T/text"}
        << "%T/text already exists and is not an empty directory; give a new one";
    QTest::newRow("an empty mask") << QStringList{"%T/scan.nii", "--mask", "%T/empty-mask.nii"}
                                   << "no pixel lies inside the mask";
}

// Status 1 with the reason, and neither the output directory nor any staged
// file left behind.
void TestScanImport::badInputsEndClearlyWithNothingWritten()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    const QString t = tmp.path();
    TestGrid g = obliqueGrid();
    const std::vector<double> stack = obliqueStack(g);
    const std::size_t voxels = stack.size() / 11;
    QVERIFY(writeTestNifti(t + "/scan.nii", g, 11, NIFTI_TYPE_FLOAT32, stack));
    QVERIFY(writeTestNifti(t + "/one.nii", g, 1, NIFTI_TYPE_FLOAT32, std::vector<double>(voxels, 1.0)));
    QVERIFY(writeTestNifti(t + "/ten.nii", g, 10, NIFTI_TYPE_FLOAT32, std::vector<double>(voxels * 10, 1.0)));
    QVERIFY(writeTestNifti(t + "/empty-mask.nii", g, 1, NIFTI_TYPE_UINT8, std::vector<double>(voxels, 0.0)));
    TestGrid shifted = g;
    shifted.srow[2][3] += 1.f;  // a millimetre along z
    QVERIFY(writeTestNifti(t + "/shifted-mask.nii", shifted, 1, NIFTI_TYPE_UINT8, std::vector<double>(voxels, 1.0)));
    QVERIFY(writeTestNifti(t + "/ten-shifted.nii", shifted, 10, NIFTI_TYPE_FLOAT32,
                           std::vector<double>(voxels * 10, 1.0)));
    TestGrid thinner = g;
    thinner.nz = 4;
    QVERIFY(writeTestNifti(t + "/small-mask.nii", thinner, 1, NIFTI_TYPE_UINT8,
                           std::vector<double>(voxels / 5 * 4, 1.0)));
    // Complex voxels: a float32 image relabelled, twice the bytes per voxel.
    QVERIFY(writeTestNifti(t + "/complex.nii", g, 22, NIFTI_TYPE_FLOAT32, std::vector<double>(voxels * 22, 1.0)));
    {
        QFile f(t + "/complex.nii");
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray header = f.read(348);
        const qint16 dims[5] = {4, qint16(g.nx), qint16(g.ny), qint16(g.nz), 11};
        header.replace(40, int(sizeof dims), reinterpret_cast<const char *>(dims), int(sizeof dims));
        const qint16 type[2] = {NIFTI_TYPE_COMPLEX64, 64};
        header.replace(70, int(sizeof type), reinterpret_cast<const char *>(type), int(sizeof type));
        f.seek(0);
        f.write(header);
    }
    QVERIFY(QFile::copy(t + "/scan.nii", t + "/cut.nii"));
    QVERIFY(QFile::resize(t + "/cut.nii", QFileInfo(t + "/scan.nii").size() - 100));
    QVERIFY(writeTestNifti(t + "/cut.nii.gz", g, 11, NIFTI_TYPE_FLOAT32, stack));
    QVERIFY(QFile::resize(t + "/cut.nii.gz", QFileInfo(t + "/cut.nii.gz").size() / 2));
    QVERIFY(writeFile(t + "/ten.json", R"({"samples": [{}, {}, {}, {}, {}, {}, {}, {}, {}, {}]})"));
    QDir().mkpath(t + "/truncated");
    QVERIFY(QFile::copy(kPydicomFiles + "/MR_truncated.dcm", t + "/truncated/MR_truncated.dcm"));
    QDir().mkpath(t + "/rtplan");
    QVERIFY(QFile::copy(kPydicomFiles + "/rtplan.dcm", t + "/rtplan/rtplan.dcm"));
    QDir().mkpath(t + "/text");
    QVERIFY(writeFile(t + "/text/notes.nii", "not an image\n"));

    const QStringList before = entriesOf(t);
    QStringList args;
    for (const QString &a : arguments)
        args << QString(a).replace("%T", t);
    if (!args.contains("--output"))
        args << "--output" << t + "/data";
    const QByteArray notes = readFile(t + "/text/notes.nii");
    const auto imported = importScan(args);
    QCOMPARE(imported.exitCode, 1);
    QVERIFY2(QString::fromUtf8(imported.err).contains(QString(expected).replace("%T", t)), imported.err.constData());
    QVERIFY2(imported.err.startsWith("relaxogram-import: "), imported.err.constData());
    QCOMPARE(entriesOf(t), before);
    QCOMPARE(entriesOf(t + "/text"), QStringList{"notes.nii"});
    QCOMPARE(readFile(t + "/text/notes.nii"), notes);
}

QTEST_GUILESS_MAIN(TestScanImport)
#include "tst_scanImport.moc"
