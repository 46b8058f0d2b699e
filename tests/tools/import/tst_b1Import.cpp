// SPDX-License-Identifier: MPL-2.0
// A measured B1 map into a data directory: taken as it is on the scan's
// grid, resampled by the affines from any other, its unit told, the voxels
// it cannot say anything of counted; and relaxogram-import --b1 with the
// dictionary's description beside it.

#include "support/programRun.h"
#include "import/b1Map.h"
#include "simulate/recordText.h"
#include "import/dictionaryDescription.h"
#include "mapio/niftiGeometry.h"
#include "support/niftiFixture.h"
#include "read/numberFileReader.h"
#include "simulate/dictionary.h"
#include "simulate/sequenceFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

VolumeGeometry geometryOfTest(const TestGrid &t)
{
    VolumeGeometry g;
    g.dims[0] = t.nx;
    g.dims[1] = t.ny;
    g.dims[2] = t.nz;
    g.voxelSize[0] = t.dx;
    g.voxelSize[1] = t.dy;
    g.voxelSize[2] = t.dz;
    g.qformCode = t.qformCode;
    g.quatern[0] = t.qb;
    g.quatern[1] = t.qc;
    g.quatern[2] = t.qd;
    g.qoffset[0] = t.ox;
    g.qoffset[1] = t.oy;
    g.qoffset[2] = t.oz;
    g.qfac = t.qfac;
    g.sformCode = t.sformCode;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            g.srow[r][c] = t.srow[r][c];
    return g;
}

// The world position of voxel (i, j, k) of a grid, by the matrix a viewer uses.
std::array<double, 3> worldOfVoxel(const VolumeGeometry &g, double i, double j, double k)
{
    const mat44 m = voxelToWorld(g);
    std::array<double, 3> xyz;
    for (int r = 0; r < 3; ++r)
        xyz[std::size_t(r)] = double(m.m[r][0]) * i + double(m.m[r][1]) * j + double(m.m[r][2]) * k
                              + double(m.m[r][3]);
    return xyz;
}

// A smooth B1 field in the scanner: linear in x, y and z (mm).
double fieldAt(const std::array<double, 3> &xyz)
{
    return 1.0 + 0.004 * xyz[0] - 0.003 * xyz[1] + 0.002 * xyz[2];
}

// An axial grid of 2.5 mm voxels (qform only) whose field of view holds the
// oblique test grid with room to spare.
TestGrid coarseGrid()
{
    TestGrid g;
    g.nx = 24;
    g.ny = 28;
    g.nz = 28;
    g.dx = g.dy = g.dz = 2.5f;
    g.qformCode = NIFTI_XFORM_SCANNER_ANAT;
    g.ox = -20.f;
    g.oy = -60.f;
    g.oz = -10.f;
    return g;
}

std::vector<double> fieldOnGrid(const TestGrid &t)
{
    const VolumeGeometry g = geometryOfTest(t);
    std::vector<double> values;
    for (int k = 0; k < t.nz; ++k)
        for (int j = 0; j < t.ny; ++j)
            for (int i = 0; i < t.nx; ++i)
                values.push_back(fieldAt(worldOfVoxel(g, i, j, k)));
    return values;
}

}  // namespace

class TestB1Import : public QObject {
    Q_OBJECT

private slots:
    void mapOnTheScansGridIsTakenAsItIs();
    void percentMapIsDividedBy100();
    void mapOnAnotherGridIsResampledByTheAffines();
    void voxelsTheMapCannotTellGetOneAndAreCounted();
    void unusableMapsAreRefused_data();
    void unusableMapsAreRefused();
    void descriptionLiesBesideItsDictionary();
    void importWritesTheB1FileAndTheDescription();
    void importWarnsOfWhatTheB1MapCannotDo();
    void importNamesRfSpoilingTheSequenceLeavesOut();
};

