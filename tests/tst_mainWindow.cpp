// The main window's controller on small data directories made for each test.
#include "MainWindow.h"
#include "windowedRun.h"
#include "windowMessages.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QApplication>
#include <QLabel>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <iostream>
#include <sstream>

namespace {

// mapFilesIn() returns its finds in this order, so a test can compare its result with the whole
// list to show that all the maps are there.
const QStringList kMapNames = {"T1map.txt", "T2map.txt", "rozptyl.txt", "M0mapa.txt",
                               "OffresonanceMapa.txt"};

// Takes over the console streams the engine reports on, so a test can read
// what was loaded and matched.
class ConsoleCapture {
public:
    // rdbuf(buffer) installs the new buffer and returns the one it replaced, so one call per
    // stream both redirects it and keeps what the destructor must put back.
    ConsoleCapture()
        : oldOut(std::cout.rdbuf(out.rdbuf())), oldErr(std::cerr.rdbuf(err.rdbuf()))
    {
    }
    ~ConsoleCapture()
    {
        // The streams get their own buffers back before out and err are destroyed with the object.
        // Otherwise std::cout and std::cerr, which outlive every test, would go on writing into
        // freed buffers.
        std::cout.rdbuf(oldOut);
        std::cerr.rdbuf(oldErr);
    }
    // Standard output comes first and standard error after it, whatever order the messages were
    // written in. Positions in this text therefore show the order of two messages only if both
    // went to the same stream.
    QString text() const { return QString::fromStdString(out.str() + err.str()); }
    int count(const QString &what) const { return text().count(what); }

private:
    // Members are initialised in the order they are declared, so the two string streams must stand
    // before oldOut and oldErr, whose initialisers already use out.rdbuf() and err.rdbuf().
    std::ostringstream out;
    std::ostringstream err;
    std::streambuf *oldOut;
    std::streambuf *oldErr;
};

void writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    // A failed check returns from this helper alone: the test is marked as failed, but the calling
    // function carries on without the file.
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Text), qPrintable(path));
    file.write(text.toUtf8());
}

// Three dictionary entries with flat curves at 0.1, 0.5 and 0.9.
QString dictionaryText()
{
    QString text;
    const double levels[] = {0.1, 0.5, 0.9};
    for (int e = 0; e < 3; ++e) {
        for (int i = 0; i < 11; ++i)
            text += QString::number(levels[e]) + ' ';
        // With the 11 curve values before them, these five make an entry of 16 numbers. The
        // entries end in "100 10 0 0 1", "200 20 1 -1 2" and "300 30 2 -2 3", so each can be told
        // from the others.
        text += QString("%1 %2 %3 %4 %5\n").arg(100 * (e + 1)).arg(10 * (e + 1)).arg(e).arg(-e).arg(e + 1);
    }
    return text;
}

// One pixel record per row coordinate, with a flat curve at the given level.
QString pixelText(const QList<int> &rowCoordinates, double level = 0.45)
{
    // The default level of 0.45 lies 0.05 from the dictionary curve at 0.5, but 0.35 and 0.45 from
    // those at 0.1 and 0.9, so the nearest entry is never in doubt. An empty list of rows gives an
    // empty text.
    QString text;
    int column = 0;
    for (int row : rowCoordinates) {
        for (int i = 0; i < 11; ++i)
            text += QString::number(level) + ' ';
        // A record is 13 numbers: 11 curve values, the row and the column. The column counts on
        // through the whole list instead of starting again with each row, so {0, 0, 1, 1} ends its
        // records in "0 0", "0 1", "1 2" and "1 3".
        text += QString("%1 %2\n").arg(row).arg(column++);
    }
    return text;
}

// A data directory of a 2 x 2 image: rows 0, 0, 1, 1.
void writeTwoByTwo(const QString &directory)
{
    writeFile(directory + "/DicomData.txt", pixelText({0, 0, 1, 1}));
    writeFile(directory + "/Database.txt", dictionaryText());
}

// An empty directory name makes the paths start with the slash, so mapFilesIn(QString()) looks in
// the root of the file system.
QStringList mapFilesIn(const QString &directory)
{
    QStringList present;
    for (const QString &name : kMapNames)
        if (QFileInfo::exists(directory + '/' + name))
            present << name;
    return present;
}

