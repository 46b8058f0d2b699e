// SPDX-License-Identifier: MPL-2.0
// Pictures and NIfTI images of the maps, and the errors of reading them.

#include "export/gridExport.h"
#include "export/mapPicture.h"
#include "export/mapSet.h"
#include "export/niftiWriter.h"
#include "export/viridis.h"
#include "support/programRun.h"
#include "support/testFiles.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <nifti2_io.h>

namespace {

// Five well-formed maps of rows x columns in dir; value v + r * columns + c.
void writeMaps(const QString &dir, int rows, int columns)
{
    double v = 0.0;
    for (const MapKind &kind : mapKinds()) {
        QByteArray text;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c)
                text += QByteArray::number(v + r * columns + c) + ' ';
            text += '\n';
        }
        QVERIFY(writeFile(dir + "/" + kind.fileName, text));
        v += 100.0;
    }
}

MapGrid smallMap()
{
    MapGrid m;
    m.rows = 2;
    m.columns = 3;
    m.values = {1.5, 2.0, 2.5, 3.0, 3.5, 1e6};
    return m;
}

// A geometry file for maps of rows x columns: a grid of columns x ny x
// (rows / ny) voxels with every voxel inside but the first.
void writeGeometry(const QString &dir, int columns, int ny, int nz)
{
    DataGeometry g;
    g.grid.dims[0] = columns;
    g.grid.dims[1] = ny;
    g.grid.dims[2] = nz;
    g.intensityScale = 0.25;
    g.inside.assign(g.grid.voxels(), 1);
    g.inside[0] = 0;
    QVERIFY(writeFile(dir + "/" + kGeometryFileName, QByteArray::fromStdString(geometryFileText(g))));
}

Outcome runExport(const QStringList &arguments) { return runProgram(EXPORT_BINARY, arguments, 30000); }

}  // namespace

class TestMapExport : public QObject {
    Q_OBJECT

private slots:
    void pictureReadsBackWithItsColours();
    void overviewHoldsAllPictures();
    void niftiReadsBackWithHeaderAndValues();
    void readingErrorsNameTheFileAndTheProblem_data();
    void readingErrorsNameTheFileAndTheProblem();
    void onlyTheLastRunsRowsAreTaken();
    void exportToolWritesEveryFileOrFailsClearly();
    void slicesOfTheGridLeaveTheMaskOut();
    void onTheGridOneSliceOrAnOverviewPerSlice();
    void picturesKeepThePixelsAspectAndTheStandardView();
    void mapsThatDoNotFitTheGridAreRefused_data();
    void mapsThatDoNotFitTheGridAreRefused();
};

void TestMapExport::pictureReadsBackWithItsColours()
{
    QTemporaryDir dir;
    const MapGrid map = smallMap();
    const QString path = dir.filePath("map.png");
    QVERIFY(renderMapPicture(map, "T1", 300).save(path, "PNG"));

    const QImage back(path);
    const MapLayout l = pictureLayout(map, plainSliceView(2, 3), PictureStyle(), 300);
    QCOMPARE(l.map.size(), QSize(300, 200));
    QCOMPARE(back.size(), l.size);
    auto centreOf = [&](int r, int c) { return l.pixel(r, c).center(); };
    // The smallest value takes the first colour, the largest the last.
    QCOMPARE(back.pixel(centreOf(0, 0)) & 0xffffff, QRgb(0x440154));
    QCOMPARE(back.pixel(centreOf(1, 2)) & 0xffffff, QRgb(0xfde725));
    // A value near the bottom of the range is dark, not the first colour.
    QCOMPARE(back.pixel(centreOf(0, 1)), viridisColourFor(2.0, 1.5, 1e6));
    // The colour bar runs from the last colour at the top to the first at the bottom.
    QCOMPARE(back.pixel(l.colourBar.center().x(), l.colourBar.top()) & 0xffffff, QRgb(0xfde725));
    QCOMPARE(back.pixel(l.colourBar.center().x(), l.colourBar.bottom()) & 0xffffff, QRgb(0x440154));
    // The labels are drawn: the label column is not blank.
    bool inked = false;
    for (int y = l.labels.top(); y <= l.labels.bottom() && !inked; ++y)
        for (int x = l.labels.left(); x <= l.labels.right() && !inked; ++x)
            inked = (back.pixel(x, y) & 0xffffff) != 0xffffff;
    QVERIFY(inked);
}