void TestB1Import::mapOnTheScansGridIsTakenAsItIs()
{
    QTemporaryDir dir;
    const TestGrid t = obliqueGrid();
    std::vector<double> values;
    for (int v = 0; v < 60; ++v)
        values.push_back(0.8 + 0.005 * v);
    QVERIFY(writeTestNifti(dir.filePath("b1.nii.gz"), t, 1, NIFTI_TYPE_FLOAT64, values));
    VoxelMask mask(60, 1);
    mask[7] = mask[59] = 0;
    ImportedB1 b1;
    std::string error;
    QVERIFY2(importB1Map(utf8(dir.filePath("b1.nii.gz")), geometryOfTest(t), mask, b1, error), error.c_str());
    QVERIFY(!b1.resampled && !b1.percent);
    for (std::size_t v = 0; v < 60; ++v)
        QCOMPARE(b1.values[v], mask[v] ? values[v] : 1.0);
    QCOMPARE(b1.outsideView + b1.withoutValue, std::size_t(0));
    QCOMPARE(b1.lowest, 0.8);
    QCOMPARE(b1.highest, values[58]);
    // One value a line, each reading back to the same double.
    const std::string text = b1MapText(b1.values);
    QCOMPARE(QString::fromStdString(text).count('\n'), 60);
    QVERIFY(writeFile(dir.filePath("B1map.txt"), QByteArray::fromStdString(text)));
    NumberSequence back;
    QVERIFY(readNumberFile(utf8(dir.filePath("B1map.txt")), back).complete);
    for (std::size_t v = 0; v < 60; ++v)
        QCOMPARE(back[v], b1.values[v]);
}

void TestB1Import::percentMapIsDividedBy100()
{
    QTemporaryDir dir;
    const TestGrid t = obliqueGrid();
    std::vector<double> percent;
    for (int v = 0; v < 60; ++v)
        percent.push_back(80 + v);  // stored as integers, as scanners write them
    QVERIFY(writeTestNifti(dir.filePath("b1.nii"), t, 1, NIFTI_TYPE_INT16, percent));
    ImportedB1 b1;
    std::string error;
    QVERIFY2(importB1Map(utf8(dir.filePath("b1.nii")), geometryOfTest(t), VoxelMask(60, 1), b1, error),
             error.c_str());
    QVERIFY(b1.percent);
    QCOMPARE(b1.median, 1.09);  // the 30th of the 60 values
    for (std::size_t v = 0; v < 60; ++v)
        QCOMPARE(b1.values[v], percent[v] / 100.0);
}

void TestB1Import::mapOnAnotherGridIsResampledByTheAffines()
{
    // Trilinear interpolation is exact for a field linear in space, whatever
    // the two grids' orientations: every voxel of the oblique scan gets the
    // field at its own place.
    QTemporaryDir dir;
    const TestGrid coarse = coarseGrid();
    QVERIFY(writeTestNifti(dir.filePath("b1.nii.gz"), coarse, 1, NIFTI_TYPE_FLOAT64, fieldOnGrid(coarse)));
    const VolumeGeometry scan = geometryOfTest(obliqueGrid());
    ImportedB1 b1;
    std::string error;
    QVERIFY2(importB1Map(utf8(dir.filePath("b1.nii.gz")), scan, VoxelMask(60, 1), b1, error), error.c_str());
    QVERIFY(b1.resampled);
    QCOMPARE(b1.outsideView + b1.withoutValue, std::size_t(0));
    for (int v = 0; v < 60; ++v) {
        const double expected = fieldAt(worldOfVoxel(scan, v % 4, v / 4 % 3, v / 12));
        QVERIFY2(
            std::fabs(b1.values[std::size_t(v)] - expected) < 1e-9,
            qPrintable(
                QString("voxel %1: %2, the field %3").arg(v).arg(b1.values[std::size_t(v)]).arg(expected)));
    }
}

