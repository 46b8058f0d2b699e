// SPDX-License-Identifier: MPL-2.0
// The look of a map picture: its colour window, round ticks, maps of one
// value, pixels outside a mask, orientation, and the overview's panels.

#include "export/mapPicture.h"
#include "export/viridis.h"
#include "support/programRun.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// The values run row by row, so the value of row r and column c sits at r * columns + c. The
// vector must hold rows * columns of them, since nothing here checks its length.
MapGrid gridOf(int rows, int columns, std::vector<double> values)
{
    MapGrid m;
    m.rows = rows;
    m.columns = columns;
    m.values = std::move(values);
    return m;
}

// Row and column count cells as they are drawn, from the top left. In a flipped view cell (0, 0)
// therefore shows the map's last row, not its first.
QPoint centreOf(const MapLayout &l, int row, int column) { return l.pixel(row, column).center(); }

// The viridis index whose colour is nearest to c.
int viridisIndexOf(QRgb c)
{
    int best = 0;
    // Larger than any distance, which is at most 3 * 255 = 765, so the first colour tried always
    // replaces it.
    int bestDistance = 1 << 30;
    for (int i = 0; i < 256; ++i) {
        const QRgb v = viridisColour(i);
        // Distance is the sum of the differences of the three channels; alpha plays no part. Every
        // colour finds some index, even a grey one, so an index alone does not prove that a pixel
        // came from the colour map.
        const int d = std::abs(qRed(v) - qRed(c)) + std::abs(qGreen(v) - qGreen(c)) + std::abs(qBlue(v) - qBlue(c));
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot named with _data supplies the rows for the
// test it is named after. Some tests check plain numbers and text, others read pixels of a
// rendered picture. The latter find their pixels through pictureLayout, which must get the same
// map, view, style and size as the rendering, or the cells would be looked up in the wrong place.
class TestMapPicture : public QObject {
    Q_OBJECT

private slots:
    void windowLeavesOutOutliersAndNonNumbers();
    void ticksAreRoundAndInsideTheWindow_data();
    void ticksAreRoundAndInsideTheWindow();
    void tickTextHasTheDecimalsOfTheStep_data();
    void tickTextHasTheDecimalsOfTheStep();
    void anOutlierDoesNotDarkenTheRest();
    void aFixedWindowClampsToTheEndColours();
    void aMapOfOneValueTakesItsOwnColour_data();
    void aMapOfOneValueTakesItsOwnColour();
    void slicesOfOneValueDifferInAWindowOfTheWholeMap();
    void pixelsThatAreNotNumbersAreGrey();
    void flippedRowsPutTheFirstRowAtTheBottom();
    void overviewCentresItsShortLastRow();
    void exportToolTakesAWindowPerMap();
};

void TestMapPicture::windowLeavesOutOutliersAndNonNumbers()
{
    std::vector<double> values;
    for (int i = 1; i <= 100; ++i)
        values.push_back(i);
    values.push_back(1e9);
    values.push_back(std::nan(""));
    values.push_back(-INFINITY);
    // The NaN and the infinity drop out first, which leaves 101 values: 1 to 100 and 1e9. The
    // expected ends, 3 and 99, are the third from the bottom and the third from the top, so the
    // single huge value cannot stretch the window.
    const ValueWindow w = percentileWindow(values);
    QVERIFY(!w.empty);
    QCOMPARE(w.low, 3.0);
    QCOMPARE(w.high, 99.0);
    // From 0 to 100 percent the outlier counts again, but the low end is 1 and not minus infinity:
    // values that are not finite stay out whatever the percentages.
    const ValueWindow all = percentileWindow(values, 0.0, 100.0);
    QCOMPARE(all.low, 1.0);
    QCOMPARE(all.high, 1e9);
    QVERIFY(percentileWindow({std::nan(""), INFINITY}).empty);
    QVERIFY(percentileWindow({7.0, 7.0, 7.0}).constant());
}

void TestMapPicture::ticksAreRoundAndInsideTheWindow_data()
{
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("step");  // the step the ticks must have; 0 for a single tick
    // The multiples of 500 inside are 500, 1000, 1500 and 2000; 0 lies below the window and 2500
    // above it.
    QTest::newRow("T1 from 20 to 2316.1 ms") << 20.0 << 2316.1 << 500.0;
    QTest::newRow("off-resonance around zero") << -28.0 << 28.0 << 10.0;
    // Both ends are themselves multiples of the step, so this row needs ticks exactly on the
    // window's edges: 0.85, 0.90, 0.95, 1.00 and 1.05.
    QTest::newRow("M0 near one") << 0.85 << 1.05 << 0.05;
    QTest::newRow("a narrow window between round values") << 1.01 << 1.09 << 0.02;
    QTest::newRow("large values") << 1.2e6 << 9.7e6 << 2e6;
    QTest::newRow("one value") << 1500.0 << 1500.0 << 0.0;
}

void TestMapPicture::ticksAreRoundAndInsideTheWindow()
{
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(double, step);
    const std::vector<double> ticks = niceTicks(low, high);
    QVERIFY(!ticks.empty());
    QVERIFY(ticks.size() <= 6);
    // A window without width has no step to divide by, so its only tick is the value itself and
    // the checks below are skipped.
    if (step == 0.0) {
        QCOMPARE(ticks.size(), std::size_t(1));
        QCOMPARE(ticks[0], low);
        return;
    }
    QVERIFY(ticks.size() >= 2);
    // The tolerance scales with the step because multiples of 0.05 are not exact in binary; a tick
    // meant for the edge may land a hair outside it.
    const double eps = step * 1e-6;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        QVERIFY2(ticks[i] >= low - eps && ticks[i] <= high + eps, qPrintable(QString::number(ticks[i])));
        QVERIFY(std::fabs(ticks[i] / step - std::round(ticks[i] / step)) < 1e-6);  // a round value
        if (i > 0)
            QVERIFY(std::fabs(ticks[i] - ticks[i - 1] - step) < eps);
    }
    // No room was left for one more tick at either end.
    QVERIFY(ticks.front() - step < low - eps);
    QVERIFY(ticks.back() + step > high + eps);
}

void TestMapPicture::tickTextHasTheDecimalsOfTheStep_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("step");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole milliseconds") << 1500.0 << 500.0 << "1500";
    // The step sets the decimals, not the value: 0.9 gets a trailing zero so that it matches
    // neighbours such as 0.95.
    QTest::newRow("two decimals for a step of 0.05") << 0.9 << 0.05 << "0.90";
    QTest::newRow("negative hertz") << -20.0 << 10.0 << "-20";
    QTest::newRow("zero") << 0.0 << 10.0 << "0";
    QTest::newRow("millions in exponent form") << 4e6 << 2e6 << "4e+06";
}

