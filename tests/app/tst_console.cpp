// SPDX-License-Identifier: MPL-2.0
// The program's command line and its console run, through the real binary.
#include "base/workerThreads.h"
#include "support/consoleFixture.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sched.h>
#include <thread>

namespace {

// The program, or another that starts it (taskset) when its arguments come first.
Outcome runRelaxogram(const QStringList &arguments,
                      const QProcessEnvironment &environment = programEnvironment(),
                      const QString &launcher = QString(), const QStringList &launcherArguments = {})
{
    // With a launcher, the binary turns from the program into an argument. For taskset on CPUs 4
    // and 5 the child's command line is taskset -c 4,5, then RELAXOGRAM_BINARY, then --directory
    // D. The order matters: what follows the launcher's own arguments is the command it starts.
    if (launcher.isEmpty())
        return runProgram(RELAXOGRAM_BINARY, arguments, 60000, environment);
    return runProgram(launcher, launcherArguments + QStringList{RELAXOGRAM_BINARY} + arguments, 60000,
                      environment);
}

// The measured time differs from run to run, so the text holds <ms> in its place. Compare it with
// output that has gone through withoutRuntime, not with the raw output.
QByteArray expectedConsoleOutput(const QString &directory)
{
    const QByteArray d = directory.toUtf8();
    // The sizes and percentages belong to the 2 x 2 image of writeTwoByTwo: four pixels give steps
    // of 25, and the last step printed is 75. Each step ends in a carriage return, so a terminal
    // shows them on one line.
    return "console mode\n directory is:  " + d + "\nReading file " + d
           + "/DicomData.txt\nReading file " + d
           + "/Database.txt\nSiemensDataXSize is: 2\nSiemensDataYSize is: 2\n"
             "T1 map making started.\n0 % done \r25 % done \r50 % done \r75 % done \r"
             "T1 map finished with runtime: <ms>\n";
}

}  // namespace

// Qt Test calls a function's _data slot once, then init and the function for each row. The rows
// are therefore built before the directory they run in exists, which is why they write DIR where
// its path belongs.
class TestConsole : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void helpListsTheOptions();
    void rejectedCommandLines_data();
    void rejectedCommandLines();
    void consoleRun_data();
    void consoleRun();
    void secondRunAppendsRows();
    void windowedRunIsChosen_data();
    void windowedRunIsChosen();
    void emptyDirectoryValueIsRefused();
    void directoryWithoutInputs();
    void unwritableMapGivesStatusTwo();
    void threadCountFromTheEnvironment_data();
    void threadCountFromTheEnvironment();
    void unreachableDisplayIsNotNeeded_data();
    void unreachableDisplayIsNotNeeded();
    void threadsBeyondTheCpus_data();
    void threadsBeyondTheCpus();

private:
    // Held by pointer because a QTemporaryDir cannot be assigned: init puts a new object here, and
    // destroying the old one removes its directory with the maps in it.
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestConsole::init()
{
    // A fresh directory for each row. The program appends to maps it finds, so a directory shared
    // between rows would hold the rows of earlier runs and the exact comparisons would fail.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(writeTwoByTwo(dir_->path()));
}

void TestConsole::helpListsTheOptions()
{
    for (const char *option : {"--help", "-h"}) {
        // A usable directory is given as well, so this also checks that help wins over a run.
        const Outcome run = runRelaxogram({option, "--directory", dir_->path()});
        QCOMPARE(run.status(), 0);
        // The whole text is compared, so a new option or a changed description has to be entered
        // here too. The usage line names the program by the path it was started with.
        QCOMPARE(QString::fromUtf8(run.out),
                 QString("Usage: %1 [options]\n\n"
                         "Options:\n"
                         "  --console\n"
                         "  -h, --help                      Displays this help.\n"
                         "  --dir, --directory <directory>  Directory to the files <directory>.\n"
                         "  --m0 <exact|fit>                How M0 is matched: exact (each entry with the\n"
                         "                                  M0 it holds, the default) or fit (each entry\n"
                         "                                  scaled by the M0 that fits the pixel best, in\n"
                         "                                  closed form).\n"
                         "  --residual                      Also write residual.txt: each pixel's misfit\n"
                         "                                  over its energy.\n")
                     .arg(RELAXOGRAM_BINARY));
        QVERIFY(!QFile::exists(dir_->filePath("T1map.txt")));
    }
}