void TestB1Import::voxelsTheMapCannotTellGetOneAndAreCounted()
{
    // A map of 2 x 1 x 1 voxels of 3 mm at the scan's first voxel: its field
    // of view (half a voxel beyond its centres) holds a few of the scan's voxels.
    QTemporaryDir dir;
    TestGrid scanGrid;
    scanGrid.nx = 6;
    scanGrid.ny = 2;
    scanGrid.nz = 1;
    TestGrid small;
    small.nx = 2;
    small.dx = small.dy = small.dz = 3.f;
    small.ox = 0.5f;
    // Voxel 0 of the map (x -1 to 2 mm) is background.
    QVERIFY(writeTestNifti(dir.filePath("b1.nii"), small, 1, NIFTI_TYPE_FLOAT32, {0.0, 1.25}));
    ImportedB1 b1;
    std::string error;
    VoxelMask mask(12, 1);
    mask[11] = 0;
    QVERIFY2(importB1Map(utf8(dir.filePath("b1.nii")), geometryOfTest(scanGrid), mask, b1, error),
             error.c_str());
    // The scan's voxels lie at x 0 .. 5 mm, y 0 and 1: all inside the map's
    // view (x -1 to 5, y -1.5 to 1.5 mm). At x 0 both neighbours are beyond
    // the first centre or background: no value. From x 1 on the tissue's
    // value alone; the background never drags a voxel down.
    QCOMPARE(b1.outsideView, std::size_t(0));
    QCOMPARE(b1.withoutValue, std::size_t(2));
    for (std::size_t v = 0; v < 12; ++v)
        QVERIFY2(qFuzzyCompare(b1.values[v], v % 6 == 0 || !mask[v] ? 1.0 : 1.25),
                 qPrintable(QString("voxel %1: %2").arg(v).arg(b1.values[v])));

    // The map shifted 3 mm on: the scan's first voxels lie before its view,
    // and where only the background is near they have no value.
    small.ox = 3.5f;
    QVERIFY(writeTestNifti(dir.filePath("shifted.nii"), small, 1, NIFTI_TYPE_FLOAT32, {0.0, 1.25}));
    QVERIFY2(importB1Map(utf8(dir.filePath("shifted.nii")), geometryOfTest(scanGrid), mask, b1, error),
             error.c_str());
    // Its view runs from x 2 mm: x 0 and 1 (both rows) lie outside; at x 2
    // and 3 only the background is near; from x 4 the tissue.
    QCOMPARE(b1.outsideView, std::size_t(4));
    for (std::size_t v : {0, 1, 6, 7})
        QCOMPARE(b1.values[v], 1.0);
    for (std::size_t v : {2, 3, 8, 9})
        QCOMPARE(b1.values[v], 1.0);  // only the background around them
    QCOMPARE(b1.withoutValue, std::size_t(4));
    QCOMPARE(b1.values[4], 1.25);
    QCOMPARE(b1.values[5], 1.25);
    QCOMPARE(b1.values[10], 1.25);
    QCOMPARE(b1.values[11], 1.0);  // outside the mask
}

void TestB1Import::unusableMapsAreRefused_data()
{
    QTest::addColumn<int>("volumes");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("reason");
    QTest::newRow("two volumes") << 2 << 1.0
                                 << "holds 2 volumes; give the one of the relative flip-angle scale";
    QTest::newRow("flip angles in tenths of a degree")
        << 1 << 800.0
        << "holds values about 800 (the median of its positive ones): neither a relative flip-angle scale (1 "
           "nominal) nor one in percent (100 nominal)";
    QTest::newRow("nothing but background") << 1 << 0.0 << "holds no positive value";
}

