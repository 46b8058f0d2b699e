// SPDX-License-Identifier: MPL-2.0
// The main window's controller on small data directories made for each test.
#include "base/directoryEntry.h"
#include "export/mapPicture.h"
#include "export/mapSet.h"
#include "export/viridis.h"
#include "maps/mapJournal.h"
#include "support/consoleCapture.h"
#include "support/consoleFixture.h"
#include "ui/MainWindow.h"
#include "ui/mapPictureView.h"
#include "ui/mapsWindow.h"
#include "ui/windowMessages.h"
#include "ui/windowedRun.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMetaMethod>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QWindow>

#include <cmath>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace {

// Pixel records with the given row coordinates and flat curves at level, for
// data whose rows the fixture's images cannot express.
QByteArray recordsWithRows(const QList<int> &rowCoordinates, double level = 0.45)
{
    QByteArray text;
    int column = 0;
    for (int row : rowCoordinates) {
        for (int i = 0; i < 11; ++i)
            text += QByteArray::number(level) + ' ';
        text += QByteArray::number(row) + ' ' + QByteArray::number(column++) + '\n';
    }
    return text;
}

QStringList mapFilesIn(const QString &directory)
{
    QStringList present;
    for (const QString &name : mapNames())
        if (QFileInfo::exists(directory + '/' + name))
            present << name;
    return present;
}

int lineCount(const QString &path) { return readFile(path).count('\n'); }

// Pretends the user picked one directory after another; an empty one is a
// cancel. Records where each dialog would have opened.
struct ScriptedChooser {
    QStringList answers;
    QStringList starts;
    int calls = 0;
    QString operator()(const QString &start)
    {
        ++calls;
        starts << start;
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
};

// Holds the matcher on its worker thread at its n-th progress signal until
// release(), so a test can act while a run is certainly under way.
class RunHold {
public:
    RunHold(const MainWindow &window, int n)
    {
        QObject::connect(&window.engine(), &bloch::progressAdvanced, &context, [this, n] {
            if (++signals_ == n) {
                reached_.release();
                // Bounded, so that a run made on the test's own thread fails
                // the test instead of hanging it.
                go_.tryAcquire(1, 20000);
            }
        }, Qt::DirectConnection);
    }
    ~RunHold() { release(); }
    bool waitUntilHeld() { return reached_.tryAcquire(1, 20000); }
    void release()
    {
        if (!released_)
            go_.release();
        released_ = true;
    }

private:
    QObject context;
    QAtomicInt signals_ = 0;
    QSemaphore reached_;
    QSemaphore go_;
    bool released_ = false;
};

enum class CancelBy { Button, EscKey, MenuAction, ClosingTheWindow, QuitShortcut };

}  // namespace