void TestMapExport::overviewHoldsAllPictures()
{
    QImage pictures[5];
    for (int i = 0; i < 5; ++i)
        pictures[i] = renderMapPicture(smallMap(), QString::number(i), 120);
    const QImage overview = renderOverview(pictures, 5);
    QCOMPARE(overview.width(), 3 * pictures[0].width());
    QCOMPARE(overview.height(), 2 * pictures[0].height());
    const MapLayout l = pictureLayout(smallMap(), plainSliceView(2, 3), PictureStyle(), 120);
    // The second row's two pictures are centred: the fifth starts half a cell in.
    const QPoint inFifth(pictures[0].width() / 2 + pictures[0].width() + l.map.left() + 1,
                         pictures[0].height() + l.map.top() + 1);
    QCOMPARE(overview.pixel(inFifth) & 0xffffff, QRgb(0x440154));
}

void TestMapExport::niftiReadsBackWithHeaderAndValues()
{
    QTemporaryDir dir;
    const MapGrid map = smallMap();
    const std::string path = dir.filePath("T1map.nii.gz").toStdString();
    std::string error;
    QVERIFY2(writeNiftiMap(map, path, "T1 map", error), error.c_str());

    QFile raw(QString::fromStdString(path));
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QCOMPARE(raw.read(2), QByteArray("\x1f\x8b"));  // gzip

    nifti_image *nim = nifti_image_read(path.c_str(), 1);
    QVERIFY(nim);
    QCOMPARE(nim->nifti_type, NIFTI_FTYPE_NIFTI1_1);
    QCOMPARE(nim->datatype, int(NIFTI_TYPE_FLOAT32));
    QCOMPARE(nim->nbyper, 4);
    QCOMPARE(nim->ndim, 3);
    QCOMPARE(nim->nx, 3);  // columns
    QCOMPARE(nim->ny, 2);  // rows
    QCOMPARE(nim->nz, 1);
    QCOMPARE(nim->dx, 1.0f);
    QCOMPARE(nim->dy, 1.0f);
    QCOMPARE(nim->dz, 1.0f);
    QCOMPARE(nim->qform_code, NIFTI_XFORM_SCANNER_ANAT);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            QCOMPARE(nim->qto_xyz.m[r][c], r == c ? 1.0f : 0.0f);
    QCOMPARE(QString(nim->descrip), QString("T1 map"));
    const float *voxels = static_cast<const float *>(nim->data);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            QCOMPARE(voxels[r * 3 + c], float(map.at(r, c)));
    QCOMPARE(nim->cal_max, 1e6f);
    nifti_image_free(nim);
}

void TestMapExport::readingErrorsNameTheFileAndTheProblem_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");  // empty: the file is removed
    QTest::addColumn<QString>("expected");
    QTest::newRow("a missing map") << "T2map.txt" << QByteArray() << "T2map.txt is missing";
    QTest::newRow("ragged rows") << "rozptyl.txt" << QByteArray("1 2 3 \n4 5 \n7 8 9 \n")
                                 << "rozptyl.txt line 2 holds 2 values, but line 1 holds 3: the rows are ragged";
    QTest::newRow("a word among the numbers") << "M0mapa.txt" << QByteArray("1 2 3 \n4 five 6 \n7 8 9 \n")
                                              << "M0mapa.txt line 2: \"five\" is not a number";
    QTest::newRow("a number out of range") << "T1map.txt" << QByteArray("1 2 3 \n4 5 6 \n7 8 1e999 \n")
                                           << "T1map.txt line 3: \"1e999\" is out of range";
    QTest::newRow("a map of another size") << "OffresonanceMapa.txt" << QByteArray("1 2 \n4 5 \n7 8 \n")
                                           << "OffresonanceMapa.txt is 3 x 2 but T1map.txt is 3 x 3";
    QTest::newRow("an empty map") << "T1map.txt" << QByteArray("\n") << "T1map.txt holds rows without values";
}

void TestMapExport::readingErrorsNameTheFileAndTheProblem()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    writeMaps(dir.path(), 3, 3);
    if (content.isEmpty())
        QVERIFY(QFile::remove(dir.filePath(file)));
    else
        QVERIFY(writeFile(dir.filePath(file), content));
    const MapSet set = readMapSet(dir.path().toStdString(), 0);
    QVERIFY(!set.ok);
    QVERIFY2(QString::fromStdString(set.error).contains(expected), set.error.c_str());
}