void TestMapPicture::tickTextHasTheDecimalsOfTheStep()
{
    QFETCH(double, value);
    QFETCH(double, step);
    QFETCH(QString, text);
    QCOMPARE(tickText(value, step), text);
}

void TestMapPicture::anOutlierDoesNotDarkenTheRest()
{
    // 99 values from 0 to 98 and one value a thousand times larger.
    std::vector<double> values;
    for (int i = 0; i < 99; ++i)
        values.push_back(i);
    values.push_back(1e5);
    const MapGrid map = gridOf(10, 10, values);
    const QImage picture = renderMapPicture(map, "T2", 200);
    const MapLayout l = pictureLayout(map, plainSliceView(10, 10), PictureStyle(), 200);
    // Row 4, column 9 is element 4 * 10 + 9 = 49. With the outlier left out, the window covers
    // roughly 2 to 97 and 49 falls near index 126. A window reaching up to 1e5 would put it at
    // index 0.
    const int middle = viridisIndexOf(picture.pixel(centreOf(l, 4, 9)));  // value 49
    QVERIFY2(middle > 100 && middle < 156, qPrintable(QString::number(middle)));
    QCOMPARE(viridisIndexOf(picture.pixel(centreOf(l, 9, 9))), 255);  // the outlier
}

void TestMapPicture::aFixedWindowClampsToTheEndColours()
{
    const MapGrid map = gridOf(1, 3, {-5.0, 50.0, 500.0});
    PictureStyle style;
    style.unit = "ms";
    style.fixedWindow = true;
    style.low = 0.0;
    style.high = 100.0;
    const QImage picture = renderMapPicture(map, "T1", style, 90);
    const MapLayout l = pictureLayout(map, plainSliceView(1, 3), style, 90);
    QCOMPARE(picture.size(), l.size);
    QCOMPARE(viridisIndexOf(picture.pixel(centreOf(l, 0, 0))), 0);
    QCOMPARE(picture.pixel(centreOf(l, 0, 1)), viridisColourFor(50.0, 0.0, 100.0));
    QCOMPARE(viridisIndexOf(picture.pixel(centreOf(l, 0, 2))), 255);
}

