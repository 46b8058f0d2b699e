// The window with a dictionary over its memory budget: counted when the
// directory is chosen, streamed when the maps are computed, with the maps and
// the messages of a run that holds it, and its Cancel stops the streaming.
#include "support/consoleCapture.h"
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
    bool finished = false;
};

// Seeds the maps, chooses dir in a new window and computes its maps.
WindowRun runWindow(const QString &dir, const char *memory, bool cancelAtOnce = false)
{
    qputenv("RELAXOGRAM_MEMORY", memory);
    for (const QString &name : mapNames())
        writeFile(dir + "/" + name, "7 7 \n");
    WindowRun run;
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
    const WindowRun streamed = runWindow(root.path(), "4K");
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
    QVERIFY(run.finished);
    QCOMPARE(run.outcome, QString("No map was changed: the run was cancelled."));
    for (const QByteArray &map : run.maps)
        QCOMPARE(map, QByteArray("7 7 \n"));
}

QTEST_MAIN(TestStreamedWindow)
#include "tst_streamedWindow.moc"