void TestB1Import::unusableMapsAreRefused()
{
    QFETCH(int, volumes);
    QFETCH(double, value);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const TestGrid t = obliqueGrid();
    QVERIFY(writeTestNifti(dir.filePath("b1.nii"), t, volumes, NIFTI_TYPE_FLOAT32,
                           std::vector<double>(std::size_t(60 * volumes), value)));
    ImportedB1 b1;
    std::string error;
    QVERIFY(!importB1Map(utf8(dir.filePath("b1.nii")), geometryOfTest(t), VoxelMask(60, 1), b1, error));
    QVERIFY2(QString::fromStdString(error).startsWith("--b1: " + dir.filePath("b1.nii") + " " + reason)
                 || QString::fromStdString(error).contains(reason),
             error.c_str());
    QVERIFY(!importB1Map(utf8(dir.filePath("none.nii")), geometryOfTest(t), VoxelMask(60, 1), b1, error));
    QVERIFY2(QString::fromStdString(error).startsWith("--b1: "), error.c_str());
}

void TestB1Import::descriptionLiesBesideItsDictionary()
{
    QCOMPARE(dictionaryDescriptionPath("/d/Database.txt"), std::string("/d/DatabaseInfo.txt"));
    QCOMPARE(dictionaryDescriptionPath("/d/hybrid.txt"), std::string("/d/hybridInfo.txt"));
    QCOMPARE(dictionaryDescriptionPath("/d.txt/dictionary"), std::string("/d.txt/dictionaryInfo.txt"));
    QCOMPARE(dictionaryDescriptionPath("Database.txt"), std::string("DatabaseInfo.txt"));
}

namespace {

// A small hybrid dictionary at three B1 values, with its description.
bool writeB1Dictionary(const QString &directory, std::vector<double> b1)
{
    DictionaryPlan plan;
    std::string error;
    if (!readSequenceFile(SEQUENCE_DIR "/hybrid.json", plan.acquisition, error))
        return false;
    plan.grid[T1Map] = {400, 1200};
    plan.grid[T2Map] = {40, 120};
    plan.grid[RozptylMap] = {0};
    plan.grid[OffresonanceMap] = {0};
    plan.grid[M0Map] = {1};
    plan.b1 = std::move(b1);
    plan.sequence = "hybrid.json";
    return writeDictionaryFiles(utf8(directory), plan, 1, nullptr, error);
}

// A 4-D scan of eleven volumes on the oblique grid, its samples 1 to 11.
bool writeScan(const QString &path)
{
    std::vector<double> samples;
    for (int s = 0; s < 11; ++s)
        for (int v = 0; v < 60; ++v)
            samples.push_back(1.0 + s + 0.1 * v);
    return writeTestNifti(path, obliqueGrid(), 11, NIFTI_TYPE_FLOAT32, samples);
}

}  // namespace