// A map of one value takes its own colour on a bar from zero to the value,
// not the middle colour: maps of 2 Hz and 6 Hz differ, 0 and -5 too.
void TestMapPicture::aMapOfOneValueTakesItsOwnColour_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("index");  // its colour's place on the bar
    QTest::addColumn<int>("top");    // the bar's top colour
    // The bar runs from 0 to 1500, so the value is at its top. For -5 it runs from -5 to 0 and the
    // value is at the bottom.
    QTest::newRow("1500 ms") << 1500.0 << 255 << 255;
    QTest::newRow("a negative value") << -5.0 << 0 << 255;
    QTest::newRow("zero, in a window of -1 to 1") << 0.0 << 128 << 255;
}

void TestMapPicture::aMapOfOneValueTakesItsOwnColour()
{
    QFETCH(double, value);
    QFETCH(int, index);
    QFETCH(int, top);
    const MapGrid map = gridOf(2, 2, {value, value, value, value});
    const QImage picture = renderMapPicture(map, "T1", 100);
    const MapLayout l = pictureLayout(map, plainSliceView(2, 2), PictureStyle(), 100);
    const QRgb colour = picture.pixel(centreOf(l, 0, 0));
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            QCOMPARE(picture.pixel(centreOf(l, r, c)), colour);
    // One index of slack: zero in a window of -1 to 1 lies at 0.5 * 255 = 127.5, between two
    // colours.
    QVERIFY2(std::abs(viridisIndexOf(colour) - index) <= 1, qPrintable(QString::number(viridisIndexOf(colour))));
    const int x = l.colourBar.center().x();
    QCOMPARE(viridisIndexOf(picture.pixel(x, l.colourBar.top())), top);
    QCOMPARE(viridisIndexOf(picture.pixel(x, l.colourBar.bottom())), 0);
}

// Slices of one value each, in the window of the whole map: each in its colour.
void TestMapPicture::slicesOfOneValueDifferInAWindowOfTheWholeMap()
{
    PictureStyle style;
    // Without a fixed window each slice would get a bar from zero to its own value, and both 2 and
    // 6 would take the last colour.
    style.fixedWindow = true;
    style.low = 2.0;
    style.high = 6.0;
    const MapGrid two = gridOf(1, 2, {2.0, 2.0}), six = gridOf(1, 2, {6.0, 6.0});
    const MapLayout l = pictureLayout(two, plainSliceView(1, 2), style, 100);
    QCOMPARE(viridisIndexOf(renderMapPicture(two, "off-resonance", style, 100).pixel(centreOf(l, 0, 0))), 0);
    QCOMPARE(viridisIndexOf(renderMapPicture(six, "off-resonance", style, 100).pixel(centreOf(l, 0, 1))), 255);
}

