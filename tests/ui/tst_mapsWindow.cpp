// SPDX-License-Identifier: MPL-2.0
// The maps window as a viewer: region statistics against numbers computed
// from the map text files (of a simulated phantom and of small maps), the
// value under the mouse under every zoom, pan and colour window, the slices
// of an imported scan, the residual tab, the colour controls, Save picture,
// and where the window is placed on a 1280 x 800 screen.

#include "base/vocabulary.h"
#include "export/gridExport.h"
#include "export/mapPicture.h"
#include "support/consoleFixture.h"
#include "support/testFiles.h"
#include "ui/mapsWindow.h"
#include "ui/regionStatistics.h"
#include "ui/shownMaps.h"
#include "ui/windowPlacement.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace {

// A map file's rows, read here without the program's reader.
std::vector<std::vector<double>> mapRowsOf(const QString &path)
{
    std::vector<std::vector<double>> rows;
    std::ifstream in(path.toStdString());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<double> row;
        std::string word;
        while (words >> word)
            row.push_back(word == "nan" ? std::nan("") : std::stod(word));
        rows.push_back(row);
    }
    return rows;
}

struct Expected {
    std::size_t pixels = 0;
    double mean = 0, sd = 0, median = 0;
};

// Mean, sample standard deviation and median of the finite values at the
// (row, column) pixels of a map file.
Expected statisticsOf(const QString &path, const QList<QPoint> &pixels)
{
    const auto rows = mapRowsOf(path);
    std::vector<double> v;
    for (const QPoint &p : pixels) {
        const double x = rows[std::size_t(p.y())][std::size_t(p.x())];
        if (std::isfinite(x))
            v.push_back(x);
    }
    Expected e;
    e.pixels = v.size();
    if (v.empty())
        return e;
    long double sum = 0;
    for (double x : v)
        sum += x;
    e.mean = double(sum / v.size());
    long double squares = 0;
    for (double x : v)
        squares += (x - e.mean) * (x - e.mean);
    e.sd = v.size() > 1 ? double(std::sqrt(squares / (v.size() - 1))) : 0.0;
    std::sort(v.begin(), v.end());
    e.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return e;
}

// Five maps of rows x columns whose values tell their pixel apart: map m at
// (r, c) holds (m + 1) * 1000 + r * columns + c + a fraction.
void writeMaps(const QString &directory, int rows, int columns, const QString &extra = QString())
{
    QStringList names = mapNames();
    if (!extra.isEmpty())
        names << extra;
    for (int m = 0; m < names.size(); ++m) {
        QByteArray text;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c)
                text += QByteArray::number((m + 1) * 1000 + r * columns + c + 0.25 * ((r * 7 + c * 3) % 4), 'g', 6)
                        + ' ';
            text += '\n';
        }
        QVERIFY(writeFile(directory + '/' + names[m], text));
    }
}

// A grid of nx x ny x nz voxels of 1 mm held by its qform, as the import
// writes one, and its geometry file in directory.
DataGeometry gridOf(int nx, int ny, int nz)
{
    DataGeometry g;
    g.grid.dims[0] = nx;
    g.grid.dims[1] = ny;
    g.grid.dims[2] = nz;
    g.grid.qformCode = 1;
    return g;
}
bool writeGeometry(const QString &directory, const DataGeometry &g)
{
    return writeFile(directory + '/' + kGeometryFileName, QByteArray::fromStdString(geometryFileText(g)));
}

// The screen point at the centre of the stored pixel.
QPoint centreOf(const MapPictureView &view, int row, int column)
{
    int r = 0, c = 0;
    view.sliceView().shownAt(row, column, r, c);
    const QPointF p = view.screenPoint(QPointF(c + 0.5, r + 0.5));
    return QPoint(int(std::floor(p.x())), int(std::floor(p.y())));
}