void TestMapExport::onlyTheLastRunsRowsAreTaken()
{
    QTemporaryDir dir;
    writeMaps(dir.path(), 2, 4);
    // An earlier run of another width stays above the last run's rows.
    QFile t1(dir.filePath("T1map.txt"));
    QVERIFY(t1.open(QIODevice::ReadOnly));
    const QByteArray last = t1.readAll();
    t1.close();
    QVERIFY(writeFile(dir.filePath("T1map.txt"), "9 9 \n9 9 \n" + last));

    const MapSet set = readMapSet(dir.path().toStdString(), 2);
    QVERIFY2(set.ok, set.error.c_str());
    QCOMPARE(set.maps[0].rows, 2);
    QCOMPARE(set.maps[0].columns, 4);
    QCOMPARE(set.maps[0].at(1, 3), 7.0);
    QCOMPARE(set.notes.size(), std::size_t(1));
    QVERIFY(QString::fromStdString(set.notes[0]).contains("T1map.txt holds 4 rows"));
    // Without the row count the two runs do not line up.
    QVERIFY(!readMapSet(dir.path().toStdString(), 0).ok);
}

void TestMapExport::exportToolWritesEveryFileOrFailsClearly()
{
    QTemporaryDir dir;
    writeMaps(dir.path(), 3, 5);
    Outcome tool = runExport({dir.path()});
    QVERIFY(tool.finished);
    QCOMPARE(tool.exitCode, 0);
    for (const char *name : {"T1map", "T2map", "rozptyl", "OffresonanceMapa", "M0mapa"}) {
        QCOMPARE(QImage(dir.filePath(QString("export/%1.png").arg(name))).isNull(), false);
        QVERIFY(QFile::exists(dir.filePath(QString("export/%1.nii.gz").arg(name))));
    }
    QVERIFY(!QImage(dir.filePath("export/overview.png")).isNull());

    QVERIFY(QFile::remove(dir.filePath("M0mapa.txt")));
    tool = runExport({dir.path()});
    QVERIFY(tool.finished);
    QCOMPARE(tool.exitCode, 1);
    QVERIFY(tool.err.contains("M0mapa.txt is missing"));
}

void TestMapExport::slicesOfTheGridLeaveTheMaskOut()
{
    DataGeometry g;
    g.grid.dims[0] = 2;
    g.grid.dims[1] = 2;
    g.grid.dims[2] = 3;
    g.inside = {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1};
    MapGrid map;
    map.rows = 6;
    map.columns = 2;
    for (int n = 0; n < 12; ++n)
        map.values.push_back(10.0 * n);
    const MapGrid slice = mapSlice(map, g, 1);
    QCOMPARE(slice.rows, 2);
    QCOMPARE(slice.columns, 2);
    QCOMPARE(slice.at(0, 0), 40.0);
    QVERIFY(std::isnan(slice.at(0, 1)));
    QCOMPARE(slice.at(1, 1), 70.0);
    const std::vector<float> voxels = mapVoxels(map, g, 0.5);
    QCOMPARE(voxels.size(), std::size_t(12));
    QCOMPARE(voxels[11], 55.f);
    QVERIFY(std::isnan(voxels[5]));
}