void TestMapPicture::pixelsThatAreNotNumbersAreGrey()
{
    // The NaN must not disturb the window either: 1 and 3 still take the two end colours.
    const MapGrid map = gridOf(1, 3, {1.0, std::nan(""), 3.0});
    const QImage picture = renderMapPicture(map, "M0", 90);
    const MapLayout l = pictureLayout(map, plainSliceView(1, 3), PictureStyle(), 90);
    const QRgb outside = picture.pixel(centreOf(l, 0, 1));
    QCOMPARE(qRed(outside), qGreen(outside));
    QCOMPARE(qGreen(outside), qBlue(outside));
    QCOMPARE(viridisIndexOf(picture.pixel(centreOf(l, 0, 0))), 0);
    QCOMPARE(viridisIndexOf(picture.pixel(centreOf(l, 0, 2))), 255);
}

void TestMapPicture::flippedRowsPutTheFirstRowAtTheBottom()
{
    const MapGrid map = gridOf(2, 1, {0.0, 1.0});
    SliceView view = plainSliceView(2, 1);
    view.flipRows = true;
    const QImage picture = renderMapPicture(map, view, "T1", PictureStyle(), 60);
    const MapLayout l = pictureLayout(map, view, PictureStyle(), 60);
    QCOMPARE(viridisIndexOf(picture.pixel(centreOf(l, 0, 0))), 255);  // row 1 on top
    QCOMPARE(viridisIndexOf(picture.pixel(centreOf(l, 1, 0))), 0);
}

void TestMapPicture::overviewCentresItsShortLastRow()
{
    QImage pictures[5];
    for (int i = 0; i < 5; ++i) {
        pictures[i] = QImage(100, 50, QImage::Format_RGB32);
        // The red channel names the picture, 10 for the first up to 50 for the fifth, so one pixel
        // tells which panel is drawn there.
        pictures[i].fill(QColor::fromRgb(10 * (i + 1), 0, 0));
    }
    const QImage overview = renderOverview(pictures, 5);
    QCOMPARE(overview.size(), QSize(300, 100));
    QCOMPARE(qRed(overview.pixel(250, 25)), 30);  // third picture, first row
    // The last two sit in the middle of the second row: white at its ends.
    QCOMPARE(overview.pixel(20, 75) & 0xffffff, QRgb(0xffffff));
    QCOMPARE(overview.pixel(280, 75) & 0xffffff, QRgb(0xffffff));
    // Two panels of 100 fill 200 of the 300 pixels, which leaves 50 at each side: the fourth
    // covers x from 50 to 149, the fifth from 150 to 249.
    QCOMPARE(qRed(overview.pixel(60, 75)), 40);
    QCOMPARE(qRed(overview.pixel(240, 75)), 50);
}

void TestMapPicture::exportToolTakesAWindowPerMap()
{
    QTemporaryDir dir;
    for (const char *name : {"T1map.txt", "T2map.txt", "rozptyl.txt", "OffresonanceMapa.txt", "M0mapa.txt"}) {
        // The file is closed when f goes out of scope at the end of each turn, so all five maps
        // are on disk before the tool starts.
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("1 2 \n3 4 \n");
    }
    Outcome tool = runProgram(EXPORT_BINARY,
                              {dir.path(), "--range", "T1=0:10", "--range", "offresonance=-1:1"}, 30000);
    QVERIFY(tool.finished);
    QCOMPARE(tool.exitCode, 0);

    // In order: the low end above the high end, an end that is not a number, an unknown map, and a
    // range without a map name.
    for (const char *bad : {"T1=5:1", "T1=a:2", "T3=0:1", "0:10"}) {
        tool = runProgram(EXPORT_BINARY, {dir.path(), "--range", bad, "--output", dir.filePath("other")},
                          30000);
        QVERIFY(tool.finished);
        QCOMPARE(tool.exitCode, 1);
        QVERIFY(tool.err.contains("--range"));
        QVERIFY(!QFile::exists(dir.filePath("other")));  // refused before anything is written
    }
}

// The pictures' labels need the fonts of a QGuiApplication.
QTEST_MAIN(TestMapPicture)
#include "tst_mapPicture.moc"