void TestConsole::rejectedCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // Qt's parser reads one dash followed by several letters as a group of one-letter options, so
    // -dir means -d -i -r, and the path after it is a positional word.
    QTest::newRow("single-dash dir is three unknown letters")
        << QStringList{"-dir", "DIR"} << "Unknown options: d, i, r.";
    QTest::newRow("version is not an option") << QStringList{"--version"}
                                              << "Unknown option 'version'.";
    QTest::newRow("v is not an option") << QStringList{"-v"} << "Unknown option 'v'.";
    QTest::newRow("directory without a value") << QStringList{"--directory"}
                                               << "Missing value after '--directory'.";
    // The directory alone would start a run; one unknown option beside it must refuse the whole
    // command line.
    QTest::newRow("unknown option beside a good one")
        << QStringList{"--directory", "DIR", "--fast"} << "Unknown option 'fast'.";
    QTest::newRow("help-all of later Qt series") << QStringList{"--help-all"}
                                                 << "Unknown option 'help-all'.";
    // The parser accepts any text as an option's value, so this refusal comes from a check of the
    // value itself.
    QTest::newRow("a way of matching M0 that does not exist")
        << QStringList{"--directory", "DIR", "--m0", "fast"} << "testing: The value of --m0 is exact or fit, not \"fast\".";
    QTest::newRow("--m0 without a value") << QStringList{"--directory", "DIR", "--m0"} << "Missing value after '--m0'.";
}

void TestConsole::rejectedCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // The replacement works inside a string and minds case: --dir=DIR becomes --dir= and the path,
    // while the lower-case option name stays as it is.
    arguments.replaceInStrings("DIR", dir_->path());
    const Outcome run = runRelaxogram(arguments);
    // Status 1 stands for a command line that is refused; the runs below that are accepted but
    // cannot do their work end with 2.
    QCOMPARE(run.status(), 1);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    // A console run starts by printing its mode, so empty output shows that the refusal came
    // before it.
    QVERIFY(run.out.isEmpty());
    QVERIFY(!QFile::exists(dir_->filePath("T1map.txt")));
}

void TestConsole::consoleRun_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("subdirectory");  // where the data lie inside the temporary directory
    QTest::newRow("--directory D") << QStringList{"--directory", "DIR"} << "";
    QTest::newRow("--dir D") << QStringList{"--dir", "DIR"} << "";
    QTest::newRow("--dir=D") << QStringList{"--dir=DIR"} << "";
    QTest::newRow("--directory=D") << QStringList{"--directory=DIR"} << "";
    // The directory option by itself already chooses the console run.
    QTest::newRow("--console changes nothing") << QStringList{"--console", "--directory", "DIR"} << "";
    QTest::newRow("positional words are ignored") << QStringList{"word", "--dir", "DIR"} << "";
    // If the first value were used, the run would fail on a directory that does not exist.
    QTest::newRow("the last value wins")
        << QStringList{"--dir", "/nonexistent", "--directory", "DIR"} << "";
    // Qt's own options, which the widget application takes off the command
    // line before the parser sees it, still work beside a console run.
    QTest::newRow("-platform before it") << QStringList{"-platform", "offscreen", "--dir", "DIR"} << "";
    QTest::newRow("--reverse after it") << QStringList{"--directory", "DIR", "--reverse"} << "";
    QTest::newRow("-style after the end of options")
        << QStringList{"--directory=DIR", "--", "-style", "fusion"} << "";
    QTest::newRow("spaces and non-ASCII letters") << QStringList{"--directory", "DIR"}
                                                  << QString::fromUtf8("měření T1 ü");
}

