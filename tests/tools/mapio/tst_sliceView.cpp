// SPDX-License-Identifier: MPL-2.0
// A scan's slice in the standard view: pixels with their physical aspect,
// any in-plane storage turned the same way, and the edges' letters from the
// voxel-to-world matrix.

#include "export/gridExport.h"
#include "mapio/sliceView.h"

#include <QtTest>

#include <cmath>

namespace {

// A grid whose sform (code 1) has the given world steps along i, j and k.
VolumeGeometry gridWithSteps(int nx, int ny, int nz, std::array<std::array<float, 3>, 3> steps)
{
    VolumeGeometry g;
    g.dims[0] = nx;
    g.dims[1] = ny;
    g.dims[2] = nz;
    g.sformCode = 1;
    for (int c = 0; c < 3; ++c) {
        g.voxelSize[c] = float(std::sqrt(steps[c][0] * steps[c][0] + steps[c][1] * steps[c][1]
                                         + steps[c][2] * steps[c][2]));
        for (int r = 0; r < 3; ++r)
            g.srow[r][c] = steps[c][r];
    }
    return g;
}

// The same grid held by its qform only: identity rotation, the voxel sizes given.
VolumeGeometry qformGrid(int nx, int ny, float dx, float dy)
{
    VolumeGeometry g;
    g.dims[0] = nx;
    g.dims[1] = ny;
    g.dims[2] = 1;
    g.voxelSize[0] = dx;
    g.voxelSize[1] = dy;
    g.qformCode = 1;
    return g;
}

QString lettersOf(const SliceView &v)
{
    return QString::fromStdString(v.left + v.right + v.top + v.bottom);
}

// Grids of every kind of slice with the letters of their edges (left,
// right, top, bottom) in both conventions.
struct NamedGrid {
    QString name;
    VolumeGeometry grid;
    QString radiological;
    QString neurological;
};
QList<NamedGrid> namedGrids()
{
    // Rotated 20 degrees about z: the nearest standard view.
    const float c20 = std::cos(0.349f), s20 = std::sin(0.349f);
    return {
        {"axial RAS", gridWithSteps(4, 4, 4, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}), "RLAP", "LRAP"},
        {"axial LPS", gridWithSteps(4, 4, 4, {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}), "RLAP", "LRAP"},
        {"coronal", gridWithSteps(4, 4, 4, {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}}), "RLSI", "LRSI"},
        // Posterior on the right in either convention.
        {"sagittal", gridWithSteps(4, 4, 4, {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}}), "APSI", "APSI"},
        {"oblique axial", gridWithSteps(4, 4, 4, {{{c20, s20, 0}, {-s20, c20, 0}, {0, 0, 1}}}), "RLAP", "LRAP"},
        {"qform only", qformGrid(4, 4, 1.f, 1.f), "RLAP", "LRAP"},
    };
}

}  // namespace

Q_DECLARE_METATYPE(VolumeGeometry)

class TestSliceView : public QObject {
    Q_OBJECT

private slots:
    // 12 x 3 pixels of 2 x 6 mm cover 24 x 18 mm: a picture of 4:3, not 4:1.
    void pixelsKeepTheirPhysicalAspect()
    {
        const SliceView view = sliceView(qformGrid(12, 3, 2.f, 6.f));
        QVERIFY(!view.transposed);
        QCOMPARE(view.pixelWidth, 2.0);
        QCOMPARE(view.pixelHeight, 6.0);
        QCOMPARE(shownPictureSize(view, 512), QSize(512, 384));
        QCOMPARE(shownPictureSize(plainSliceView(3, 12), 480), QSize(480, 120));
    }