void drag(QWidget *w, Qt::MouseButton button, const QList<QPoint> &path)
{
    QTest::mousePress(w, button, Qt::NoModifier, path.front());
    for (const QPoint &p : path.mid(1)) {
        QMouseEvent move(QEvent::MouseMove, p, Qt::NoButton, button, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    QTest::mouseRelease(w, button, Qt::NoModifier, path.back());
}

}  // namespace

class TestMapsWindow : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        scratch.reset(new QTemporaryDir);
        QVERIFY(scratch->isValid());
        window.reset(new MapsWindow);
        window->resize(900, 640);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup() { window.reset(); }

    // A phantom simulated and matched as a user would: a rectangle drawn with
    // the mouse over a tube gives, for every map, the mean, SD, median and
    // pixel count of the map files' values inside it.
    void regionOfThePhantomEqualsTheMapFiles()
    {
        const QString dir = scratch->path() + "/phantom";
        const Outcome simulate = runProgram(SIMULATE_BINARY,
                                            {"--output", dir, "--t1", "100:3000:x1.3", "--t2", "10:1500:x1.3",
                                             "--rozptyl", "2:6:4", "--offresonance", "-20:20:10", "--m0",
                                             "0.9:1.0:0.1", "--phantom", "32", "--threads", "2"});
        QVERIFY(simulate.finished);
        QVERIFY2(simulate.exitCode == 0, simulate.err.constData());
        const Outcome run = runConsole(dir);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        show(dir, 0);
        MapPictureView *view = window->view(0);
        QVERIFY(view);

        // Rows 3 to 10, columns 4 to 12: drawn from corner pixel to corner pixel.
        window->findChild<QAction *>("actionRectangle")->trigger();
        drag(view, Qt::LeftButton, {centreOf(*view, 3, 4), centreOf(*view, 6, 8), centreOf(*view, 10, 12)});
        QList<QPoint> inside;
        for (int r = 3; r <= 10; ++r)
            for (int c = 4; c <= 12; ++c)
                inside << QPoint(c, r);
        checkStatistics(dir, inside);
    }

    // Other regions on small maps: a freehand triangle, a click (one pixel),
    // and a region on a slice whose mask leaves pixels out.
    void regionStatisticsOfOtherShapes_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("freehand triangle") << "triangle";
        QTest::newRow("a click takes one pixel") << "click";
        QTest::newRow("a rectangle over masked pixels") << "masked";
    }
    void regionStatisticsOfOtherShapes()
    {
        QFETCH(QString, shape);
        const QString dir = scratch->path();
        const int rows = 8, columns = 10;
        if (shape == "masked") {
            // One slice of 10 x 8 whose left half is outside the mask.
            DataGeometry g = gridOf(columns, rows, 1);
            g.maskSource = "test";
            g.inside.assign(std::size_t(rows * columns), 0);
            for (int r = 0; r < rows; ++r)
                for (int c = columns / 2; c < columns; ++c)
                    g.inside[std::size_t(r * columns + c)] = 1;
            QVERIFY(writeGeometry(dir, g));
        }
        writeMaps(dir, rows, columns);
        show(dir, rows);
        MapPictureView *view = window->view(0);
        QList<QPoint> inside;
        if (shape == "triangle") {
            window->findChild<QAction *>("actionFreehand")->trigger();
            // Corners at pixel corners (0,0), (8,0), (0,8) in a plain view: the
            // pixels whose centres lie below the diagonal.
            const auto at = [&](double x, double y) { return view->screenPoint(QPointF(x, y)).toPoint(); };
            drag(view, Qt::LeftButton, {at(0.01, 0.01), at(4, 0.01), at(7.99, 0.01), at(4, 4), at(0.01, 7.99)});
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c)
                    if (c + 0.5 + r + 0.5 < 8.0 - 0.02)
                        inside << QPoint(c, r);
        } else if (shape == "click") {
            window->findChild<QAction *>("actionRectangle")->trigger();
            QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centreOf(*view, 5, 7));
            inside << QPoint(7, 5);
        } else {
            window->findChild<QAction *>("actionRectangle")->trigger();
            drag(view, Qt::LeftButton, {centreOf(*view, 1, 2), centreOf(*view, 6, 7)});
            for (int r = 1; r <= 6; ++r)
                for (int c = 2; c <= 7; ++c)
                    inside << QPoint(c, r);
        }
        // The masked pixels are not numbers on show, and left out; the map files hold them.
        QList<QPoint> counted;
        for (const QPoint &p : inside)
            if (shape != "masked" || p.x() >= columns / 2)
                counted << p;
        checkStatistics(dir, counted);
        if (shape == "masked")
            QCOMPARE(window->regionStatistics().front().pixels, std::size_t(counted.size()));
    }

    // Whatever the zoom, pan and colour window, the pixel the status bar
    // names is the one drawn under the mouse, and its value is the file's.
    void valueUnderTheMouseStaysRight_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("fitted") << "fit";
        QTest::newRow("zoomed in by the wheel") << "wheel in";
        QTest::newRow("zoomed out by the wheel") << "wheel out";
        QTest::newRow("zoomed in three times about a corner") << "zoom corner";
        QTest::newRow("panned by a drag") << "pan";
        QTest::newRow("window and level by a right-button drag") << "level";
        QTest::newRow("anisotropic pixels, stored transposed") << "transposed";
    }
    void valueUnderTheMouseStaysRight()
    {
        QFETCH(QString, change);
        const QString dir = scratch->path();
        const int rows = 7, columns = 9;
        if (change == "transposed") {
            // i runs to the front (A), j to the left (L): drawn with A up.
            DataGeometry g = gridOf(columns, rows, 1);
            g.grid.sformCode = 1;
            const float srow[3][4] = {{0, -1.5f, 0, 0}, {4, 0, 0, 0}, {0, 0, 3, 0}};
            std::copy(&srow[0][0], &srow[0][0] + 12, &g.grid.srow[0][0]);
            QVERIFY(writeGeometry(dir, g));
        }
        writeMaps(dir, rows, columns);
        show(dir, rows);
        MapPictureView *view = window->view(0);
        QVERIFY(view);
        if (change == "transposed")
            QVERIFY(view->sliceView().transposed);
        const QPoint middle = view->mapArea().center();
        const QPointF before = view->shownPoint(QPointF(middle));
        if (change.startsWith("wheel")) {
            QWheelEvent wheel(QPointF(middle), view->mapToGlobal(middle), QPoint(), QPoint(0, change == "wheel in" ? 240 : -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &wheel);
            // The point under the mouse stays under it.
            const QPointF after = view->shownPoint(QPointF(middle));
            QVERIFY(std::fabs(after.x() - before.x()) < 1e-9 && std::fabs(after.y() - before.y()) < 1e-9);
        } else if (change == "zoom corner") {
            // About the pixel near the top left corner, which stays under the point.
            const QPointF corner(centreOf(*view, 1, 1));
            for (int i = 0; i < 3; ++i)
                view->zoomBy(1.7, corner);
            int row = -1, column = -1;
            QVERIFY(view->storedPixelAt(corner.toPoint(), row, column));
            QCOMPARE(QPoint(column, row), QPoint(1, 1));
        } else if (change == "pan") {
            drag(view, Qt::LeftButton, {middle, middle + QPoint(23, -17), middle + QPoint(37, -29)});
            QVERIFY(!view->placement().fitted);
        } else if (change == "level") {
            const double low = view->low(), high = view->high();
            drag(view, Qt::RightButton, {middle, middle + QPoint(30, -20), middle + QPoint(60, -40)});
            QVERIFY(view->low() != low || view->high() != high);
        }
        const QImage shown = view->shownPicture();
        const auto fileRows = mapRowsOf(dir + "/T1map.txt");
        int checked = 0;
        QSet<int> seen;
        const QRect area = view->mapArea();
        for (int y = area.top(); y <= area.bottom(); y += 3)
            for (int x = area.left(); x <= area.right(); x += 3) {
                int row = -1, column = -1;
                if (!view->storedPixelAt(QPoint(x, y), row, column))
                    continue;
                const double value = fileRows[std::size_t(row)][std::size_t(column)];
                QCOMPARE(view->map().at(row, column), value);
                QCOMPARE(shown.pixel(x, y), view->colourOf(value));
                ++checked;
                seen.insert(row * columns + column);
            }
        QVERIFY(checked > 100);
        QVERIFY(seen.size() > 1);
        // The status bar names that pixel and every map's value there.
        int row = -1, column = -1;
        const QPoint at = area.center() + QPoint(3, 2);
        QVERIFY(view->storedPixelAt(at, row, column));
        QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        const QString text = window->statusBar()->currentMessage();
        QVERIFY2(text.contains(QString("T1 %1 ms").arg(QString::number(fileRows[std::size_t(row)][std::size_t(column)], 'g', 6))),
                 qPrintable(text));
        const auto m0Rows = mapRowsOf(dir + "/M0mapa.txt");
        QVERIFY(text.endsWith(QString("M0 %1 a.u.").arg(QString::number(m0Rows[std::size_t(row)][std::size_t(column)], 'g', 6))));
    }

    // A scan of three slices, imported with its geometry file: opened at the
    // middle slice, paged with Page Up and Page Down and the slider, each
    // slice the map rows k * ny + j, in the standard view with its letters.
    void slicesOfAnImportedScan()
    {
        const QString dir = scratch->path();
        DataGeometry g = gridOf(6, 4, 3);
        g.grid.voxelSize[1] = 2.f;
        g.grid.voxelSize[2] = 5.f;
        QVERIFY(writeGeometry(dir, g));
        writeMaps(dir, 12, 6);
        show(dir, 12);
        QCOMPARE(window->slices(), 3);
        QCOMPARE(window->slice(), 1);
        MapPictureView *view = window->view(0);
        const SliceView sv = view->sliceView();
        QCOMPARE(QString::fromStdString(sv.left + sv.right + sv.top + sv.bottom), QString("RLAP"));
        QCOMPARE(sv.pixelHeight / sv.pixelWidth, 2.0);
        const auto file = mapRowsOf(dir + "/T1map.txt");
        const auto check = [&](int k) {
            QCOMPARE(window->slice(), k);
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 6; ++i)
                    QCOMPARE(view->map().at(j, i), file[std::size_t(k * 4 + j)][std::size_t(i)]);
            QVERIFY(window->cursorText(2, 5).startsWith(
                QString("voxel 5, 2, %1 (map row %2, column 5): T1 ").arg(k).arg(k * 4 + 2)));
        };
        check(1);
        QTest::keyClick(window.get(), Qt::Key_PageUp);
        check(2);
        QTest::keyClick(window.get(), Qt::Key_PageUp);  // past the last slice: stays
        check(2);
        QTest::keyClick(window.get(), Qt::Key_PageDown);
        check(1);
        window->findChild<QSlider *>("sliceSlider")->setValue(0);
        check(0);
        QTest::keyClick(window.get(), Qt::Key_PageDown);  // past the first: stays
        check(0);

        // In neurological convention the patient's left is on the left; the
        // region drawn in the other convention goes.
        window->setRegion(QPolygonF(QRectF(0, 0, 2, 2)));
        QVERIFY(!window->regionStatistics().empty());
        window->findChild<QAction *>("actionNeurological")->trigger();
        QCOMPARE(QString::fromStdString(view->sliceView().left + view->sliceView().right), QString("LR"));
        QVERIFY(view->region().isEmpty());
        QVERIFY(window->regionStatistics().empty());
        check(0);
    }

    // The residual map is a sixth tab when the directory holds one.
    void residualMapIsASixthTab_data()
    {
        QTest::addColumn<bool>("withResidual");
        QTest::newRow("five maps") << false;
        QTest::newRow("five maps and residual.txt") << true;
    }
    void residualMapIsASixthTab()
    {
        QFETCH(bool, withResidual);
        writeMaps(scratch->path(), 3, 4, withResidual ? QString(kResidualMap.fileName) : QString());
        show(scratch->path(), 3);
        QCOMPARE(window->tabs()->count(), withResidual ? 6 : 5);
        if (withResidual) {
            QCOMPARE(window->tabs()->tabText(5), QString("residual"));
            QCOMPARE(window->view(5)->map().values, readMapFile((scratch->path() + "/residual.txt").toStdString(), 3).grid.values);
            QVERIFY(window->cursorText(0, 0).endsWith(", residual 6000"));
        }
    }

    // The colour window by the two fields and by the reset; the colour map by
    // its box; off-resonance centred on zero.
    void colourWindowAndMap()
    {
        writeMaps(scratch->path(), 6, 6);
        show(scratch->path(), 6);
        MapPictureView *t1 = window->view(0);
        const ValueWindow opening = percentileWindow(t1->map().values);
        QCOMPARE(t1->low(), opening.low);
        QCOMPARE(t1->high(), opening.high);
        auto *level = window->findChild<QLineEdit *>("levelField");
        auto *width = window->findChild<QLineEdit *>("widthField");
        QCOMPARE(level->text(), QString::number((opening.low + opening.high) / 2, 'g', 6));
        level->setText("1010");
        width->setText("20");
        emit width->editingFinished();
        QCOMPARE(t1->low(), 1000.0);
        QCOMPARE(t1->high(), 1020.0);
        QCOMPARE(t1->colourOf(999), colourMapColour(ColourMap::Viridis, 0));
        QCOMPARE(t1->colourOf(1021), colourMapColour(ColourMap::Viridis, 255));
        // A width below zero is refused.
        width->setText("-5");
        emit width->editingFinished();
        QCOMPARE(width->text(), QString("20"));
        window->findChild<QAction *>("actionResetColours")->trigger();
        QCOMPARE(t1->low(), opening.low);
        QCOMPARE(t1->high(), opening.high);
        auto *box = window->findChild<QComboBox *>("colourMapBox");
        box->setCurrentIndex(box->findText("grey"));
        emit box->activated(box->currentIndex());
        QCOMPARE(t1->colourMap(), ColourMap::Grey);
        QCOMPARE(t1->colourOf(opening.high), qRgb(255, 255, 255));

        window->tabs()->setCurrentIndex(OffresonanceMap);
        MapPictureView *off = window->view(OffresonanceMap);
        QCOMPARE(off->colourMap(), ColourMap::Diverging);
        QCOMPARE(off->low(), -off->high());
        QCOMPARE(box->currentText(), QString("diverging"));
        QCOMPARE(off->colourOf(0.0), colourMapColour(ColourMap::Diverging, 128));
    }

    // "Save picture..." writes the view on show as a PNG.
    void savePictureWritesTheViewOnShow()
    {
        writeMaps(scratch->path(), 5, 5);
        show(scratch->path(), 5);
        QString suggested;
        const QString path = scratch->path() + "/picture";
        window->setSaveChooser([&](const QString &s) {
            suggested = s;
            return path;
        });
        window->tabs()->setCurrentIndex(1);
        window->findChild<QAction *>("actionSavePicture")->trigger();
        QCOMPARE(suggested, scratch->path() + "/T2map.png");
        const QImage saved(path + ".png");
        QVERIFY(!saved.isNull());
        QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), window->view(1)->shownPicture());
        // A place that cannot be written is said so.
        window->setSaveChooser([&](const QString &) { return scratch->path() + "/missing/dir/x.png"; });
        window->findChild<QAction *>("actionSavePicture")->trigger();
        QVERIFY(window->statusBar()->currentMessage().startsWith("The picture could not be saved"));
    }

    // On a 1280 x 800 screen the maps window goes beside the main window when
    // there is room, else over it, and always whole on the screen.
    void placedWholeOnTheScreen_data()
    {
        QTest::addColumn<QRect>("main");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QString>("where");
        const QRect screen(0, 0, 1280, 800);
        QTest::newRow("default size, centred: over it") << QRect(289, 135, 702, 530) << screen << QSize(790, 650) << "over";
        QTest::newRow("at the left edge: to its right") << QRect(0, 40, 702, 530) << screen << QSize(560, 650) << "right";
        QTest::newRow("at the right edge: to its left") << QRect(700, 40, 560, 530) << screen << QSize(600, 650) << "left";
        QTest::newRow("maximised: over it") << screen << screen << QSize(790, 650) << "over";
        QTest::newRow("moved partly off the screen") << QRect(1000, 600, 702, 530) << screen << QSize(790, 650) << "left";
        QTest::newRow("wanted larger than the screen") << QRect(0, 0, 702, 530) << screen << QSize(1500, 900) << "over";
        QTest::newRow("a second screen to the right")
            << QRect(1300, 100, 702, 530) << QRect(1280, 0, 1280, 800) << QSize(500, 650) << "right";
    }
    void placedWholeOnTheScreen()
    {
        QFETCH(QRect, main);
        QFETCH(QRect, screen);
        QFETCH(QSize, wanted);
        QFETCH(QString, where);
        const QRect placed = placeBeside(main, screen, wanted);
        QVERIFY2(wholeOn(placed, screen), qPrintable(QString("%1,%2 %3x%4").arg(placed.x()).arg(placed.y())
                                                         .arg(placed.width()).arg(placed.height())));
        QCOMPARE(placed.size(), wanted.boundedTo(screen.size()));
        if (where == "right")
            QVERIFY(placed.left() > main.right());
        else if (where == "left")
            QVERIFY(placed.right() < main.left());
        else
            QVERIFY(placed.intersects(main));
    }

