// SPDX-License-Identifier: MPL-2.0
// The window with a dictionary over its memory budget: counted when the
// directory is chosen, streamed when the maps are computed, with the maps and
// the messages of a run that holds it, and its Cancel stops the streaming.
// With a B1 map, held or streamed, each pixel's maps are those of its own B1
// value's entries alone, and a map that does not fit loads nothing.
#include "support/b1Cases.h"
#include "support/consoleCapture.h"
#include "support/consoleFixture.h"
#include "support/flowCases.h"
#include "support/testFiles.h"
#include "ui/MainWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

struct WindowRun {
    QString loaded;   // labelInfo after the choice
    QString outcome;  // labelInfo after the run
    std::string err;
    QList<QByteArray> maps;
    bool seeded = false;  // every map held the seed row before the run
    bool finished = false;
};

// Seeds the maps, chooses dir in a new window and computes its maps.
WindowRun runWindow(const QString &dir, const char *memory, bool cancelAtOnce = false)
{
    qputenv("RELAXOGRAM_MEMORY", memory);
    WindowRun run;
    run.seeded = seedMaps(dir);
    {
        ConsoleCapture console;
        MainWindow window;
        window.setDirectoryChooser([dir](const QString &) { return dir; });
        QLabel *info = window.findChild<QLabel *>("labelInfo");
        window.onButtonPressedChooseSiemensData();
        run.loaded = info->text();
        window.onButtonPressedRelaxogram();
        if (cancelAtOnce)
            window.findChild<QPushButton *>("pushButtonCancel")->click();
        run.finished = QTest::qWaitFor([&] { return !window.isComputing(); }, 60000);
        run.outcome = info->text();
        run.err = console.err();
    }
    qunsetenv("RELAXOGRAM_MEMORY");
    for (const QString &name : mapNames())
        run.maps << readFile(dir + "/" + name);
    return run;
}

}  // namespace

class TestStreamedWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(configHome.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    }
    void streamedWindowRunIsTheHeldOne_data();
    void streamedWindowRunIsTheHeldOne();
    void cancelStopsTheStreaming();
    void eachPixelItsOwnB1_data();
    void eachPixelItsOwnB1();
    void aB1MapThatDoesNotFitLoadsNothing();

private:
    QTemporaryDir configHome;
};

void TestStreamedWindow::streamedWindowRunIsTheHeldOne_data() { addFlowCaseRows(); }

void TestStreamedWindow::streamedWindowRunIsTheHeldOne()
{
    QFETCH(int, index);
    const FlowCase c = flowCases()[std::size_t(index)];
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(writeFlowCase(root.path(), c));
    const WindowRun held = runWindow(root.path(), "1G");
    QVERIFY(held.seeded);
    const WindowRun streamed = runWindow(root.path(), "4K");
    QVERIFY(streamed.seeded);
    QVERIFY(held.finished && streamed.finished);
    QCOMPARE(streamed.loaded, held.loaded);
    QCOMPARE(streamed.outcome, held.outcome);
    QCOMPARE(streamed.maps, held.maps);
    // The console's copy, but for the run time.
    QCOMPARE(QString::fromStdString(streamed.err), QString::fromStdString(held.err));
}

// 200,000 entries streamed in blocks of a few hundred: Cancel right after the
// start stops the streaming, with every map as it was.
void TestStreamedWindow::cancelStopsTheStreaming()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path();
    std::string text;
    char buffer[64];
    for (int e = 0; e < 200000; ++e) {
        for (int i = 0; i < 11; ++i) {
            std::snprintf(buffer, sizeof buffer, "%.5g ", std::exp(-double(e % 1009) * i / 1009.0));
            text += buffer;
        }
        text += std::to_string(e) + " 1 2 3 4\n";
    }
    QVERIFY(writeFile(dir + "/Database.txt", QByteArray::fromStdString(text)));
    QVERIFY(writeFile(dir + "/DicomData.txt", flowcases::pixelsNearTheCurves(30, 30)));
    const WindowRun run = runWindow(dir, "256K", true);
    QVERIFY(run.seeded);
    QVERIFY(run.finished);
    QCOMPARE(run.outcome, QString("No map was changed: the run was cancelled."));
    for (const QByteArray &map : run.maps)
        QCOMPARE(map, seedRow());
}

void TestStreamedWindow::eachPixelItsOwnB1_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("memory");
    const std::vector<B1Case> cases = b1Cases();
    for (std::size_t k = 0; k < cases.size(); ++k) {
        QTest::newRow(QByteArray(cases[k].name) + ", held") << int(k) << QByteArray("1G");
        QTest::newRow(QByteArray(cases[k].name) + ", streamed in 4 kB") << int(k) << QByteArray("4K");
    }
}

// Against the definition: each pixel's values from the window's run of its
// nearest B1 value's block alone.
void TestStreamedWindow::eachPixelItsOwnB1()
{
    QFETCH(int, index);
    QFETCH(QByteArray, memory);
    const B1Case c = b1Cases()[std::size_t(index)];
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path() + "/data";
    // The window's rows follow the seed row that runWindow puts first.
    const QByteArray seed = seedRow();
    const std::vector<QByteArray> expected = expectedB1Maps(c, dir, mapNames(), [&](const QString &d) {
        const WindowRun block = runWindow(d, "1G");
        for (int m = 0; m < mapNames().size(); ++m)
            if (!block.maps[m].startsWith(seed)
                || !writeFile(d + "/" + mapNames()[m], block.maps[m].mid(seed.size())))
                return false;
        return block.seeded && block.finished;
    });
    QCOMPARE(expected.size(), std::size_t(mapNames().size()));
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(writeB1Case(dir, c));
    const WindowRun run = runWindow(dir, memory.constData());
    QVERIFY(run.seeded);
    QVERIFY(run.finished);
    for (int m = 0; m < mapNames().size(); ++m)
        QVERIFY2(
            run.maps[m] == seed + expected[std::size_t(m)],
            qPrintable(mapNames()[m] + ":\n" + run.maps[m] + "\nexpected:\n" + expected[std::size_t(m)]));
}

// A B1 map of a value too few: the choice names both counts and no run starts.
void TestStreamedWindow::aB1MapThatDoesNotFitLoadsNothing()
{
    const B1Case c = b1Cases()[0];
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(writeB1Case(root.path(), c));
    std::vector<double> b1 = c.pixelB1;
    b1.pop_back();
    QVERIFY(writeFile(root.path() + "/B1map.txt", b1MapText(b1)));
    const WindowRun run = runWindow(root.path(), "1G");
    QVERIFY(run.seeded);
    QVERIFY2(run.loaded.contains("holds 41 B1 values, but "), qPrintable(run.loaded));
    for (const QByteArray &map : run.maps)
        QCOMPARE(map, seedRow());
}

QTEST_MAIN(TestStreamedWindow)
#include "tst_streamedWindow.moc"