Q_DECLARE_METATYPE(CancelBy)

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The remembered directory goes to a settings file of the test's own.
        QVERIFY(configHome.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
        QCoreApplication::setApplicationVersion("1.0");
        QVERIFY(QSettings("Relaxogram", "testing").fileName().startsWith(configHome.path()));
    }

    void init()
    {
        QSettings("Relaxogram", "testing").clear();
        dataDirectory.reset(new QTemporaryDir);
        QVERIFY(dataDir().isValid());
        window = new MainWindow;
        chooser = std::make_shared<ScriptedChooser>();
        window->setDirectoryChooser([c = chooser](const QString &start) { return (*c)(start); });
        bar = window->findChild<QProgressBar *>("progressBar");
        labelDirectory = window->findChild<QLabel *>("labelSiemensData");
        labelInfo = window->findChild<QLabel *>("labelInfo");
        chooseButton = window->findChild<QPushButton *>("pushButtonSiemensData");
        computeButton = window->findChild<QPushButton *>("pushButtonRelaxogram");
        cancelButton = window->findChild<QPushButton *>("pushButtonCancel");
        showMapsButton = window->findChild<QPushButton *>("pushButtonShowMaps");
        QVERIFY(bar && labelDirectory && labelInfo && chooseButton && computeButton && cancelButton
                && showMapsButton);
        barValues.clear();
        infoDuringRun.clear();
        connect(bar, &QProgressBar::valueChanged, this, [this](int value) {
            barValues << value;
            infoDuringRun << labelInfo->text();
        });
    }
    void cleanup()
    {
        delete window;
        window = nullptr;
    }

    void metaObject()
    {
        const QMetaObject &meta = MainWindow::staticMetaObject;
        QCOMPARE(meta.className(), "MainWindow");
        QCOMPARE(meta.superClass(), &QMainWindow::staticMetaObject);
        QStringList slotNames;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            QCOMPARE(method.methodType(), QMetaMethod::Slot);
            QCOMPARE(method.access(), QMetaMethod::Public);
            QCOMPARE(method.parameterCount(), 0);
            QCOMPARE(method.returnType(), int(QMetaType::Void));
            slotNames << QString::fromLatin1(method.name());
        }
        QCOMPARE(slotNames, QStringList({"onButtonPressedChooseSiemensData",
                                     "onButtonPressedRelaxogram", "advanceProgressBar"}));
        QCOMPARE(meta.propertyCount(), meta.propertyOffset());
        QCOMPARE(meta.enumeratorCount(), meta.enumeratorOffset());
        QCOMPARE(meta.classInfoCount(), meta.classInfoOffset());
        QCOMPARE(meta.constructorCount(), 0);
        // None follows the on_<object>_<signal> pattern that set-up connects by name.
        for (const QString &slot : slotNames)
            QVERIFY(!slot.startsWith("on_"));
    }

    void startsEmpty()
    {
        QCOMPARE(window->windowTitle(), QString("MainWindow"));
        QCOMPARE(window->objectName(), QString("BlochWindow"));
        QVERIFY(labelDirectory->text().isEmpty());
        QVERIFY(labelInfo->text().isEmpty());
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);
        QVERIFY(chooseButton->isEnabled());
        QVERIFY(computeButton->isEnabled());
        QVERIFY(!showMapsButton->isEnabled());
        QVERIFY(cancelButton->isHidden());
        QVERIFY(!window->isComputing());
        QVERIFY(!window->mapsWindow());
    }

    void eachButtonRunsItsSlotOnce()
    {
        QVERIFY(writeTwoByTwo(dataDir().path()));
        chooser->answers = QStringList{dataDir().path()};
        ConsoleCapture console;
        chooseButton->click();
        QCOMPARE(chooser->calls, 1);
        computeButton->click();
        waitForRun();
        QCOMPARE(QString::fromStdString(console.out()).count("T1 map making started."), 1);
    }

    void choosingLoadsBothFilesAndSizesTheBar()
    {
        QVERIFY(writeTwoByTwo(dataDir().path()));
        chooser->answers = QStringList{dataDir().path()};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();

        QCOMPARE(labelDirectory->text(), dataDir().path());
        const QString text = QString::fromStdString(console.out());
        const int dicom = text.indexOf("Reading file " + dataDir().path() + "/DicomData.txt");
        const int database = text.indexOf("Reading file " + dataDir().path() + "/Database.txt");
        QVERIFY(dicom >= 0);
        QVERIFY(database > dicom);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 4);
        QCOMPARE(bar->value(), 0);
        QCOMPARE(labelInfo->text(), directoryLoadedMessage(2, 2, 4));
        checkStatusBar();
        // Choosing creates no map file; computing does.
        QVERIFY(mapFilesIn(dataDir().path()).isEmpty());
    }

    void barCountsEveryPixelOfATwoByTwoImage()
    {
        QVERIFY(writeTwoByTwo(dataDir().path()));
        chooser->answers = QStringList{dataDir().path()};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();
        window->onButtonPressedRelaxogram();
        waitForRun();

        // Five signals: one before the first pixel, one after each; the fifth
        // (value 5) is above the maximum and ignored.
        QCOMPARE(barValues, QList<int>({1, 2, 3, 4}));
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(infoDuringRun, QStringList({computingMessage(), computingMessage(), computingMessage(), computingMessage()}));
        QCOMPARE(labelInfo->text(), QString("T1 map was successfully created."));
        QCOMPARE(mapFilesIn(dataDir().path()), mapNames());
        for (const QString &name : mapNames())
            QCOMPARE(readFile(dataDir().path() + '/' + name), expectedMap(name));
        QCOMPARE(labelDirectory->text(), dataDir().path());
    }

    void eachRunStartsTheBarFromZero()
    {
        QVERIFY(writeTwoByTwo(dataDir().path()));
        chooser->answers = QStringList{dataDir().path()};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();
        window->onButtonPressedRelaxogram();
        waitForRun();
        barValues.clear();
        window->onButtonPressedRelaxogram();
        waitForRun();

        QCOMPARE(barValues, QList<int>({0, 1, 2, 3, 4}));
        QCOMPARE(bar->value(), 4);
        QCOMPARE(QString::fromStdString(console.out()).count("T1 map making started."), 2);
        for (const QString &name : mapNames())
            QCOMPARE(lineCount(dataDir().path() + '/' + name), 4);
    }

    // A choice replaces what the window holds: the maps written afterwards are
    // exactly those of a console run on the chosen directory alone.
    void choiceReplacesTheLoadedData_data()
    {
        QTest::addColumn<QByteArray>("firstPixels");
        QTest::addColumn<bool>("sameDirectory");
        QTest::addColumn<QByteArray>("secondPixels");
        const auto image = [](std::vector<std::vector<double>> levels) { return pixelText(levels); };
        QTest::newRow("the same directory twice") << pixelText(twoByTwo()) << true << QByteArray();
        QTest::newRow("slice 1, then slice 2 of the same size")
            << pixelText(twoByTwo()) << false << image({{0.1, 3.2}, {1.9, 0.9}});
        QTest::newRow("a larger image, then a smaller one")
            << image({{0, 1, 2}, {3, 2, 1}, {0, 0, 3}}) << false << pixelText(twoByTwo());
        QTest::newRow("a smaller image, then a larger one")
            << pixelText(twoByTwo()) << false << image({{0, 1, 2}, {3, 2, 1}, {0, 0, 3}});
    }
    void choiceReplacesTheLoadedData()
    {
        QFETCH(QByteArray, firstPixels);
        QFETCH(bool, sameDirectory);
        QFETCH(QByteArray, secondPixels);
        const QByteArray dictionary = dictionaryText(fourEntries());
        QTemporaryDir secondScratch, consoleScratch;
        const QString first = dataDir().path();
        const QString second = sameDirectory ? first : secondScratch.path();
        if (sameDirectory)
            secondPixels = firstPixels;
        QVERIFY(writeDataDirectory(first, dictionary, firstPixels));
        QVERIFY(writeDataDirectory(second, dictionary, secondPixels));
        QVERIFY(writeDataDirectory(consoleScratch.path(), dictionary, secondPixels));

        chooser->answers = QStringList{first, second};
        {
            ConsoleCapture console;
            window->onButtonPressedChooseSiemensData();
            window->onButtonPressedChooseSiemensData();
            QCOMPARE(window->engine().siemensData.size(), std::size_t(secondPixels.count('\n')) * 13);
            QCOMPARE(window->engine().databaseData.size(), fourEntries().size() * 16);
            QCOMPARE(bar->maximum(), secondPixels.count('\n'));
            QCOMPARE(bar->value(), 0);
            window->onButtonPressedRelaxogram();
            waitForRun();
        }
        QCOMPARE(labelInfo->text(), mapsCreatedMessage());

        const Outcome console = runConsole(consoleScratch.path());
        QVERIFY2(console.finished && console.exitCode == 0, console.err.constData());
        for (const QString &name : mapNames())
            QCOMPARE(readFile(second + '/' + name), readFile(consoleScratch.path() + '/' + name));
        if (!sameDirectory)
            QVERIFY(mapFilesIn(first).isEmpty());
    }

    // A good directory, then one that cannot be used: nothing is left to
    // compute, the label says why, and no map is written anywhere.
    void failedChoiceLeavesNothingToCompute_data()
    {
        QTest::addColumn<QByteArray>("pixels");      // empty: no DicomData.txt
        QTest::addColumn<QByteArray>("dictionary");  // empty: no Database.txt
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("expectedPart");
        const QByteArray dictionary = dictionaryText(fourEntries());
        const QByteArray pixels = pixelText(twoByTwo());
        QTest::newRow("an empty directory") << QByteArray() << QByteArray() << true
                                            << "/DicomData.txt: No such file or directory";
        QTest::newRow("a directory without Database.txt")
            << pixels << QByteArray() << true << "/Database.txt: No such file or directory";
        QTest::newRow("a directory without DicomData.txt")
            << QByteArray() << dictionary << true << "/DicomData.txt: No such file or directory";
        QTest::newRow("a directory that is gone") << QByteArray() << QByteArray() << false
                                                   << "No such file or directory";
        QTest::newRow("row coordinates that give no row")
            << recordsWithRows({1, 1, 0, 0}) << dictionary << true << "row count of 0";
        QTest::newRow("pixel data short of one whole record")
            << QByteArray("1 2 3 4 5 6 7 8 9 10 11 0") << dictionary << true << "pixel record";
    }
    void failedChoiceLeavesNothingToCompute()
    {
        QFETCH(QByteArray, pixels);
        QFETCH(QByteArray, dictionary);
        QFETCH(bool, exists);
        QFETCH(QString, expectedPart);
        QTemporaryDir scratch;
        const QString bad = scratch.path() + "/scan";
        if (exists)
            QVERIFY(QDir().mkpath(bad));
        if (!pixels.isEmpty())
            QVERIFY(writeFile(bad + "/DicomData.txt", pixels));
        if (!dictionary.isEmpty())
            QVERIFY(writeFile(bad + "/Database.txt", dictionary));
        QVERIFY(writeTwoByTwo(dataDir().path()));

        chooser->answers = QStringList{dataDir().path(), bad};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();
        window->onButtonPressedChooseSiemensData();

        QCOMPARE(labelDirectory->text(), bad);
        QVERIFY2(labelInfo->text().contains(expectedPart), qPrintable(labelInfo->text()));
        QVERIFY(labelInfo->text().contains("Nothing is loaded"));
        QVERIFY(window->engine().siemensData.empty());
        QVERIFY(window->engine().databaseData.empty());
        // Idle, not busy.
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);

        computeButton->click();
        QVERIFY(!window->isComputing());
        QCOMPARE(labelInfo->text(), chooseDirectoryFirstMessage());
        QVERIFY(mapFilesIn(bad).isEmpty());
        QVERIFY(mapFilesIn(dataDir().path()).isEmpty());
        QVERIFY(!QString::fromStdString(console.out()).contains("T1 map making started."));
    }

    // A cancelled chooser must leave the directory, the engine and the bar alone.
    void cancelledChooserChangesNothing_data()
    {
        QTest::addColumn<bool>("choseBefore");
        QTest::newRow("a cancel before any choice") << false;
        QTest::newRow("a cancel after a finished run") << true;
    }
    void cancelledChooserChangesNothing()
    {
        QFETCH(bool, choseBefore);
        QVERIFY(writeTwoByTwo(dataDir().path()));
        ConsoleCapture console;
        if (choseBefore) {
            chooser->answers = QStringList{dataDir().path()};
            window->onButtonPressedChooseSiemensData();
            window->onButtonPressedRelaxogram();
            waitForRun();
        }
        const QString directoryBefore = labelDirectory->text();
        const QString infoBefore = labelInfo->text();
        const int maximumBefore = bar->maximum();
        const int valueBefore = bar->value();
        const int readsBefore = QString::fromStdString(console.out()).count("Reading file");

        chooser->answers = QStringList{QString()};
        chooseButton->click();

        QCOMPARE(chooser->calls, choseBefore ? 2 : 1);
        QCOMPARE(labelDirectory->text(), directoryBefore);
        QCOMPARE(labelInfo->text(), infoBefore);
        QCOMPARE(bar->maximum(), maximumBefore);
        QCOMPARE(bar->value(), valueBefore);
        QCOMPARE(QString::fromStdString(console.out()).count("Reading file"), readsBefore);

        if (choseBefore) {
            // The next run still works on the directory chosen before.
            window->onButtonPressedRelaxogram();
            waitForRun();
            QCOMPARE(lineCount(dataDir().path() + "/T1map.txt"), 4);
        }
    }

    // Computing with nothing to compute writes no file and says what to do.
    void computeWithoutDataWritesNothing()
    {
        // With no directory the map paths would start at the file system
        // root, or, if ever made relative, at the working directory.
        const QStringList atRootBefore = mapFilesIn(QString());
        QTemporaryDir workDir;
        const QString oldWorkDir = QDir::currentPath();
        QDir::setCurrent(workDir.path());
        ConsoleCapture console;
        labelInfo->setText("earlier text");
        computeButton->click();
        QDir::setCurrent(oldWorkDir);

        QVERIFY(!window->isComputing());
        QCOMPARE(labelInfo->text(), chooseDirectoryFirstMessage());
        QCOMPARE(window->statusBar()->currentMessage(), chooseDirectoryFirstMessage());
        QCOMPARE(mapFilesIn(QString()), atRootBefore);
        QVERIFY(mapFilesIn(workDir.path()).isEmpty());
        QVERIFY(barValues.isEmpty());
        QVERIFY(console.out().empty());
    }

    // The success message only follows a run that wrote every map.
    void failedRunSaysWhatFailed()
    {
        QVERIFY(writeTwoByTwo(dataDir().path()));
        QVERIFY(QDir(dataDir().path()).mkdir("T2map.txt"));
        chooser->answers = QStringList{dataDir().path()};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();
        window->onButtonPressedRelaxogram();
        waitForRun();

        QCOMPARE(labelInfo->text(), "No maps were made: cannot open map file " + dataDir().path()
                                        + "/T2map.txt: Is a directory.");
        QVERIFY(!labelInfo->text().contains("successfully"));
        checkStatusBar();
        QVERIFY(!showMapsButton->isEnabled());
        QVERIFY(!window->mapsWindow());
    }

    // Maps of data that the dictionary cannot describe are written, and the
    // message says what to check, as the console run does on stderr.
    void offScaleDataIsFlagged()
    {
        // The 2 x 2 image in scanner units: a thousand times the dictionary's levels.
        QVERIFY(writeDataDirectory(dataDir().path(), dictionaryText(fourEntries()),
                                   pixelText({{2100, 200}, {2900, 1200}})));
        chooser->answers = QStringList{dataDir().path()};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();
        window->onButtonPressedRelaxogram();
        waitForRun();

        QVERIFY2(labelInfo->text().startsWith(mapsCreatedMessage() + " Warning: "), qPrintable(labelInfo->text()));
        const QString warning = labelInfo->text().mid(mapsCreatedMessage().size() + 10);
        QVERIFY(warning.size() > 20);
        QVERIFY(QString::fromStdString(console.err()).contains(warning));
        checkStatusBar();

        // Data on the dictionary's scale gives the plain message.
        QVERIFY(writeTwoByTwo(dataDir().path()));
        chooser->answers = QStringList{dataDir().path()};
        window->onButtonPressedChooseSiemensData();
        window->onButtonPressedRelaxogram();
        waitForRun();
        QCOMPARE(labelInfo->text(), mapsCreatedMessage());
    }

    // Paths and messages appear as written, even when they look like markup.
    void labelsShowPlainText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("markup characters") << "a<b>c&d";
        QTest::newRow("an entity") << "x&lt;y";
        QTest::newRow("non-ASCII letters") << QString::fromUtf8("mapy-\xc5\x99\xc3\xad\xc5\xbe");
    }
    void labelsShowPlainText()
    {
        QFETCH(QString, name);
        const QString directory = dataDir().path() + '/' + name;
        QVERIFY(QDir().mkpath(directory));
        QVERIFY(writeFile(directory + "/Database.txt", dictionaryText(fourEntries())));
        chooser->answers = QStringList{directory};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();

        for (QLabel *label : {labelDirectory, labelInfo})
            QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(labelDirectory->text(), directory);
        QCOMPARE(labelInfo->text(), "Cannot open " + directory
                                        + "/DicomData.txt: No such file or directory. Nothing is "
                                          "loaded.");
        // Tool tips are shown as rich text: the text comes escaped in them.
        QCOMPARE(labelDirectory->toolTip(), "<p>" + directory.toHtmlEscaped() + "</p>");
        QCOMPARE(labelInfo->toolTip(), "<p>" + labelInfo->text().toHtmlEscaped() + "</p>");
        checkStatusBar();
    }

    // At the window's first size every outcome is in view, long ones wrapped.
    void outcomeInViewAtTheInitialSize()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->size(), QSize(700, 500));
        // Paths hold few spaces: the text must wrap inside them as well.
        const QString deep = dataDir().path() + "/a/rather/long/path/to/the/scanner/export_of_"
                                                "the_second_session/slice_12";
        chooser->answers = QStringList{deep};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();

        const QRect inCentral(labelInfo->mapTo(window->centralWidget(), QPoint(0, 0)),
                              labelInfo->size());
        QVERIFY(window->centralWidget()->rect().contains(inCentral));
        QVERIFY(labelInfo->wordWrap());
        // The wrapped text fits the label's height.
        QVERIFY2(labelInfo->heightForWidth(labelInfo->width()) <= labelInfo->height(),
                 qPrintable(QString::number(labelInfo->heightForWidth(labelInfo->width()))));
        QVERIFY(labelInfo->toolTip().contains(deep.toHtmlEscaped()));
        QVERIFY(window->statusBar()->isVisible());
        QVERIFY(window->statusBar()->currentMessage().contains(deep));
    }

    // While a run is under way nothing starts another, and the window stays alive.
    void duringARunNothingStartsAnother()
    {
        QVERIFY(writeTwoByTwo(dataDir().path()));
        chooser->answers = QStringList{dataDir().path(), dataDir().path()};
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();
        RunHold hold(*window, 3);
        computeButton->click();
        QVERIFY(hold.waitUntilHeld());

        QVERIFY(window->isComputing());
        QVERIFY(!chooseButton->isEnabled());
        QVERIFY(!computeButton->isEnabled());
        QVERIFY(!showMapsButton->isEnabled());
        QVERIFY(cancelButton->isVisible() && cancelButton->isEnabled());
        QVERIFY(!action("actionChooseDirectory")->isEnabled());
        QVERIFY(!action("actionCompute")->isEnabled());
        QVERIFY(action("actionCancel")->isEnabled());

        computeButton->click();
        chooseButton->click();
        window->onButtonPressedRelaxogram();
        window->onButtonPressedChooseSiemensData();
        QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(chooser->calls, 1);

        // The event loop runs: the window takes a new size and paints.
        window->resize(900, 650);
        QTRY_COMPARE(window->centralWidget()->width(), 900);
        QVERIFY(!window->grab().isNull());
        QTRY_VERIFY(barValues.contains(2));

        hold.release();
        waitForRun();
        QCOMPARE(QString::fromStdString(console.out()).count("T1 map making started."), 1);
        for (const QString &name : mapNames())
            QCOMPARE(readFile(dataDir().path() + '/' + name), expectedMap(name));
        QVERIFY(chooseButton->isEnabled() && computeButton->isEnabled());
        QVERIFY(cancelButton->isHidden());
    }

    // Cancel stops the run with every map as it was, whichever way it is asked for.
    void cancelLeavesMapsUntouched_data()
    {
        QTest::addColumn<CancelBy>("by");
        QTest::addColumn<int>("atSignal");
        QTest::newRow("the Cancel button, mid-run") << CancelBy::Button << 3;
        QTest::newRow("the Cancel button, before the first pixel") << CancelBy::Button << 1;
        QTest::newRow("Esc") << CancelBy::EscKey << 2;
        QTest::newRow("the menu entry") << CancelBy::MenuAction << 3;
        QTest::newRow("closing the window") << CancelBy::ClosingTheWindow << 3;
        QTest::newRow("Ctrl+Q") << CancelBy::QuitShortcut << 2;
    }
    void cancelLeavesMapsUntouched()
    {
        QFETCH(CancelBy, by);
        QFETCH(int, atSignal);
        QVERIFY(writeTwoByTwo(dataDir().path()));
        QVERIFY(seedMaps(dataDir().path()));
        chooser->answers = QStringList{dataDir().path()};
        window->show();
        activate(window);
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();
        RunHold hold(*window, atSignal);
        window->onButtonPressedRelaxogram();
        QVERIFY(hold.waitUntilHeld());

        switch (by) {
        case CancelBy::Button:
            cancelButton->click();
            break;
        case CancelBy::EscKey:
            QTest::keyClick(window, Qt::Key_Escape);
            break;
        case CancelBy::MenuAction:
            action("actionCancel")->trigger();
            break;
        case CancelBy::ClosingTheWindow:
            QVERIFY(!window->close());
            break;
        case CancelBy::QuitShortcut:
            QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
            break;
        }
        const bool closing = by == CancelBy::ClosingTheWindow || by == CancelBy::QuitShortcut;
        // The window waits for the run to stop before it goes.
        QVERIFY(window->isVisible());
        QCOMPARE(labelInfo->text(), cancellingMessage());
        hold.release();
        waitForRun();

        for (const QString &name : mapNames())
            QCOMPARE(readFile(dataDir().path() + '/' + name), seedRow());
        QCOMPARE(labelInfo->text(), QString("No map was changed: the run was cancelled."));
        QVERIFY(QString::fromStdString(console.err()).contains("the run was cancelled"));
        QCOMPARE(window->isVisible(), !closing);
        QVERIFY(!window->mapsWindow());
        if (closing)
            return;

        // The next run is not cancelled by the old request and counts from 0.
        barValues.clear();
        window->onButtonPressedRelaxogram();
        waitForRun();
        QCOMPARE(labelInfo->text(), mapsCreatedMessage());
        QCOMPARE(barValues.first(), 0);
        QCOMPARE(bar->value(), bar->maximum());
        for (const QString &name : mapNames())
            QCOMPARE(readFile(dataDir().path() + '/' + name), seedRow() + expectedMap(name));
    }

    // The chooser opens where the user was last, across starts of the window.
    void chooserOpensInTheLastDirectory_data()
    {
        QTest::addColumn<bool>("chooseFirst");
        QTest::addColumn<bool>("removeIt");
        QTest::addColumn<bool>("expectRemembered");
        QTest::newRow("nothing chosen yet: home") << false << false << false;
        QTest::newRow("a directory chosen in an earlier window") << true << false << true;
        QTest::newRow("the remembered directory is gone: home") << true << true << false;
    }
    void chooserOpensInTheLastDirectory()
    {
        QFETCH(bool, chooseFirst);
        QFETCH(bool, removeIt);
        QFETCH(bool, expectRemembered);
        QTemporaryDir scratch;
        const QString chosen = scratch.path() + "/session";
        QVERIFY(QDir().mkpath(chosen));
        QVERIFY(writeTwoByTwo(chosen));
        if (chooseFirst) {
            chooser->answers = QStringList{chosen};
            ConsoleCapture console;
            window->onButtonPressedChooseSiemensData();
            QCOMPARE(chooser->starts, QStringList{QDir::homePath()});
        }
        delete window;
        if (removeIt)
            QVERIFY(QDir(chosen).removeRecursively());

        window = new MainWindow;
        auto later = std::make_shared<ScriptedChooser>();
        window->setDirectoryChooser([later](const QString &start) { return (*later)(start); });
        window->onButtonPressedChooseSiemensData();
        const QString expected = expectRemembered ? chosen : QDir::homePath();
        QCOMPARE(later->starts, QStringList{expected});
        QCOMPARE(window->chooserStartDirectory(), expected);
    }

    // The shipped chooser is the platform's directory dialog, opened where the user was last.
    void shippedChooserAsksForADirectory()
    {
        // The caption is translated in the window's own context.
        struct CaptionTranslator : QTranslator {
            bool isEmpty() const override { return false; }
            QString translate(const char *context, const char *source, const char *,
                              int) const override
            {
                return QByteArray(context) == "MainWindow" && QByteArray(source) == "Open Directory"
                           ? QStringLiteral("Choose the data directory")
                           : QString();
            }
        } translator;
        QSettings("Relaxogram", "testing").setValue("lastDirectory", dataDir().path());
        QCoreApplication::installTranslator(&translator);
        MainWindow shipped;
        QFileDialog *seen = nullptr;
        QString title;
        QString openedAt;
        bool dirsOnly = false;
        bool acceptEnabled = false;
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&] {
            if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                seen = dialog;
                title = dialog->windowTitle();
                dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
                openedAt = dialog->directory().absolutePath();
                for (QPushButton *button : dialog->findChildren<QPushButton *>())
                    if (button->text().remove('&') == "Choose")
                        acceptEnabled = button->isEnabled();
                QCOMPARE(dialog->parentWidget(), &shipped);
                dialog->reject();
            }
        });
        closer.start(10);
        ConsoleCapture console;
        shipped.findChild<QPushButton *>("pushButtonSiemensData")->click();
        closer.stop();
        QCoreApplication::removeTranslator(&translator);

        QVERIFY(seen);
        QCOMPARE(title, QString("Choose the data directory"));
        QVERIFY(dirsOnly);
        QCOMPARE(openedAt, QDir(dataDir().path()).absolutePath());
        QVERIFY(acceptEnabled);
        QVERIFY(shipped.findChild<QLabel *>("labelSiemensData")->text().isEmpty());
        QVERIFY(console.out().empty());
    }

    // The menu holds every command with its shortcut, and the shortcuts work.
    void menuCommandsAndShortcuts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QKeySequence>("shortcut");
        QTest::newRow("choose") << "actionChooseDirectory" << QString::fromUtf8("Choose directory\u2026")
                                << QKeySequence("Ctrl+O");
        QTest::newRow("compute") << "actionCompute" << "Compute" << QKeySequence("Ctrl+R");
        QTest::newRow("cancel") << "actionCancel" << "Cancel" << QKeySequence(Qt::Key_Escape);
        QTest::newRow("show maps") << "actionShowMaps" << "Show maps" << QKeySequence("Ctrl+M");
        QTest::newRow("about") << "actionAbout" << "About Relaxogram" << QKeySequence();
        QTest::newRow("quit") << "actionQuit" << "Quit" << QKeySequence("Ctrl+Q");
    }
    void menuCommandsAndShortcuts()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QKeySequence, shortcut);
        QAction *a = action(name);
        QVERIFY(a);
        QCOMPARE(a->text(), text);
        QCOMPARE(a->shortcut(), shortcut);
        QVERIFY(window->findChild<QMenu *>("menuRelaxogram")->actions().contains(a));
    }

    void shortcutsDriveTheWindow()
    {
        QVERIFY(writeTwoByTwo(dataDir().path()));
        chooser->answers = QStringList{dataDir().path()};
        window->show();
        activate(window);
        ConsoleCapture console;
        QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(chooser->calls, 1);
        QCOMPARE(window->engine().siemensDataSize(), std::size_t(4));
        QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
        waitForRun();
        QCOMPARE(labelInfo->text(), mapsCreatedMessage());
        QVERIFY(window->mapsWindow());
        window->mapsWindow()->close();
        QVERIFY(!window->mapsWindow()->isVisible());
        activate(window);
        QTest::keyClick(window, Qt::Key_M, Qt::ControlModifier);
        QVERIFY(window->mapsWindow()->isVisible());
        activate(window);
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!window->isVisible());
        QVERIFY(!window->mapsWindow()->isVisible());
    }

    void aboutNamesTheProgram()
    {
        QString title, text;
        QTimer::singleShot(0, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                box->accept();
            }
        });
        action("actionAbout")->trigger();
        QCOMPARE(title, QString("About Relaxogram"));
        QVERIFY(text.contains("Relaxogram 1.0"));
        QVERIFY(text.contains("dictionary"));
    }

    // A directory dropped on the window is chosen; anything else is refused.
    void droppedDirectoryIsChosen_data()
    {
        QTest::addColumn<int>("what");  // 0 the directory, 1 a file in it, 2 two directories
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a directory") << 0 << true;
        QTest::newRow("a file") << 1 << false;
        QTest::newRow("two directories") << 2 << false;
    }
    void droppedDirectoryIsChosen()
    {
        QFETCH(int, what);
        QFETCH(bool, accepted);
        QVERIFY(writeTwoByTwo(dataDir().path()));
        QMimeData data;
        const QUrl directory = QUrl::fromLocalFile(dataDir().path());
        if (what == 0)
            data.setUrls({directory});
        else if (what == 1)
            data.setUrls({QUrl::fromLocalFile(dataDir().path() + "/Database.txt")});
        else
            data.setUrls({directory, directory});
        ConsoleCapture console;
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &drop);

        QCOMPARE(chooser->calls, 0);
        QCOMPARE(labelDirectory->text(), accepted ? dataDir().path() : QString());
        QCOMPARE(window->engine().siemensDataSize(), std::size_t(accepted ? 4 : 0));
    }

    // After a run the five maps of that run are shown, coloured as the export
    // tool colours them (viridis over the 2nd to 98th percentile; off-resonance
    // in a diverging map centred on zero).
    void mapViewShowsTheFiveMapsOfTheRun()
    {
        QVERIFY(writeTwoByTwo(dataDir().path()));
        // An earlier run of another size stays in the files: not shown.
        QVERIFY(seedMaps(dataDir().path()));
        chooser->answers = QStringList{dataDir().path()};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();
        window->onButtonPressedRelaxogram();
        waitForRun();

        MapsWindow *maps = window->mapsWindow();
        QVERIFY(maps);
        QVERIFY(maps->isVisible());
        QVERIFY(showMapsButton->isEnabled());
        QCOMPARE(maps->tabs()->count(), 5);
        const MapSet set = readMapSet(dataDir().path().toStdString(), 2);
        QVERIFY(set.ok);
        const QStringList titles = {"T1", "T2", "rozptyl", "off-resonance", "M0"};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(maps->tabs()->tabText(i), titles[i]);
            MapPictureView *view = maps->view(i);
            QVERIFY(view);
            QCOMPARE(view->map().rows, 2);
            QCOMPARE(view->map().columns, 2);
            const std::vector<double> &values = set.maps[std::size_t(i)].values;
            QCOMPARE(view->map().values, values);
            const ValueWindow w = percentileWindow(values);
            if (i == OffresonanceMap) {
                QCOMPARE(view->colourMap(), ColourMap::Diverging);
                QCOMPARE(view->low(), -std::max(std::fabs(w.low), std::fabs(w.high)));
                QCOMPARE(view->high(), -view->low());
                continue;
            }
            QCOMPARE(view->colourMap(), ColourMap::Viridis);
            QCOMPARE(view->low(), w.low);
            QCOMPARE(view->high(), w.high);
            for (double v : values)
                QCOMPARE(view->colourOf(v), w.constant() ? viridisColour(128) : viridisColourFor(v, w.low, w.high));
        }
        // T1 of the 2 x 2 fixture, row by row, as the map file holds it.
        QCOMPARE(maps->view(0)->map().values, std::vector<double>({1234570, 100, 400, 200}));
    }

    // Another program's run, killed while it wrote the maps, left its journal
    // and part of its rows: before the maps are shown again they go back to
    // their sizes before it, under the lock, as the next run would put them.
    void shownMapsAreRolledBackFirst()
    {
        ConsoleCapture console;
        computeTwoByTwoAndCloseItsMaps();
        QVERIFY(writeJournalOfTheMaps(dataDir().path()));
        QVERIFY(appendTo(dataDir().path() + "/T1map.txt", "9 9 \n9"));
        QVERIFY(appendTo(dataDir().path() + "/T2map.txt", "9 9 \n"));

        showMapsButton->click();
        for (const QString &name : mapNames())
            QCOMPARE(readFile(dataDir().path() + '/' + name), expectedMap(name));
        QVERIFY(!QFile::exists(dataDir().path() + "/.relaxogram-journal"));
        QVERIFY(window->mapsWindow()->isVisible());
        QCOMPARE(window->mapsWindow()->view(0)->map().values, std::vector<double>({1234570, 100, 400, 200}));
        QVERIFY2(QString::fromStdString(console.err()).contains(dataDir().path() + "/T1map.txt cut back from"),
                 console.err().c_str());
    }

    // A journal that names a file outside the directory is not taken: the
    // maps are not shown, the window says why, and the file keeps its bytes.
    void untrustedJournalKeepsTheMapsFromView()
    {
        ConsoleCapture console;
        computeTwoByTwoAndCloseItsMaps();
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath("thesis.tex");
        QVERIFY(writeFile(victim, "months of work\n"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(victim).constData(), &info), 0);
        const QString journal = dataDir().path() + "/.relaxogram-journal";
        QVERIFY(writeFile(journal, "relaxogram map journal 1\nmap 0 " + QByteArray::number(qulonglong(info.st_dev))
                                       + " " + QByteArray::number(qulonglong(info.st_ino)) + " 0 "
                                       + QFile::encodeName(victim) + "\nend\n"));
        QCOMPARE(::chmod(QFile::encodeName(journal).constData(), 0600), 0);
        const FileSnapshot before = snapshotOf(victim);

        showMapsButton->click();
        QVERIFY(!window->mapsWindow()->isVisible());
        QCOMPARE(labelInfo->text(), "The maps cannot be shown: the journal " + journal + " names \"" + victim
                                        + "\", not one of the maps of this directory, so it is not "
                                          "trusted and nothing was cut back; check the maps, then "
                                          "remove it to let runs go on.");
        QVERIFY(snapshotOf(victim) == before);
        for (const QString &name : mapNames())
            QCOMPARE(readFile(dataDir().path() + '/' + name), expectedMap(name));
    }

    // The status bar of the map window names the pixel under the mouse and
    // the value of every map there, whichever map is on show.
    void hoverShowsEveryMapAtThePixel_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::newRow("T1, top left") << 0 << 0 << 0;
        QTest::newRow("T1, bottom left") << 0 << 1 << 0;
        QTest::newRow("T2, top right") << 1 << 0 << 1;
        QTest::newRow("off-resonance, bottom right") << 3 << 1 << 1;
        QTest::newRow("M0, bottom left") << 4 << 1 << 0;
        QTest::newRow("off the map") << 0 << -1 << -1;
    }
    void hoverShowsEveryMapAtThePixel()
    {
        QFETCH(int, tab);
        QFETCH(int, row);
        QFETCH(int, column);
        QVERIFY(writeTwoByTwo(dataDir().path()));
        chooser->answers = QStringList{dataDir().path()};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();
        window->onButtonPressedRelaxogram();
        waitForRun();
        MapsWindow *maps = window->mapsWindow();
        QVERIFY(maps);
        maps->tabs()->setCurrentIndex(tab);
        MapPictureView *view = maps->view(tab);
        QVERIFY(QTest::qWaitForWindowExposed(maps));
        maps->statusBar()->showMessage("before");
        // The last screen pixel of the map pixel, to catch an off-by-one.
        const QPoint at = row < 0 ? QPoint(1, 1) : lastScreenPixel(*view, row, column);
        QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        if (row < 0) {
            QCOMPARE(maps->statusBar()->currentMessage(), QString());
            return;
        }
        const MapSet set = readMapSet(dataDir().path().toStdString(), 2);
        QStringList values;
        const QStringList units = {"ms", "ms", "Hz", "Hz", "a.u."};
        for (int i = 0; i < 5; ++i)
            values << QString("%1 %2 %3")
                          .arg(mapKinds()[std::size_t(i)].title)
                          .arg(QString::number(set.maps[std::size_t(i)].at(row, column), 'g', 6))
                          .arg(units[i]);
        QCOMPARE(maps->statusBar()->currentMessage(),
                 QString("row %1, column %2: ").arg(row).arg(column) + values.join(", "));
        if (row == 0 && column == 0)
            QVERIFY(maps->statusBar()->currentMessage().startsWith("row 0, column 0: T1 1.23457e+06 ms, T2 "));
    }

    // Choosing another directory takes the maps of the one before off the
    // screen, and "Show maps" waits for maps of the new one, even when its run
    // is cancelled; a directory whose maps an earlier run wrote shows them.
    void mapsOfAnotherDirectoryAreNotShown()
    {
        QVERIFY(writeTwoByTwo(dataDir().path()));
        QTemporaryDir other;
        // The 2 x 2 image mirrored: maps other than the first directory's.
        QVERIFY(writeDataDirectory(other.path(), dictionaryText(fourEntries()),
                                   pixelText({{0.2, 2.1}, {1.2, 2.9}})));
        chooser->answers = QStringList{dataDir().path(), other.path(), dataDir().path()};
        ConsoleCapture console;
        MapsWindow *maps = computeShown();
        QVERIFY(maps && maps->isVisible());
        const std::vector<double> firstT1 = maps->view(0)->map().values;

        window->onButtonPressedChooseSiemensData();
        QVERIFY(!maps->isVisible());
        QVERIFY(maps->isEmpty());
        QCOMPARE(maps->tabs()->count(), 0);
        QVERIFY(!showMapsButton->isEnabled());
        QVERIFY(!action("actionShowMaps")->isEnabled());
        activate(window);
        QTest::keyClick(window, Qt::Key_M, Qt::ControlModifier);
        QVERIFY(!maps->isVisible());

        // The run on it cancelled with Esc: still nothing to show.
        {
            RunHold hold(*window, 2);
            window->onButtonPressedRelaxogram();
            QVERIFY(hold.waitUntilHeld());
            QTest::keyClick(window, Qt::Key_Escape);
            hold.release();
            waitForRun();
        }
        QCOMPARE(labelInfo->text(), QString("No map was changed: the run was cancelled."));
        QVERIFY(!maps->isVisible());
        QVERIFY(!showMapsButton->isEnabled());
        QTest::keyClick(window, Qt::Key_M, Qt::ControlModifier);
        QVERIFY(!maps->isVisible());

        // Its own run shows its own maps.
        window->onButtonPressedRelaxogram();
        waitForRun();
        QVERIFY(maps->isVisible());
        QCOMPARE(maps->directory(), other.path());
        QCOMPARE(maps->windowTitle(), "Maps of " + other.path());
        QCOMPARE(maps->view(0)->map().values, readMapSet(other.path().toStdString(), 2).maps[0].values);

        // Back to the first directory: its maps are there to be shown.
        window->onButtonPressedChooseSiemensData();
        QVERIFY(!maps->isVisible());
        QVERIFY(showMapsButton->isEnabled());
        QCOMPARE(window->shownMapsDirectory(), dataDir().path());
        showMapsButton->click();
        QVERIFY(maps->isVisible());
        QCOMPARE(maps->directory(), dataDir().path());
        QCOMPARE(maps->view(0)->map().values, firstT1);
    }

    // The main window's shortcuts do the same with the maps window focused.
    void shortcutsWorkInTheMapsWindow_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("Ctrl+O chooses a directory") << "Ctrl+O";
        QTest::newRow("Ctrl+R computes") << "Ctrl+R";
        QTest::newRow("Esc cancels the run") << "Esc";
        QTest::newRow("Ctrl+M shows the maps anew") << "Ctrl+M";
        QTest::newRow("Ctrl+Q quits") << "Ctrl+Q";
    }
    void shortcutsWorkInTheMapsWindow()
    {
        QFETCH(QString, key);
        QVERIFY(writeTwoByTwo(dataDir().path()));
        chooser->answers = QStringList{dataDir().path(), dataDir().path()};
        ConsoleCapture console;
        MapsWindow *maps = computeShown();
        QVERIFY(maps && maps->isVisible());
        activate(maps);
        const QKeySequence sequence(key);
        const auto press = [&] {
            QTest::keyClick(maps, Qt::Key(sequence[0] & ~Qt::KeyboardModifierMask),
                            Qt::KeyboardModifiers(sequence[0] & Qt::KeyboardModifierMask));
        };
        if (key == "Ctrl+O") {
            press();
            QCOMPARE(chooser->calls, 2);
        } else if (key == "Ctrl+R" || key == "Esc") {
            RunHold hold(*window, 2);
            if (key == "Ctrl+R")
                press();
            else
                window->onButtonPressedRelaxogram();
            QVERIFY(hold.waitUntilHeld());
            QVERIFY(window->isComputing());
            if (key == "Esc") {
                activate(maps);
                press();
                QCOMPARE(labelInfo->text(), cancellingMessage());
            }
            hold.release();
            waitForRun();
            QCOMPARE(labelInfo->text(), key == "Esc" ? QString("No map was changed: the run was cancelled.")
                                                     : mapsCreatedMessage());
        } else if (key == "Ctrl+M") {
            // The maps are read again: a change on disk shows.
            QVERIFY(writeFile(dataDir().path() + "/T1map.txt", "1 2 \n3 4 \n"));
            press();
            QCOMPARE(maps->view(0)->map().values, std::vector<double>({1, 2, 3, 4}));
        } else {
            press();
            QVERIFY(!window->isVisible());
            QVERIFY(!maps->isVisible());
        }
    }

    // The maps window opens whole on the main window's screen and stays so
    // when the main window moves or is maximised.
    void mapsWindowStaysWholeOnTheScreen()
    {
        QVERIFY(writeTwoByTwo(dataDir().path()));
        chooser->answers = QStringList{dataDir().path()};
        ConsoleCapture console;
        MapsWindow *maps = computeShown();
        QVERIFY(maps && maps->isVisible());
        const QRect screen = window->windowHandle()->screen()->availableGeometry();
        const auto whole = [&] { return screen.contains(maps->frameGeometry()); };
        QVERIFY(whole());
        // The layout settles through posted events, which a busy machine may not have run yet.
        QTRY_VERIFY(maps->view(0)->mapArea().width() >= 200);

        // Shown again beside a main window at the screen's right edge.
        maps->close();
        window->move(screen.right() - 400, screen.top() + 20);
        activate(window);
        QTest::keyClick(window, Qt::Key_M, Qt::ControlModifier);
        QVERIFY(maps->isVisible());
        QVERIFY(whole());
        // Left off the screen, it comes back once the main window moves.
        maps->move(screen.right() - 60, screen.top());
        QVERIFY(!whole());
        window->move(screen.left() + 10, screen.top() + 10);
        QTRY_VERIFY(whole());
        // Maximised: whole on the screen, and so when shown again.
        window->showMaximized();
        QTRY_VERIFY(window->isMaximized());
        QVERIFY(whole());
        maps->close();
        activate(window);
        QTest::keyClick(window, Qt::Key_M, Qt::ControlModifier);
        QVERIFY(maps->isVisible());
        QVERIFY(whole());
    }

    // At the window's first size a long result can be read whole: the area
    // under the bar scrolls; the status bar shows its first sentence.
    void longResultCanBeReadAtTheInitialSize()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->size(), QSize(700, 500));
        QVERIFY(writeDataDirectory(dataDir().path(), dictionaryText(fourEntries()),
                                   pixelText({{2100, 200}, {2900, 1200}})));
        chooser->answers = QStringList{dataDir().path()};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();
        window->onButtonPressedRelaxogram();
        waitForRun();
        QVERIFY(labelInfo->text().endsWith("for the sequence of the scan."));
        auto *area = window->findChild<QScrollArea *>("scrollAreaInfo");
        QVERIFY(area);
        QCOMPARE(area->widget(), labelInfo);
        QVERIFY(window->centralWidget()->rect().contains(area->geometry()));
        const int needed = labelInfo->heightForWidth(area->viewport()->width());
        QVERIFY(needed > area->viewport()->height());  // the case of the fault: longer than the space
        QVERIFY(labelInfo->height() >= needed);
        QScrollBar *bar = area->verticalScrollBar();
        QCOMPARE(bar->value(), 0);
        bar->setValue(bar->maximum());
        QVERIFY(area->viewport()->rect().contains(labelInfo->mapTo(area->viewport(), QPoint(0, needed - 1))));
        QCOMPARE(window->statusBar()->currentMessage(), mapsCreatedMessage());
        checkStatusBar();
        // A taller window shows it all without scrolling.
        window->resize(700, 760);
        QTRY_COMPARE(area->verticalScrollBar()->maximum(), 0);
    }

    // The directory is read on a worker: the bar is busy, the window stays
    // responsive, and Cancel ends the reading with nothing loaded. The
    // dictionary comes through a pipe whose rest is written only once Cancel
    // has been pressed, so the reading is certainly under way then.
    void cancelStopsTheReading()
    {
        const QString dir = dataDir().path();
        QVERIFY(writeFile(dir + "/DicomData.txt", pixelText(twoByTwo())));
        QVERIFY(::mkfifo(QFile::encodeName(dir + "/Database.txt").constData(), 0600) == 0);
        chooser->answers = QStringList{dir, dir};
        window->show();
        activate(window);
        const bloch &engine = window->engine();
        std::thread writer([&] {
            QFile pipe(dir + "/Database.txt");
            if (!pipe.open(QIODevice::WriteOnly))
                return;
            const QByteArray entries = dictionaryText(fourEntries()).repeated(4000);
            pipe.write(entries);
            pipe.flush();
            for (int i = 0; i < 4000 && !engine.cancelRequested(); ++i)
                QThread::msleep(5);
            pipe.write(entries);
        });
        bool busy = false, responsive = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (!window->isLoading())
                return;
            poll.stop();
            busy = bar->minimum() == 0 && bar->maximum() == 0 && cancelButton->isVisible()
                   && cancelButton->isEnabled() && !chooseButton->isEnabled() && !computeButton->isEnabled()
                   && labelInfo->text() == loadingMessage();
            window->resize(760, 540);
            responsive = !window->grab().isNull();
            cancelButton->click();
        });
        poll.start(5);
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();
        writer.join();
        QVERIFY(busy);
        QVERIFY(responsive);
        QCOMPARE(window->size(), QSize(760, 540));
        QCOMPARE(labelInfo->text(), loadCancelledMessage());
        QVERIFY(engine.siemensData.empty());
        QVERIFY(engine.databaseData.empty());
        QVERIFY2(QString::fromStdString(console.err()).contains(": cancelled"), console.err().c_str());
        QCOMPARE(bar->maximum(), 100);
        QVERIFY(chooseButton->isEnabled() && cancelButton->isHidden());
        computeButton->click();
        QCOMPARE(labelInfo->text(), chooseDirectoryFirstMessage());

        // The next choice is not cancelled by the old request.
        QVERIFY(QFile::remove(dir + "/Database.txt"));
        QVERIFY(writeFile(dir + "/Database.txt", dictionaryText(fourEntries())));
        window->onButtonPressedChooseSiemensData();
        QCOMPARE(labelInfo->text(), directoryLoadedMessage(2, 2, 4));
    }

    // The windowed run shows one parentless window and returns the loop's result.
    void windowedRunReturnsTheEventLoopResult()
    {
        QList<MainWindow *> shown;
        QTimer::singleShot(0, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *main = qobject_cast<MainWindow *>(widget))
                    if (main != window && main->isVisible() && !main->parent())
                        shown << main;
            QApplication::exit(7);
        });
        QCOMPARE(runWindowed(*qApp), 7);
        QCOMPARE(shown.size(), 1);
        // The window lived only as long as the loop.
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<MainWindow *>(widget) || widget == window);
    }

    // A window destroyed during a run stops the run first and leaves the maps alone.
    void destroyedDuringARun()
    {
        QVERIFY(writeTwoByTwo(dataDir().path()));
        QVERIFY(seedMaps(dataDir().path()));
        chooser->answers = QStringList{dataDir().path()};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();
        auto hold = std::make_unique<RunHold>(*window, 2);
        window->onButtonPressedRelaxogram();
        QVERIFY(hold->waitUntilHeld());
        // The destructor waits for the run on this thread, so another lets it go on.
        std::thread releaser([&] {
            QThread::msleep(50);
            hold->release();
        });
        delete window;
        window = nullptr;
        releaser.join();
        for (const QString &name : mapNames())
            QCOMPARE(readFile(dataDir().path() + '/' + name), seedRow());
    }