void TestConsole::consoleRun()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, subdirectory);
    QString directory = dir_->path();
    if (!subdirectory.isEmpty()) {
        // The inputs are written again inside the subdirectory, and the run is pointed there
        // instead of at the directory that init filled.
        QVERIFY(QDir(dir_->path()).mkdir(subdirectory));
        directory = dir_->filePath(subdirectory);
        QVERIFY(writeTwoByTwo(directory));
    }
    arguments.replaceInStrings("DIR", directory);
    const Outcome run = runRelaxogram(arguments);
    QCOMPARE(run.status(), 0);
    QCOMPARE(withoutRuntime(run.out), expectedConsoleOutput(directory));
    // Both sides are cut to their last 40 characters, so this checks how standard error ends and
    // lets other text stand before it. The expected text has 41 characters and loses its first
    // letter on both sides.
    QCOMPARE(run.err.right(40), QByteArray("DatabaseDataSize = 4\nSiemensDataSize = 4\n").right(40));
    QVERIFY(!run.err.contains("Error"));
    for (const QString &name : mapNames())
        QCOMPARE(readFile(directory + "/" + name), expectedMap(name));
}

void TestConsole::secondRunAppendsRows()
{
    QCOMPARE(runRelaxogram({"--directory", dir_->path()}).status(), 0);
    // The same directory again, since init does not run between two calls in one function. The
    // maps must then hold the rows twice, with nothing cut off and nothing added between them.
    QCOMPARE(runRelaxogram({"--directory", dir_->path()}).status(), 0);
    for (const QString &name : mapNames())
        QCOMPARE(readFile(dir_->filePath(name)), expectedMap(name) + expectedMap(name));
}

void TestConsole::windowedRunIsChosen_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no argument") << QStringList{};
    // This option without a directory does not make a console run.
    QTest::newRow("--console alone") << QStringList{"--console"};
    // Without its dashes the word is positional, not the option of that name.
    QTest::newRow("a positional word") << QStringList{"directory"};
}

// Without a display the windowed run says so and ends; the console run would
// have read the directory instead.
void TestConsole::windowedRunIsChosen()
{
    QFETCH(QStringList, arguments);
    QProcessEnvironment environment = programEnvironment();
    // Any of these could give Qt a platform to open the window on, and the run might then wait for
    // a user instead of ending.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    const Outcome run = runRelaxogram(arguments, environment);
    QCOMPARE(run.status(), 2);
    QVERIFY2(run.err.contains("there is no display to show the window on"), run.err.constData());
    QVERIFY(run.out.isEmpty());
}

void TestConsole::emptyDirectoryValueIsRefused()
{
    // An empty directory joined to "/T1map.txt" would name a file in the root directory. Whether
    // one was there is noted before the runs, so that an older file does not fail the test.
    const bool rootMapExisted = QFile::exists("/T1map.txt");
    for (const QStringList &arguments : {QStringList{"--directory="}, QStringList{"--dir", ""}}) {
        const Outcome run = runRelaxogram(arguments);
        QCOMPARE(run.status(), 2);
        // The mode line is there but no directory line: the parser accepts an empty value, and the
        // console run itself refuses it. Hence status 2 and not 1.
        QCOMPARE(run.out, QByteArray("console mode\n"));
        QVERIFY2(run.err.contains("Error: the directory option has an empty value"),
                 run.err.constData());
        if (!rootMapExisted)
            QVERIFY(!QFile::exists("/T1map.txt"));
    }
}

void TestConsole::directoryWithoutInputs()
{
    // A second directory, because the one from init already holds both inputs.
    QTemporaryDir empty;
    const Outcome run = runRelaxogram({"--directory", empty.path()});
    QCOMPARE(run.status(), 2);
    const QByteArray d = empty.path().toUtf8();
    // The dictionary is still tried after the pixel file has failed, and the output ends there,
    // without sizes or progress.
    QCOMPARE(run.out, "console mode\n directory is:  " + d + "\nReading file " + d
                          + "/DicomData.txt\nReading file " + d + "/Database.txt\n");
    QVERIFY(run.err.contains("FAILED\n"));
    QVERIFY2(run.err.contains("Error: the run did not complete."), run.err.constData());
    // The maps were created before reading, and received nothing.
    for (const QString &name : mapNames())
        QVERIFY(QFileInfo(empty.filePath(name)).size() == 0 && QFile::exists(empty.filePath(name)));
}

