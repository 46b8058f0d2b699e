// SPDX-License-Identifier: MPL-2.0
// The program and its widget module: which of Qt's libraries a run loads, as
// the dynamic loader records every library it loads (LD_DEBUG=files), at
// start and through dlopen alike; and a copy of the program whose module is
// missing, broken or not the module.
#include "support/consoleFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>

namespace {

// The environment of a windowed run that has no display to open on, so that
// it ends with its message instead of showing the window.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = programEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    return environment;
}

// The file names of the libraries that the loader's record in directory
// lists ("file=/usr/lib/.../libQt5Core.so.5 [0];  needed by ...").
QSet<QString> loadedLibraries(const QString &directory)
{
    QSet<QString> names;
    for (const QFileInfo &log : QDir(directory).entryInfoList(QDir::Files)) {
        for (const QByteArray &line : readFile(log.filePath()).split('\n')) {
            const int at = line.indexOf("file=");
            const int end = line.indexOf(" [", at);
            if (at >= 0 && end > at)
                names << QFileInfo(QFile::decodeName(line.mid(at + 5, end - at - 5))).fileName();
        }
    }
    return names;
}

bool holdsLibrary(const QSet<QString> &names, const QString &prefix)
{
    for (const QString &name : names)
        if (name.startsWith(prefix))
            return true;
    return false;
}

void verifyMaps(const QString &directory)
{
    for (const QString &name : mapNames())
        QCOMPARE(readFile(directory + "/" + name), expectedMap(name));
}

}  // namespace

class TestWidgetModule : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void windowLibrariesOnlyWhenNeeded_data();
    void windowLibrariesOnlyWhenNeeded();
    void programBesideItsModule_data();
    void programBesideItsModule();

private:
    std::unique_ptr<QTemporaryDir> scratch_;
    QString data_;
};

void TestWidgetModule::init()
{
    scratch_ = std::make_unique<QTemporaryDir>();
    data_ = scratch_->filePath("data");
    QVERIFY(QDir().mkpath(data_));
    QVERIFY(writeTwoByTwo(data_));
}

void TestWidgetModule::windowLibrariesOnlyWhenNeeded_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("widgets");  // whether Qt Gui, Qt Widgets and the module are loaded
    QTest::newRow("console run") << QStringList{"--directory", "DIR"} << 0 << false;
    QTest::newRow("console run with --console and --dir=")
        << QStringList{"--console", "--dir=DIR"} << 0 << false;
    QTest::newRow("help beside a directory") << QStringList{"--help", "--dir", "DIR"} << 0 << false;
    QTest::newRow("console run with --m0 and --residual")
        << QStringList{"--directory", "DIR", "--m0", "exact", "--residual", "--m0=exact"} << 0 << false;
    // Only the widget application takes Qt's own options off the command line.
    QTest::newRow("console run with one of Qt's options")
        << QStringList{"-platform", "offscreen", "--directory", "DIR"} << 0 << true;
    QTest::newRow("window without a display") << QStringList{} << 2 << true;
}

void TestWidgetModule::windowLibrariesOnlyWhenNeeded()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(bool, widgets);
    arguments.replaceInStrings("DIR", data_);
    const QString logs = scratch_->filePath("loader");
    QVERIFY(QDir().mkpath(logs));
    QProcessEnvironment environment = withoutDisplay();
    environment.insert("LD_DEBUG", "files");
    environment.insert("LD_DEBUG_OUTPUT", logs + "/ld");
    const Outcome run = runProgram(RELAXOGRAM_BINARY, arguments, 60000, environment);
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == status, run.err.constData());
    if (status == 0 && !arguments.contains("--help"))
        verifyMaps(data_);

    const QSet<QString> libraries = loadedLibraries(logs);
    // The record is there: every run loads Qt Core.
    QVERIFY2(holdsLibrary(libraries, "libQt5Core.so"), qPrintable(QStringList(libraries.values()).join(' ')));
    for (const char *library : {"libQt5Gui.so", "libQt5Widgets.so", WIDGET_MODULE_NAME})
        QVERIFY2(holdsLibrary(libraries, library) == widgets,
                 qPrintable(QString("%1 loaded: %2").arg(library).arg(!widgets)));
}

void TestWidgetModule::programBesideItsModule_data()
{
    QTest::addColumn<QString>("module");   // what lies where the copy's module belongs
    QTest::addColumn<QString>("message");  // what the window run says on standard error
    QTest::newRow("missing") << "" << "MODULE: cannot open shared object file";
    QTest::newRow("not a library") << "text" << "MODULE: ";
    QTest::newRow("a library without the entry point")
        << "Qt Core" << "MODULE: no relaxogramWidgetModule in it";
    QTest::newRow("the module") << "module" << "Error: there is no display to show the window on.";
    // The module is found beside the program that a symbolic link names.
    QTest::newRow("a symbolic link to the program")
        << "link" << "Error: there is no display to show the window on.";
}

// A copy of the program finds its module by where the copy lies, not by the
// current directory (the build tree's, which holds the real module) nor by the
// place it was built at. Without the module the window fails clearly; the
// console run does not need it.
void TestWidgetModule::programBesideItsModule()
{
    QFETCH(QString, module);
    QFETCH(QString, message);
    // The program names its module by the real path of the directory it lies in.
    const QString bin = QFileInfo(scratch_->path()).canonicalFilePath() + "/bin";
    const QString program = bin + "/relaxogram";
    const QString modulePath = QDir::cleanPath(bin + "/" WIDGET_MODULE_FROM_PROGRAM);
    QVERIFY(QDir().mkpath(QFileInfo(program).path()));
    QVERIFY(QDir().mkpath(QFileInfo(modulePath).path()));
    if (module == "link")
        QVERIFY(QFile::link(RELAXOGRAM_BINARY, program));
    else
        QVERIFY(QFile::copy(RELAXOGRAM_BINARY, program));
    if (module == "text") {
        QVERIFY(writeFile(modulePath, "not a library\n"));
    } else if (module == "module") {
        QVERIFY(QFile::copy(WIDGET_MODULE_FILE, modulePath));
    } else if (module == "Qt Core") {
        // The program's own Qt Core, so that loading it adds nothing.
        Dl_info core;
        QVERIFY(dladdr(reinterpret_cast<void *>(&qVersion), &core) != 0);
        QVERIFY(QFile::link(QFile::decodeName(core.dli_fname), modulePath));
    }
    message.replace("MODULE", modulePath);

    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(QFileInfo(RELAXOGRAM_BINARY).path()));
    const Outcome window = runProgram(program, {}, 60000, withoutDisplay());
    const Outcome console = runProgram(program, {"--directory", data_});
    QVERIFY(QDir::setCurrent(before));

    QVERIFY(window.finished);
    QCOMPARE(window.exitCode, 2);
    QVERIFY2(window.err.contains(message.toUtf8()), window.err.constData());
    if (module != "module" && module != "link")
        QVERIFY2(window.err.contains("Error: cannot load the main window's library, "),
                 window.err.constData());
    QVERIFY(window.out.isEmpty());

    QVERIFY(console.finished);
    QVERIFY2(console.exitCode == 0, console.err.constData());
    verifyMaps(data_);
}

QTEST_GUILESS_MAIN(TestWidgetModule)
#include "tst_widgetModule.moc"