private:
    void show(const QString &dir, int rows)
    {
        ShownMaps maps = readShownMaps(dir.toStdString(), rows);
        QVERIFY2(maps.ok, maps.error.c_str());
        window->showMaps(std::move(maps), dir);
        QCoreApplication::processEvents();
    }
    // The region table and regionStatistics() hold what the map files give.
    void checkStatistics(const QString &dir, const QList<QPoint> &pixels)
    {
        const std::vector<RegionStatistics> &got = window->regionStatistics();
        QCOMPARE(int(got.size()), 5);
        QTableWidget *table = window->regionTable();
        for (std::size_t m = 0; m < 5; ++m) {
            const Expected e = statisticsOf(dir + '/' + kMaps[m].fileName, pixels);
            QCOMPARE(got[m].pixels, e.pixels);
            QCOMPARE(got[m].mean, e.mean);
            QCOMPARE(got[m].median, e.median);
            if (e.sd == 0.0)
                QCOMPARE(got[m].standardDeviation, 0.0);
            else
                QCOMPARE(got[m].standardDeviation, e.sd);
            QCOMPARE(table->item(int(m), 0)->text(), QString::number(e.mean, 'g', 6));
            QCOMPARE(table->item(int(m), 2)->text(), QString::number(e.median, 'g', 6));
            QCOMPARE(table->item(int(m), 3)->text(), QString::number(e.pixels));
        }
    }

    QScopedPointer<QTemporaryDir> scratch;
    std::unique_ptr<MapsWindow> window;
};

QTEST_MAIN(TestMapsWindow)
#include "tst_mapsWindow.moc"