void TestB1Import::importWritesTheB1FileAndTheDescription()
{
    QTemporaryDir dir;
    QVERIFY(writeScan(dir.filePath("scan.nii.gz")));
    QVERIFY(QDir().mkpath(dir.filePath("dictionary")));
    QVERIFY(writeB1Dictionary(dir.filePath("dictionary"), {0.9, 1.0, 1.1}));
    const TestGrid coarse = coarseGrid();
    std::vector<double> percent = fieldOnGrid(coarse);
    for (double &v : percent)
        v *= 100.0;
    QVERIFY(writeTestNifti(dir.filePath("b1.nii.gz"), coarse, 1, NIFTI_TYPE_FLOAT32, percent));
    const Outcome run = runProgram(
        IMPORT_BINARY, {dir.filePath("scan.nii.gz"), "--dictionary", dir.filePath("dictionary/Database.txt"),
                        "--scale", "1", "--b1", dir.filePath("b1.nii.gz"), "-o", dir.filePath("d")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(
                 "B1 from " + dir.filePath("b1.nii.gz").toUtf8()
                 + ": in percent, divided by 100; resampled from its 24 x 28 x 28 grid by the two grids' "
                   "affines (trilinear); "),
             run.out.constData());
    QVERIFY2(run.out.contains(", with its description DatabaseInfo.txt"), run.out.constData());
    // The field's range reaches beyond the dictionary's 0.9 to 1.1.
    QVERIFY2(run.err.contains("reaches beyond the dictionary's (0.9 to 1.1): those pixels are matched at its "
                              "nearest end"),
             run.err.constData());
    // One B1 per pixel record, the field at each voxel.
    NumberSequence b1, pixels;
    QVERIFY(readNumberFile(utf8(dir.filePath("d/B1map.txt")), b1).complete);
    QVERIFY(readNumberFile(utf8(dir.filePath("d/DicomData.txt")), pixels).complete);
    QCOMPARE(b1.size() * 13, pixels.size());
    const VolumeGeometry scan = geometryOfTest(obliqueGrid());
    for (int v = 0; v < 60; ++v)
        QVERIFY(std::fabs(b1[std::size_t(v)] - fieldAt(worldOfVoxel(scan, v % 4, v / 4 % 3, v / 12))) < 1e-6);
    // The description as it was written, and the geometry file naming the map.
    QCOMPARE(readFile(dir.filePath("d/DatabaseInfo.txt")),
             readFile(dir.filePath("dictionary/DatabaseInfo.txt")));
    const QJsonObject geometry = QJsonDocument::fromJson(readFile(dir.filePath("d/geometry.json"))).object();
    QVERIFY2(geometry.value("b1Map").toString().startsWith(dir.filePath("b1.nii.gz") + " (in percent"),
             qPrintable(geometry.value("b1Map").toString()));

    // A description that is not its dictionary's (written for one of another
    // size) is refused before anything is made.
    const QByteArray size = QByteArray::number(QFileInfo(dir.filePath("dictionary/Database.txt")).size());
    QVERIFY(writeFile(
        dir.filePath("dictionary/DatabaseInfo.txt"),
        readFile(dir.filePath("dictionary/DatabaseInfo.txt")).replace("bytes " + size, "bytes 99")));
    const Outcome stale = runProgram(IMPORT_BINARY, {dir.filePath("scan.nii.gz"), "--dictionary",
                                                                dir.filePath("dictionary/Database.txt"),
                                                                "--scale", "1", "-o", dir.filePath("e")});
    QCOMPARE(stale.exitCode, 1);
    QVERIFY2(stale.err.contains(
                 "--dictionary: " + dir.filePath("dictionary/DatabaseInfo.txt").toUtf8()
                 + ", the description beside " + dir.filePath("dictionary/Database.txt").toUtf8()
                 + ": it describes a Database.txt of 99 bytes, but this one has " + size
                 + ": the two were not written together; simulate the dictionary again, or remove the "
                   "description\n"),
             stale.err.constData());
    QVERIFY(!QFile::exists(dir.filePath("e")));
}

void TestB1Import::importWarnsOfWhatTheB1MapCannotDo()
{
    QTemporaryDir dir;
    QVERIFY(writeScan(dir.filePath("scan.nii.gz")));
    // A dictionary without a B1 dimension, and a map that covers a corner of the scan.
    QVERIFY(QDir().mkpath(dir.filePath("dictionary")));
    QVERIFY(writeB1Dictionary(dir.filePath("dictionary"), {}));
    QVERIFY(!QFile::exists(dir.filePath("dictionary/DatabaseInfo.txt")));
    TestGrid corner = coarseGrid();
    corner.nx = corner.ny = corner.nz = 3;
    corner.ox = 5.f;
    corner.oy = -25.f;
    corner.oz = 25.f;
    QVERIFY(
        writeTestNifti(dir.filePath("b1.nii"), corner, 1, NIFTI_TYPE_FLOAT32, std::vector<double>(27, 0.95)));
    const Outcome run = runProgram(
        IMPORT_BINARY, {dir.filePath("scan.nii.gz"), "--dictionary", dir.filePath("dictionary/Database.txt"),
                        "--scale", "1", "--b1", dir.filePath("b1.nii"), "-o", dir.filePath("d")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains("relaxogram-import: warning: --b1: the dictionary "
                              + dir.filePath("dictionary/Database.txt").toUtf8()
                              + " has no B1 dimension, so every pixel is matched at the nominal flip angles"),
             run.err.constData());
    QRegularExpression outside(
        "warning: --b1: ([0-9]+) voxels? of the 60 inside the mask lie outside the field of "
        "view of [^:]*: they get B1 1 \\(nominal\\)");
    const QRegularExpressionMatch match = outside.match(QString::fromUtf8(run.err));
    QVERIFY2(match.hasMatch(), run.err.constData());
    NumberSequence b1;
    QVERIFY(readNumberFile(utf8(dir.filePath("d/B1map.txt")), b1).complete);
    std::size_t nominal = 0, measured = 0;
    for (double v : b1) {
        nominal += v == 1.0;
        measured += std::fabs(v - 0.95) < 1e-6;
    }
    QCOMPARE(nominal + measured, std::size_t(60));
    QCOMPARE(nominal, std::size_t(match.captured(1).toUInt()));
    QVERIFY(measured > 0);
    QVERIFY(!QFile::exists(dir.filePath("d/DatabaseInfo.txt")));
}

void TestB1Import::importNamesRfSpoilingTheSequenceLeavesOut()
{
    // Debian's dcm2niix writes SpoilingType, not the increment; a sidecar
    // that gives the increment is compared with it.
    QTemporaryDir dir;
    QVERIFY(writeScan(dir.filePath("scan.nii.gz")));
    QJsonArray flips;
    Acquisition hybrid;
    std::string error;
    QVERIFY(readSequenceFile(SEQUENCE_DIR "/hybrid.json", hybrid, error));
    for (const AcquisitionSample &s : hybrid.samples)
        flips.append(s.flipAngleDeg);
    QVERIFY(writeFile(dir.filePath("scan.json"),
                      QJsonDocument(QJsonObject{{"FlipAngle", flips}, {"SpoilingType", "RF"}}).toJson()));
    const Outcome typeOnly = runProgram(
        IMPORT_BINARY,
        {dir.filePath("scan.nii.gz"), "--sequence", SEQUENCE_DIR "/hybrid.json", "-o", dir.filePath("d")});
    QCOMPARE(typeOnly.exitCode, 0);
    QVERIFY2(typeOnly.err.contains("sample 1: the scan (" + dir.filePath("scan.nii.gz").toUtf8()
                                   + " volume 1) is RF-spoiled (its SpoilingType is RF), but " SEQUENCE_DIR
                                     "/hybrid.json gives no increment and is simulated with ideal spoiling"),
             typeOnly.err.constData());
    QCOMPARE(typeOnly.err.count("is RF-spoiled"), 3);  // the three spoiled samples
    // The increment against a sequence of another one.
    QByteArray sequence = readFile(SEQUENCE_DIR "/hybrid.json");
    sequence.replace("\"EchoTime\": 0.002}", "\"EchoTime\": 0.002, \"SpoilingRFPhaseIncrement\": 50}");
    QVERIFY(writeFile(dir.filePath("seq.json"), sequence));
    QVERIFY(writeFile(
        dir.filePath("scan.json"),
        QJsonDocument(QJsonObject{{"FlipAngle", flips}, {"SpoilingRFPhaseIncrement", 117}}).toJson()));
    const Outcome other = runProgram(
        IMPORT_BINARY,
        {dir.filePath("scan.nii.gz"), "--sequence", dir.filePath("seq.json"), "-o", dir.filePath("e")});
    QCOMPARE(other.exitCode, 0);
    QVERIFY2(other.err.contains("sample 2: SpoilingRFPhaseIncrement is 117 degrees in the scan ("
                                + dir.filePath("scan.nii.gz").toUtf8() + " volume 2) but 50 degrees in "
                                + dir.filePath("seq.json").toUtf8()),
             other.err.constData());
}

QTEST_GUILESS_MAIN(TestB1Import)
#include "tst_b1Import.moc"