void TestMapExport::onTheGridOneSliceOrAnOverviewPerSlice()
{
    QTemporaryDir dir;
    writeMaps(dir.path(), 6, 4);
    writeGeometry(dir.path(), 4, 2, 3);
    Outcome run = runExport({dir.path()});
    QVERIFY2(run.status() == 0, run.err.constData());
    const QStringList every = QDir(dir.filePath("export")).entryList({"*.png"}, QDir::Files, QDir::Name);
    QCOMPARE(every, (QStringList{"overview_slice000.png", "overview_slice001.png", "overview_slice002.png"}));
    for (const MapKind &kind : mapKinds()) {
        QVERIFY(QFile::exists(dir.filePath(QString("export/%1.nii.gz").arg(kind.baseName))));
        QVERIFY(QFile::exists(dir.filePath(QString("export/%1.json").arg(kind.baseName))));
    }

    run = runExport({dir.path(), "--slice", "2", "--output", dir.filePath("two")});
    QVERIFY2(run.status() == 0, run.err.constData());
    QStringList pictures = QDir(dir.filePath("two")).entryList({"*.png"}, QDir::Files, QDir::Name);
    QCOMPARE(pictures, (QStringList{"M0mapa.png", "OffresonanceMapa.png", "T1map.png", "T2map.png", "overview.png",
                                    "rozptyl.png"}));
    // Slice 2 of a 2 x 4 slice of 1 mm voxels: the picture's map is 2 rows of 4.
    VolumeGeometry grid;
    grid.dims[0] = 4;
    grid.dims[1] = 2;
    grid.dims[2] = 3;
    const MapLayout l = mapLayout(sliceView(grid), 512);
    QCOMPARE(l.map.size(), QSize(512, 256));
    QCOMPARE(QImage(dir.filePath("two/T1map.png")).width(), l.size.width());

    for (const QString &bad : {QString("3"), QString("-1"), QString("one")}) {
        run = runExport({dir.path(), "--slice", bad, "--output", dir.filePath("bad")});
        QCOMPARE(run.status(), 1);
        QVERIFY2(run.err.contains("is not a slice from 0 to 2"), run.err.constData());
        QVERIFY(!QFile::exists(dir.filePath("bad")));
    }
}

namespace {

// The maps of one axial slice of `across` x `down` voxels of 2 x 6 mm in
// dir: stored as LAS (i to the patient's left, j to anterior) or transposed
// (ALS: i to anterior, j to the left). Every map holds at the voxel `left`
// steps to the left and `front` steps to the front the value 10 front + left.
void writeAxialSlice(const QString &dir, bool transposed)
{
    const int left = 12, front = 3;
    DataGeometry g;
    g.grid.dims[0] = transposed ? front : left;
    g.grid.dims[1] = transposed ? left : front;
    g.grid.dims[2] = 1;
    g.grid.sformCode = 1;
    const float toLeft[3] = {-2.f, 0.f, 0.f}, toFront[3] = {0.f, 6.f, 0.f};
    for (int r = 0; r < 3; ++r) {
        g.grid.srow[r][0] = transposed ? toFront[r] : toLeft[r];
        g.grid.srow[r][1] = transposed ? toLeft[r] : toFront[r];
        g.grid.srow[r][2] = r == 2 ? 4.f : 0.f;
    }
    QVERIFY(writeFile(dir + "/" + kGeometryFileName, QByteArray::fromStdString(geometryFileText(g))));
    for (const MapKind &kind : mapKinds()) {
        QByteArray text;
        for (int j = 0; j < g.grid.dims[1]; ++j) {
            for (int i = 0; i < g.grid.dims[0]; ++i)
                text += QByteArray::number(transposed ? 10 * i + j : 10 * j + i) + ' ';
            text += '\n';
        }
        QVERIFY(writeFile(dir + "/" + kind.fileName, text));
    }
}

// The box of the widest run of colours of the map in each row: the slice
// itself (the colour bar beside it is narrow).
QRect mapBox(const QImage &picture)
{
    QRect box;
    for (int y = 0; y < picture.height(); ++y) {
        int runStart = -1, bestStart = 0, bestLength = 0;
        for (int x = 0; x <= picture.width(); ++x) {
            const QRgb c = x < picture.width() ? picture.pixel(x, y) : qRgb(255, 255, 255);
            const bool coloured = qRed(c) != qGreen(c) || qGreen(c) != qBlue(c);
            if (coloured && runStart < 0)
                runStart = x;
            if (!coloured && runStart >= 0) {
                if (x - runStart > bestLength) {
                    bestLength = x - runStart;
                    bestStart = runStart;
                }
                runStart = -1;
            }
        }
        if (bestLength >= 100)
            box |= QRect(bestStart, y, bestLength, 1);
    }
    return box;
}

// Whether the rectangle holds dark (letter) pixels.
bool inked(const QImage &picture, const QRect &area)
{
    for (int y = std::max(area.top(), 0); y <= std::min(area.bottom(), picture.height() - 1); ++y)
        for (int x = std::max(area.left(), 0); x <= std::min(area.right(), picture.width() - 1); ++x)
            if (qGray(picture.pixel(x, y)) < 100)
                return true;
    return false;
}

}  // namespace