// A map that cannot be opened stops the run before the matching, and no
// map gets a row.
void TestConsole::unwritableMapGivesStatusTwo()
{
    // A directory under the map's name makes opening it fail even for root, whom missing write
    // permission would not stop.
    QVERIFY(QDir(dir_->path()).mkdir("OffresonanceMapa.txt"));
    const Outcome run = runRelaxogram({"--directory", dir_->path()});
    QCOMPARE(run.status(), 2);
    const QByteArray d = dir_->path().toUtf8();
    // Both inputs are read, but the line that announces the map making is missing, so the run
    // ended before the matching.
    QCOMPARE(run.out, "console mode\n directory is:  " + d + "\nReading file " + d
                          + "/DicomData.txt\nReading file " + d + "/Database.txt\n");
    QVERIFY2(run.err.contains("Error: No maps were made: cannot open map file " + d
                              + "/OffresonanceMapa.txt: Is a directory.\n"),
             run.err.constData());
    for (const QString &name : mapNames())
        if (name != "OffresonanceMapa.txt")
            QCOMPARE(readFile(dir_->filePath(name)), QByteArray());
}

void TestConsole::threadCountFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("warned");
    QTest::newRow("a word") << QByteArray("abc") << true;
    QTest::newRow("zero") << QByteArray("0") << true;
    QTest::newRow("a negative number") << QByteArray("-1") << true;
    // A number at the front is not enough; the whole value must be one.
    QTest::newRow("a number with letters after it") << QByteArray("4abc") << true;
    QTest::newRow("a positive number") << QByteArray("3") << false;
    // Inserting an empty string keeps the variable in the child's environment with an empty value,
    // which differs from removing it.
    QTest::newRow("set but empty, as if not set") << QByteArray("") << false;
}

// An unusable thread count is named once, with the default that is used
// instead, and the run goes on as without it.
void TestConsole::threadCountFromTheEnvironment()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, warned);
    QProcessEnvironment environment = programEnvironment();
    environment.insert("RELAXOGRAM_THREADS", QString::fromUtf8(value));
    const Outcome run = runRelaxogram({"--directory", dir_->path()}, environment);
    QCOMPARE(run.status(), 0);
    // The child inherits this process's CPU affinity, so the count taken here is the default that
    // the program should name.
    const unsigned cores = availableCpus();
    const QByteArray warning = "Warning: RELAXOGRAM_THREADS=\"" + value
                               + "\" is not a positive whole number; using the default of "
                               + QByteArray::number(cores) + (cores == 1 ? " thread" : " threads")
                               + ", one per core.\n";
    QCOMPARE(run.err.count(warning), warned ? 1 : 0);
    // The shorter search finds any mention of the variable, so a second message in other words
    // would raise the count to two.
    QCOMPARE(run.err.count("RELAXOGRAM_THREADS"), warned ? 1 : 0);
    for (const QString &name : mapNames())
        QCOMPARE(readFile(dir_->filePath(name)), expectedMap(name));
}

void TestConsole::unreachableDisplayIsNotNeeded_data()
{
    QTest::addColumn<QString>("platform");  // QT_QPA_PLATFORM, empty for none
    QTest::newRow("DISPLAY of a server that is not there") << QString();
    QTest::newRow("and the X11 platform asked for") << QString("xcb");
}

// As after a closed SSH X forwarding: the console run needs no display.
void TestConsole::unreachableDisplayIsNotNeeded()
{
    QFETCH(QString, platform);
    // The search goes up to the first display number without an X11 socket, so that DISPLAY names
    // a server that is not there. With sockets X93 and X94 present it ends at 95.
    int display = 93;
    while (QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(display)))
        ++display;
    QProcessEnvironment environment = programEnvironment();
    // A reachable Wayland display would give Qt another way to start, and the dead DISPLAY would
    // go untested.
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("DISPLAY", QString(":%1").arg(display));
    // The variable has to be absent here, so that Qt picks the platform by itself from DISPLAY.
    if (platform.isEmpty())
        environment.remove("QT_QPA_PLATFORM");
    else
        environment.insert("QT_QPA_PLATFORM", platform);
    const Outcome run = runRelaxogram({"--directory", dir_->path()}, environment);
    QVERIFY2(run.status() == 0, run.err.constData());
    QCOMPARE(withoutRuntime(run.out), expectedConsoleOutput(dir_->path()));
    for (const QString &name : mapNames())
        QCOMPARE(readFile(dir_->filePath(name)), expectedMap(name));
}