    // An axial slice stored with i running to the front and j to the left
    // (ALS) is shown as the same picture as one stored the standard way (LAS),
    // with the same pixel sizes and letters.
    void transposedStorageGivesTheStandardPicture_data()
    {
        QTest::addColumn<int>("convention");
        QTest::newRow("radiological") << int(ViewConvention::Radiological);
        QTest::newRow("neurological") << int(ViewConvention::Neurological);
    }
    void transposedStorageGivesTheStandardPicture()
    {
        QFETCH(int, convention);
        const auto c = ViewConvention(convention);
        const int nx = 5, ny = 3;  // of the standard storage: 5 steps to the left, 3 to the front
        const VolumeGeometry las = gridWithSteps(nx, ny, 1, {{{-2, 0, 0}, {0, 6, 0}, {0, 0, 4}}});
        const VolumeGeometry als = gridWithSteps(ny, nx, 1, {{{0, 6, 0}, {-2, 0, 0}, {0, 0, 4}}});
        // Voxel (i, j) of LAS is voxel (j, i) of ALS: the same point in the scanner.
        std::vector<double> stored(nx * ny), storedTransposed(nx * ny);
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                stored[std::size_t(j * nx + i)] = 10 * j + i;
                storedTransposed[std::size_t(i * ny + j)] = 10 * j + i;
            }
        const SliceView standard = sliceView(las, c), transposed = sliceView(als, c);
        QVERIFY(!standard.transposed);
        QVERIFY(transposed.transposed);
        QCOMPARE(transposed.shownRows(), standard.shownRows());
        QCOMPARE(transposed.shownColumns(), standard.shownColumns());
        QCOMPARE(shownValues(storedTransposed, transposed), shownValues(stored, standard));
        QCOMPARE(transposed.pixelWidth, standard.pixelWidth);
        QCOMPARE(transposed.pixelHeight, standard.pixelHeight);
        QCOMPARE(lettersOf(transposed), lettersOf(standard));
        QCOMPARE(shownPictureSize(transposed, 300), shownPictureSize(standard, 300));
        // Anterior (j = ny - 1) at the top; at the left the patient's right
        // (i = 0) in radiological convention, the left (i = nx - 1) in neurological.
        const double topLeft = 10 * (ny - 1) + (c == ViewConvention::Radiological ? 0 : nx - 1);
        QCOMPARE(shownValues(stored, standard).front(), topLeft);
    }

    // The letters of the four edges (left, right, top, bottom) follow the
    // matrix in either convention.
    void lettersFromTheMatrix_data()
    {
        QTest::addColumn<VolumeGeometry>("grid");
        QTest::addColumn<int>("convention");
        QTest::addColumn<QString>("letters");
        for (const NamedGrid &g : namedGrids()) {
            QTest::newRow(qPrintable(g.name + ", radiological"))
                << g.grid << int(ViewConvention::Radiological) << g.radiological;
            QTest::newRow(qPrintable(g.name + ", neurological"))
                << g.grid << int(ViewConvention::Neurological) << g.neurological;
        }
    }
    void lettersFromTheMatrix()
    {
        QFETCH(VolumeGeometry, grid);
        QFETCH(int, convention);
        QFETCH(QString, letters);
        QCOMPARE(lettersOf(sliceView(grid, ViewConvention(convention))), letters);
    }

    // How a slice stored without transposition is flipped to show the scan
    // as a viewer in radiological convention does: anterior (axial) or
    // superior up, the patient's left on the right (posterior on the right of
    // a sagittal slice), from the sform or, without one, the qform.
    void flipsOfTheStandardView_data()
    {
        // The sform's three axis columns (i, j, slice), 2 mm voxels.
        QTest::addColumn<QVector<float>>("axes");
        QTest::addColumn<bool>("flipRows");
        QTest::addColumn<bool>("flipColumns");
        // dcm2niix's usual axial grid: i to the patient's left, j to anterior.
        QTest::newRow("axial, LAS") << QVector<float>{-2, 0, 0, 0, 2, 0, 0, 0, 2} << true << false;
        QTest::newRow("axial, RAS") << QVector<float>{2, 0, 0, 0, 2, 0, 0, 0, 2} << true << true;
        QTest::newRow("axial, LPS") << QVector<float>{-2, 0, 0, 0, -2, 0, 0, 0, 2} << false << false;
        // Coronal: j to superior; sagittal: i to posterior, j to superior.
        QTest::newRow("coronal") << QVector<float>{-2, 0, 0, 0, 0, 2, 0, 2, 0} << true << false;
        QTest::newRow("sagittal") << QVector<float>{0, -2, 0, 0, 0, 2, 2, 0, 0} << true << false;
        QTest::newRow("oblique axial, 20 degrees")
            << QVector<float>{-1.88f, 0.68f, 0, 0.68f, 1.88f, 0.2f, 0, -0.2f, 2} << true << false;
    }
    void flipsOfTheStandardView()
    {
        QFETCH(QVector<float>, axes);
        QFETCH(bool, flipRows);
        QFETCH(bool, flipColumns);
        VolumeGeometry g;
        g.dims[0] = g.dims[1] = g.dims[2] = 4;
        g.sformCode = 1;
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                g.srow[r][c] = axes[c * 3 + r];
        const SliceView view = sliceView(g);
        QVERIFY(!view.transposed);
        QCOMPARE(view.flipRows, flipRows);
        QCOMPARE(view.flipColumns, flipColumns);
        // Without an sform the qform decides: dcm2niix's LAS as a quaternion.
        VolumeGeometry q;
        q.dims[0] = q.dims[1] = q.dims[2] = 4;
        q.qformCode = 1;
        q.qfac = -1.f;
        q.quatern[1] = 1.f;  // 180 degrees about y: i to -x, k to -z, then qfac turns k back
        const SliceView las = sliceView(q);
        QVERIFY(las.flipRows);
        QVERIFY(!las.flipColumns);
    }

    // Shown and stored pixels correspond one to one, whatever the view.
    void shownAndStoredPixelsCorrespond()
    {
        for (bool transposed : {false, true})
            for (int flips = 0; flips < 4; ++flips) {
                SliceView v = plainSliceView(3, 5);
                v.transposed = transposed;
                v.flipRows = flips & 1;
                v.flipColumns = flips & 2;
                QSet<int> seen;
                for (int r = 0; r < v.shownRows(); ++r)
                    for (int c = 0; c < v.shownColumns(); ++c) {
                        int j = -1, i = -1, r2 = -1, c2 = -1;
                        v.storedAt(r, c, j, i);
                        QVERIFY(j >= 0 && j < 3 && i >= 0 && i < 5);
                        v.shownAt(j, i, r2, c2);
                        QCOMPARE(r2, r);
                        QCOMPARE(c2, c);
                        seen.insert(j * 5 + i);
                    }
                QCOMPARE(seen.size(), 15);
            }
    }
};

QTEST_GUILESS_MAIN(TestSliceView)
#include "tst_sliceView.moc"