// 12 x 3 pixels of 2 x 6 mm cover 24 x 18 mm: drawn 4:3 (not 4:1), anterior
// up and the patient's right on the left (radiological), the letters at the
// edges; the same slice stored transposed draws the very same picture.
void TestMapExport::picturesKeepThePixelsAspectAndTheStandardView()
{
    QTemporaryDir standard, transposed;
    writeAxialSlice(standard.path(), false);
    writeAxialSlice(transposed.path(), true);
    for (const QTemporaryDir *dir : {&standard, &transposed}) {
        const Outcome run = runExport({dir->path()});
        QVERIFY2(run.status() == 0, run.err.constData());
        const Outcome neurological = runExport(
            {dir->path(), "--neurological", "--output", dir->filePath("n")});
        QVERIFY2(neurological.status() == 0, neurological.err.constData());
    }
    const QImage picture(standard.filePath("export/T1map.png"));
    QVERIFY(!picture.isNull());
    QCOMPARE(QImage(transposed.filePath("export/T1map.png")), picture);
    QCOMPARE(QImage(transposed.filePath("n/T1map.png")), QImage(standard.filePath("n/T1map.png")));

    const QRect map = mapBox(picture);
    QCOMPARE(map.size(), QSize(512, 384));
    // Anterior (front 2) at the top; the patient's right (left 0) at the
    // left: value 20 in the top left corner, 2 in the bottom right... the
    // lowest value (0) at the bottom left, the highest (31) at the top right.
    const QRgb topRight = picture.pixel(map.right() - 5, map.top() + 5);
    const QRgb bottomLeft = picture.pixel(map.left() + 5, map.bottom() - 5);
    QCOMPARE(bottomLeft & 0xffffff, QRgb(0x440154));  // 0, the first colour
    QCOMPARE(topRight & 0xffffff, QRgb(0xfde725));    // 31, the last
    // The letters: A above, P below, R at the left, L at the right.
    QVERIFY(inked(picture, QRect(map.center().x() - 10, map.top() - 18, 20, 16)));
    QVERIFY(inked(picture, QRect(map.center().x() - 10, map.bottom() + 2, 20, 16)));
    QVERIFY(inked(picture, QRect(map.left() - 18, map.center().y() - 10, 16, 20)));
    QVERIFY(inked(picture, QRect(map.right() + 2, map.center().y() - 10, 16, 20)));
    // Neurological: the patient's left on the left.
    const QImage neurological(standard.filePath("n/T1map.png"));
    const QRect flipped = mapBox(neurological);
    QCOMPARE(neurological.pixel(flipped.left() + 5, flipped.top() + 5) & 0xffffff, QRgb(0xfde725));
}

void TestMapExport::mapsThatDoNotFitTheGridAreRefused_data()
{
    QTest::addColumn<QByteArray>("geometry");  // empty: a grid of 5 x 2 x 2 voxels
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("expected");
    QTest::newRow("another grid") << QByteArray() << QStringList()
                                  << "the maps are 4 rows of 4 values, but geometry.json describes 5 x 2 x 2 voxels";
    QTest::newRow("not JSON") << QByteArray("{\"dimensions\": [4, ") << QStringList()
                              << "geometry.json is not a JSON object";
    QTest::newRow("no grid") << QByteArray("{\"dimensions\": [4, 2, 2]}") << QStringList()
                             << "geometry.json lacks the dimensions, voxel sizes, qform, sform or intensity scale";
    QTest::newRow("--slice without a grid") << QByteArray("none") << QStringList{"--slice", "0"}
                                            << "--slice needs a scan imported with its geometry.json";
}

void TestMapExport::mapsThatDoNotFitTheGridAreRefused()
{
    QFETCH(QByteArray, geometry);
    QFETCH(QStringList, options);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    writeMaps(dir.path(), 4, 4);
    if (geometry.isEmpty())
        writeGeometry(dir.path(), 5, 2, 2);
    else if (geometry != "none")
        QVERIFY(writeFile(dir.filePath("geometry.json"), geometry));
    const Outcome run = runExport(QStringList{dir.path()} << options);
    QCOMPARE(run.status(), 1);
    QVERIFY2(run.err.contains(expected.toUtf8()), run.err.constData());
    QVERIFY(!QFile::exists(dir.filePath("export")));
}

// The pictures' labels need the fonts of a QGuiApplication.
QTEST_MAIN(TestMapExport)
#include "tst_mapExport.moc"