void TestConsole::threadsBeyondTheCpus_data()
{
    QTest::addColumn<int>("cpus");  // given by taskset
    QTest::addColumn<QByteArray>("threads");
    QTest::addColumn<bool>("warned");
    // As many threads as CPUs is still fine; the warning starts at one more.
    QTest::newRow("four threads on one CPU") << 1 << QByteArray("4") << true;
    QTest::newRow("one thread on one CPU") << 1 << QByteArray("1") << false;
    QTest::newRow("three threads on two CPUs") << 2 << QByteArray("3") << true;
    QTest::newRow("two threads on two CPUs") << 2 << QByteArray("2") << false;
}

// taskset -c ... env RELAXOGRAM_THREADS=N relaxogram --directory D: the run
// and its maps are those of any other thread count; more threads than CPUs
// add one line to standard error, and nothing else does.
void TestConsole::threadsBeyondTheCpus()
{
    QFETCH(int, cpus);
    QFETCH(QByteArray, threads);
    QFETCH(bool, warned);
    const QString taskset = QStandardPaths::findExecutable("taskset");
    if (taskset.isEmpty())
        QSKIP("taskset (util-linux) is not installed");
    cpu_set_t mine;
    QCOMPARE(sched_getaffinity(0, sizeof mine, &mine), 0);
    QStringList list;
    // Takes the first CPUs this process may use, not simply 0 and 1: where it is confined to 4 to
    // 7, two CPUs give "4,5". Numbers outside the mask may be refused to taskset.
    for (int c = 0; c < CPU_SETSIZE && list.size() < cpus; ++c)
        if (CPU_ISSET(c, &mine))
            list << QString::number(c);
    if (list.size() < cpus)
        QSKIP("this process may not run on that many CPUs");

    // The reference run, without taskset and without a thread count set here; its output and
    // standard error are what the limited run is compared with.
    const Outcome plain = runRelaxogram({"--directory", dir_->path()});
    QCOMPARE(plain.status(), 0);
    // The next run would append to these maps, and each would then hold its rows twice.
    for (const QString &name : mapNames())
        QVERIFY(QFile::remove(dir_->filePath(name)));
    QProcessEnvironment environment = programEnvironment();
    environment.insert("RELAXOGRAM_THREADS", QString::fromUtf8(threads));
    const Outcome run = runRelaxogram({"--directory", dir_->path()}, environment, taskset,
                                      {"-c", list.join(',')});
    QCOMPARE(run.status(), 0);
    QCOMPARE(withoutRuntime(run.out), withoutRuntime(plain.out));
    for (const QString &name : mapNames())
        QCOMPARE(readFile(dir_->filePath(name)), expectedMap(name));
    // A cgroup quota below the CPUs given would be named instead.
    if (availableCpus() < unsigned(cpus))
        QSKIP("a CPU quota limits this process below the CPUs that taskset gives");
    // The wording comes from threadsBeyondCpus itself, so this test checks whether and where the
    // line appears and need not change when its text does.
    const QByteArray warning = warned ? QByteArray::fromStdString(threadsBeyondCpus(
                                            "RELAXOGRAM_THREADS=" + threads.toStdString(), unsigned(cpus), false))
                                          + "\n"
                                      : QByteArray();
    // Standard error is compared whole: the warning must come first, and what follows must equal
    // that of the reference run byte for byte.
    QCOMPARE(run.err, warning + plain.err);
}

// The test process needs no GUI application, since the program under test runs as a child process
// with an environment of its own.
QTEST_GUILESS_MAIN(TestConsole)
#include "tst_console.moc"