// Counts line ends, so a last line without one is left out. A file that cannot be opened gives -1,
// which no expected count can equal, and so a missing map is not mistaken for an empty one.
int lineCount(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().count('\n');
}

// Pretends the user picked one directory after another; an empty one is a cancel.
struct ScriptedChooser {
    QStringList answers;
    int calls = 0;
    QString operator()()
    {
        // The call is counted before the answer is looked up, so cancels count too. Answers are
        // used up from the front, and once the list is empty every further call is a cancel.
        ++calls;
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
};

}  // namespace

// The test library runs init() before and cleanup() after each test function, and again for each
// data row. The tests share the members at the end of the class, which init() sets up anew, and
// drive the window through its slots or its buttons.
class tst_MainWindow : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // reset() deletes the previous QTemporaryDir, which removes that directory from the disk,
        // so maps from one test cannot be appended to or counted in the next.
        dataDirectory.reset(new QTemporaryDir);
        QVERIFY(dataDir().isValid());
        window = new MainWindow;
        chooser = std::make_shared<ScriptedChooser>();
        // The lambda holds a shared pointer, not a copy of the chooser. Answers that a test sets
        // later thus reach the window, and the test sees the calls the window makes.
        window->setDirectoryChooser([c = chooser] { return (*c)(); });
        // The widgets are found by object name. A renamed widget gives a null pointer here, which
        // the check below reports before a test can use it.
        bar = window->findChild<QProgressBar *>("progressBar");
        labelDirectory = window->findChild<QLabel *>("labelSiemensData");
        labelInfo = window->findChild<QLabel *>("labelInfo");
        chooseButton = window->findChild<QPushButton *>("pushButtonSiemensData");
        computeButton = window->findChild<QPushButton *>("pushButtonRelaxogram");
        QVERIFY(bar && labelDirectory && labelInfo && chooseButton && computeButton);
        // One test object serves all the tests, so the records of the previous one have to be
        // emptied.
        barValues.clear();
        infoDuringRun.clear();
        // valueChanged is sent only when the value really changes, so a value the bar ignores or
        // already has leaves no entry. The label text is taken at the same moment, which shows
        // what the user could read during the run.
        connect(bar, &QProgressBar::valueChanged, this, [this](int value) {
            barValues << value;
            infoDuringRun << labelInfo->text();
        });
    }
    void cleanup()
    {
        // The child widgets go with the window, so bar, the labels and the buttons are invalid
        // from here until the next init().
        delete window;
        window = nullptr;
    }

    void metaObject()
    {
        const QMetaObject &meta = MainWindow::staticMetaObject;
        QCOMPARE(meta.className(), "MainWindow");
        QCOMPARE(meta.superClass(), &QMainWindow::staticMetaObject);
        QStringList slotNames;
        // Starting at methodOffset() leaves out what QMainWindow and its bases declare, so the
        // list compared below holds the window's own methods, in the order of their declaration.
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
        // An offset is the number of inherited items. A count equal to it means that the class
        // adds none of its own.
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
    }

    void eachButtonRunsItsSlotOnce()
    {
        writeTwoByTwo(dataDir().path());
        chooser->answers = QStringList{dataDir().path()};
        ConsoleCapture console;
        chooseButton->click();
        // The script holds a single answer, so a second call would look like a harmless cancel.
        // Only the call count would reveal a button connected twice.
        QCOMPARE(chooser->calls, 1);
        computeButton->click();
        QCOMPARE(console.count("T1 map making started."), 1);
    }

    void choosingLoadsBothFilesAndSizesTheBar()
    {
        writeTwoByTwo(dataDir().path());
        chooser->answers = QStringList{dataDir().path()};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();

        QCOMPARE(labelDirectory->text(), dataDir().path());
        const QString text = console.text();
        const int dicom = text.indexOf("Reading file " + dataDir().path() + "/DicomData.txt");
        const int database = text.indexOf("Reading file " + dataDir().path() + "/Database.txt");
        QVERIFY(dicom >= 0);
        // indexOf() gives -1 for a missing text. As dicom is at least 0 by now, this one check
        // proves both that the dictionary was read and that it came after the pixels.
        QVERIFY(database > dicom);
        QCOMPARE(bar->minimum(), 0);
        // The maximum is the number of pixel records, four here, and replaces the 100 of the empty
        // window.
        QCOMPARE(bar->maximum(), 4);
        QCOMPARE(bar->value(), 0);
        QVERIFY(labelInfo->text().isEmpty());
        // Choosing creates no map file; computing does.
        QVERIFY(mapFilesIn(dataDir().path()).isEmpty());
    }

    void barCountsEveryPixelOfATwoByTwoImage()
    {
        writeTwoByTwo(dataDir().path());
        chooser->answers = QStringList{dataDir().path()};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();
        window->onButtonPressedRelaxogram();

        // Five signals: one before the first pixel, one after each; the fifth
        // (value 5) is above the maximum and ignored.
        QCOMPARE(barValues, QList<int>({1, 2, 3, 4}));
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(infoDuringRun, QStringList({"", "", "", ""}));
        QCOMPARE(labelInfo->text(), QString("T1 map was successfully created."));
        QCOMPARE(mapFilesIn(dataDir().path()), kMapNames);
        // Each map has one line per image row, so two lines for the 2 x 2 image.
        for (const QString &name : kMapNames)
            QCOMPARE(lineCount(dataDir().path() + '/' + name), 2);
        QCOMPARE(labelDirectory->text(), dataDir().path());
    }

    void secondRunLeavesTheBarFull()
    {
        writeTwoByTwo(dataDir().path());
        chooser->answers = QStringList{dataDir().path()};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();
        window->onButtonPressedRelaxogram();
        barValues.clear();
        window->onButtonPressedRelaxogram();

        // The bar still stands at 4 from the first run, and values above the maximum are ignored,
        // so the second run changes nothing that could be recorded.
        QVERIFY(barValues.isEmpty());
        QCOMPARE(bar->value(), 4);
        QCOMPARE(console.count("T1 map making started."), 2);
        // Maps are appended to: two lines from the first run and two from the second.
        for (const QString &name : kMapNames)
            QCOMPARE(lineCount(dataDir().path() + '/' + name), 4);
    }

    void sameDirectoryTwiceDoublesEverything()
    {
        writeTwoByTwo(dataDir().path());
        chooser->answers = QStringList{dataDir().path(), dataDir().path()};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();
        window->onButtonPressedChooseSiemensData();
        // A second load of the same directory adds to the first: 4 + 4 pixel records here, and 3 +
        // 3 dictionary entries in the check further down.
        QCOMPARE(bar->maximum(), 8);
        QCOMPARE(bar->value(), 0);

        window->onButtonPressedRelaxogram();
        QVERIFY(console.text().contains("SiemensDataSize = 8"));
        QVERIFY(console.text().contains("DatabaseDataSize = 6"));
        // The image twice over is no image listed row by row: no maps.
        QVERIFY(barValues.isEmpty());
        QVERIFY2(labelInfo->text().contains("the pixel records are not listed row by row"),
                 qPrintable(labelInfo->text()));
    }

    void secondDirectoryGetsTheMaps()
    {
        QTemporaryDir second;
        writeTwoByTwo(dataDir().path());
        writeTwoByTwo(second.path());
        chooser->answers = QStringList{dataDir().path(), second.path()};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();
        window->onButtonPressedChooseSiemensData();
        window->onButtonPressedRelaxogram();

        QCOMPARE(labelDirectory->text(), second.path());
        QVERIFY(mapFilesIn(dataDir().path()).isEmpty());
        // Records of both directories together would run 0, 0, 1, 1, 0, 0, 1, 1, the listing that
        // is refused in sameDirectoryTwiceDoublesEverything(). Maps can appear here only if the
        // first directory's records were dropped.
        QCOMPARE(mapFilesIn(second.path()), kMapNames);
    }

    void noPixelRecordMakesTheBarBusy()
    {
        writeFile(dataDir().path() + "/DicomData.txt", "");
        writeFile(dataDir().path() + "/Database.txt", dictionaryText());
        chooser->answers = QStringList{dataDir().path()};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();
        // Qt shows a bar whose minimum and maximum are both 0 as busy, without a percentage.
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 0);
        // A bar without a range takes every value it is given.
        window->advanceProgressBar();
        window->advanceProgressBar();
        QCOMPARE(barValues, QList<int>({1, 2}));
    }

    // A cancelled chooser must leave the directory, the engine and the bar alone.
    void cancelChangesNothing_data()
    {
        QTest::addColumn<bool>("choseBefore");
        QTest::newRow("a cancel before any choice") << false;
        QTest::newRow("a cancel after a finished run") << true;
    }
    void cancelChangesNothing()
    {
        QFETCH(bool, choseBefore);
        writeTwoByTwo(dataDir().path());
        ConsoleCapture console;
        if (choseBefore) {
            chooser->answers = QStringList{dataDir().path()};
            window->onButtonPressedChooseSiemensData();
            window->onButtonPressedRelaxogram();
        }
        const QString directoryBefore = labelDirectory->text();
        const QString infoBefore = labelInfo->text();
        const int maximumBefore = bar->maximum();
        const int valueBefore = bar->value();
        // Counted before the cancel, because the earlier choice has already printed its own
        // reading messages.
        const int readsBefore = console.count("Reading file");

        chooser->answers = QStringList{QString()};
        chooseButton->click();

        // The set-up choice counts as well, hence 2. Without this check, a click that never
        // reached the chooser would also pass as changing nothing.
        QCOMPARE(chooser->calls, choseBefore ? 2 : 1);
        QCOMPARE(labelDirectory->text(), directoryBefore);
        QCOMPARE(labelInfo->text(), infoBefore);
        QCOMPARE(bar->maximum(), maximumBefore);
        QCOMPARE(bar->value(), valueBefore);
        QCOMPARE(console.count("Reading file"), readsBefore);

        if (choseBefore) {
            // The next run still works on the directory chosen before.
            window->onButtonPressedRelaxogram();
            QCOMPARE(lineCount(dataDir().path() + "/T1map.txt"), 4);
        }
    }

    // Computing with nothing to compute writes no file and says what to do.
    void computeWithoutDataWritesNothing_data()
    {
        QTest::addColumn<bool>("choose");
        QTest::addColumn<QString>("pixels");
        QTest::addColumn<QString>("dictionary");
        QTest::newRow("no directory chosen") << false << QString() << QString();
        QTest::newRow("a directory without both input files") << true << QString() << QString();
        // The pixel text has 12 numbers where a record needs 13, and the dictionary in the next
        // row has 15 where an entry needs 16. Both files can be read, yet neither yields a single
        // item.
        QTest::newRow("pixel data short of one whole record")
            << true << "1 2 3 4 5 6 7 8 9 10 11 0" << dictionaryText();
        QTest::newRow("a dictionary short of one whole entry")
            << true << pixelText({0, 0, 1, 1}) << "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15";
    }
    void computeWithoutDataWritesNothing()
    {
        QFETCH(bool, choose);
        QFETCH(QString, pixels);
        QFETCH(QString, dictionary);
        // An empty text means that the file is not created at all, which is how the second data
        // row gets a directory without inputs.
        if (!pixels.isEmpty())
            writeFile(dataDir().path() + "/DicomData.txt", pixels);
        if (!dictionary.isEmpty())
            writeFile(dataDir().path() + "/Database.txt", dictionary);

        // With no directory the map paths would start at the file system
        // root, or, if ever made relative, at the working directory.
        QStringList atRootBefore = mapFilesIn(QString());
        QTemporaryDir workDir;
        const QString oldWorkDir = QDir::currentPath();
        QDir::setCurrent(workDir.path());

        ConsoleCapture console;
        if (choose) {
            chooser->answers = QStringList{dataDir().path()};
            window->onButtonPressedChooseSiemensData();
        }
        const int maximumBefore = bar->maximum();
        // A choice with missing files has already put a message in the label. This text proves
        // that what is read afterwards was set by the click.
        labelInfo->setText("earlier text");
        computeButton->click();
        // The working directory is restored before the checks, since a failing check leaves the
        // function at once and would keep the process in a temporary directory that is then
        // removed.
        QDir::setCurrent(oldWorkDir);

        QCOMPARE(labelInfo->text(), QString("Choose a data directory with DicomData.txt and "
                                            "Database.txt first."));
        QCOMPARE(mapFilesIn(QString()), atRootBefore);
        QVERIFY(mapFilesIn(workDir.path()).isEmpty());
        QVERIFY(mapFilesIn(dataDir().path()).isEmpty());
        QVERIFY(barValues.isEmpty());
        QCOMPARE(bar->maximum(), maximumBefore);
        QVERIFY(!console.text().contains("T1 map making started."));
    }

    // The success message only follows a run that wrote every map.
    void failedRunSaysWhatFailed_data()
    {
        QTest::addColumn<QString>("pixels");
        QTest::addColumn<QString>("blockedMap");
        QTest::addColumn<QString>("expectedStart");
        QTest::addColumn<QString>("expectedPart");
        // A directory in the map's place cannot be opened as a file for writing, whatever rights
        // the user running the test has.
        QTest::newRow("a map path taken by a directory")
            << pixelText({0, 0, 1, 1}) << "T2map.txt" << "These maps could not be written: "
            << "/T2map.txt";
        // The listing starts at row 1 and ends at row 0, and the message is expected to report a
        // row count of 0.
        QTest::newRow("row coordinates that give no row")
            << pixelText({1, 1, 0, 0}) << QString() << "No maps were made: "
            << "row count of 0";
    }
    void failedRunSaysWhatFailed()
    {
        QFETCH(QString, pixels);
        QFETCH(QString, blockedMap);
        QFETCH(QString, expectedStart);
        QFETCH(QString, expectedPart);
        writeFile(dataDir().path() + "/DicomData.txt", pixels);
        writeFile(dataDir().path() + "/Database.txt", dictionaryText());
        if (!blockedMap.isEmpty())
            QVERIFY(QDir(dataDir().path()).mkdir(blockedMap));

        chooser->answers = QStringList{dataDir().path()};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();
        window->onButtonPressedRelaxogram();

        // The temporary directory's path stands between the two parts and differs from run to run,
        // so the start and the telling part are checked separately.
        QVERIFY2(labelInfo->text().startsWith(expectedStart), qPrintable(labelInfo->text()));
        QVERIFY2(labelInfo->text().contains(expectedPart), qPrintable(labelInfo->text()));
        QVERIFY(!labelInfo->text().contains("successfully"));
    }

    // A file the reader cannot open is named in the window as well.
    void unreadableInputIsShown_data()
    {
        QTest::addColumn<QString>("subdirectory");
        QTest::addColumn<bool>("withPixels");
        QTest::addColumn<bool>("withDictionary");
        QTest::addColumn<QString>("expected");  // %1 stands for the directory
        QTest::newRow("DicomData.txt missing")
            << "scan" << false << true << "Could not read %1/DicomData.txt.";
        QTest::newRow("Database.txt missing")
            << "scan" << true << false << "Could not read %1/Database.txt.";
        QTest::newRow("both files missing")
            << "scan" << false << false
            << "Could not read %1/DicomData.txt and %1/Database.txt.";
        // Making this directory needs a file system that accepts < and > in names.
        QTest::newRow("a directory name with markup characters")
            << "a<b>&c" << false << true << "Could not read %1/DicomData.txt.";
    }
    void unreadableInputIsShown()
    {
        QFETCH(QString, subdirectory);
        QFETCH(bool, withPixels);
        QFETCH(bool, withDictionary);
        QFETCH(QString, expected);
        const QString directory = dataDir().path() + '/' + subdirectory;
        QVERIFY(QDir().mkpath(directory));
        if (withPixels)
            writeFile(directory + "/DicomData.txt", pixelText({0, 0, 1, 1}));
        if (withDictionary)
            writeFile(directory + "/Database.txt", dictionaryText());

        chooser->answers = QStringList{directory};
        ConsoleCapture console;
        window->onButtonPressedChooseSiemensData();

        // labelInfo shows rich text: the path comes escaped so it reads as typed.
        QCOMPARE(labelInfo->text(), expected.arg(directory).toHtmlEscaped());
        QCOMPARE(labelDirectory->text(), directory);
        // The bar depends on the pixel records alone: a missing dictionary still gives 4, and
        // missing pixels give 0.
        QCOMPARE(bar->maximum(), withPixels ? 4 : 0);
        // The reader's own console message stays.
        QVERIFY(console.text().contains("Error: cannot open"));
    }

    // The shipped chooser is the platform's directory dialog.
    void shippedChooserAsksForADirectory()
    {
        // The caption is translated in the window's own context.
        struct CaptionTranslator : QTranslator {
            // A QTranslator counts as empty until it has loaded translations, and this one loads
            // none, so it has to report that it has content.
            bool isEmpty() const override { return false; }
            QString translate(const char *context, const char *source, const char *,
                              int) const override
            {
                // A null string means no translation, and the lookup then falls back to the source
                // text. A caption requested in another context would stay "Open Directory" and
                // fail the title check.
                return QByteArray(context) == "MainWindow" && QByteArray(source) == "Open Directory"
                           ? QStringLiteral("Choose the data directory")
                           : QString();
            }
        } translator;
        QCoreApplication::installTranslator(&translator);
        // The window made by init() has its chooser replaced by the script, so the built-in one
        // needs a window of its own.
        MainWindow shipped;
        QFileDialog *seen = nullptr;
        QString title;
        bool dirsOnly = false;
        // click() does not return while the modal dialog is open. The timer fires inside the
        // dialog's own event loop, and that is where the dialog can be inspected and closed.
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&] {
            if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                // The pointer is later only tested for null, as the dialog may be gone by then.
                // The title and the option are copied while it still exists.
                seen = dialog;
                title = dialog->windowTitle();
                dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
                QCOMPARE(dialog->parentWidget(), &shipped);
                // Rejecting the dialog is a cancel, so the label must stay empty and no file may
                // be read.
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
        QVERIFY(shipped.findChild<QLabel *>("labelSiemensData")->text().isEmpty());
        QVERIFY(!console.text().contains("Reading file"));
    }

    // The windowed run shows one parentless window and returns the loop's result.
    void windowedRunReturnsTheEventLoopResult()
    {
        QList<MainWindow *> shown;
        // A timer of 0 ms fires once an event loop runs, so the check takes place inside
        // runWindowed(), after it has entered the loop.
        QTimer::singleShot(0, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *main = qobject_cast<MainWindow *>(widget))
                    if (main != window && main->isVisible() && !main->parent())
                        shown << main;
            // An exit code other than 0 shows that the loop's own result is passed on and not a
            // fixed success value.
            QApplication::exit(7);
        });
        QCOMPARE(runWindowed(*qApp), 7);
        // The windows in this list are destroyed by now, so its size may be used but its pointers
        // must not be followed.
        QCOMPARE(shown.size(), 1);
        // The window lived only as long as the loop.
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<MainWindow *>(widget) || widget == window);
    }

private:
    // A fresh, empty data directory for every test.
    QScopedPointer<QTemporaryDir> dataDirectory;
    // Valid only after init() has filled the pointer. The const reference lets tests ask for the
    // path but not alter the directory.
    const QTemporaryDir &dataDir() const { return *dataDirectory; }
    MainWindow *window = nullptr;
    std::shared_ptr<ScriptedChooser> chooser;
    QProgressBar *bar = nullptr;
    QLabel *labelDirectory = nullptr;
    QLabel *labelInfo = nullptr;
    QPushButton *chooseButton = nullptr;
    QPushButton *computeButton = nullptr;
    // Entries with the same index in this list and the next belong to the same change of the bar,
    // as long as a test does not clear just one of them.
    QList<int> barValues;
    QStringList infoDuringRun;
};

// Widgets need a QApplication, which this macro creates before the tests run.
// windowedRunReturnsTheEventLoopResult() hands that same object to runWindowed().
QTEST_MAIN(tst_MainWindow)
#include "tst_mainWindow.moc"