private:
    // A journal of the maps as they are now, as a run writes it before its rows.
    static bool writeJournalOfTheMaps(const QString &directory)
    {
        std::vector<JournalEntry> entries;
        for (const QString &name : mapNames()) {
            const FileDescriptor file(::open(QFile::encodeName(directory + '/' + name).constData(),
                                             O_RDONLY | O_CLOEXEC));
            struct stat info {};
            if (file.get() < 0 || ::fstat(file.get(), &info) != 0)
                return false;
            entries.push_back({name.toStdString(), info.st_dev, info.st_ino, birthTime(file.get()),
                               info.st_size});
        }
        const FileDescriptor folder = openDirectory(directory.toStdString());
        return writeJournal(folder.get(), directory.toStdString(), entries).empty();
    }
    // A run of the window on the 2 x 2 fixture, its maps shown and closed again.
    void computeTwoByTwoAndCloseItsMaps()
    {
        QVERIFY(writeTwoByTwo(dataDir().path()));
        chooser->answers = QStringList{dataDir().path()};
        window->onButtonPressedChooseSiemensData();
        window->onButtonPressedRelaxogram();
        waitForRun();
        QVERIFY(window->mapsWindow());
        window->mapsWindow()->close();
    }
    static bool appendTo(const QString &path, const QByteArray &text)
    {
        QFile file(path);
        return file.open(QIODevice::Append) && file.write(text) == text.size();
    }
    // The offscreen platform does not move activation itself when a window closes.
    static void activate(QWidget *w)
    {
        w->activateWindow();
        QApplication::setActiveWindow(w);
        QVERIFY(QTest::qWaitForWindowActive(w));
        QCOMPARE(QApplication::activeWindow(), w);
    }
    // Shows the window, chooses the chooser's next directory and computes:
    // the maps window of that run.
    MapsWindow *computeShown()
    {
        window->show();
        activate(window);
        window->onButtonPressedChooseSiemensData();
        window->onButtonPressedRelaxogram();
        waitForRun();
        return window->mapsWindow();
    }
    // The status bar shows the result's first sentence, its tool tip the whole.
    void checkStatusBar() const
    {
        QCOMPARE(window->statusBar()->currentMessage(), firstSentence(labelInfo->text()));
        QCOMPARE(window->statusBar()->toolTip(), plainToolTip(labelInfo->text()));
    }
    void waitForRun() { QTRY_VERIFY_WITH_TIMEOUT(!window->isComputing(), 30000); }
    // The last screen pixel (bottom right) whose centre lies on the stored pixel.
    static QPoint lastScreenPixel(const MapPictureView &view, int row, int column)
    {
        int shownRow = 0, shownColumn = 0;
        view.sliceView().shownAt(row, column, shownRow, shownColumn);
        const QPointF corner = view.screenPoint(QPointF(shownColumn + 1, shownRow + 1));
        return QPoint(int(std::ceil(corner.x() - 0.5)) - 1, int(std::ceil(corner.y() - 0.5)) - 1);
    }
    QAction *action(const QString &name) const { return window->findChild<QAction *>(name); }

    QTemporaryDir configHome;
    // A fresh, empty data directory for every test.
    QScopedPointer<QTemporaryDir> dataDirectory;
    const QTemporaryDir &dataDir() const { return *dataDirectory; }
    MainWindow *window = nullptr;
    std::shared_ptr<ScriptedChooser> chooser;
    QProgressBar *bar = nullptr;
    QLabel *labelDirectory = nullptr;
    QLabel *labelInfo = nullptr;
    QPushButton *chooseButton = nullptr;
    QPushButton *computeButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *showMapsButton = nullptr;
    QList<int> barValues;
    QStringList infoDuringRun;
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainWindow.moc"
