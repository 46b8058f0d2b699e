// SPDX-License-Identifier: MPL-2.0
// relaxogram-import, -export and -simulate given what a hostile or unlucky
// user gives them: links planted in a directory, named pipes and devices as
// inputs, a journal left by a cut-off run, sizes nobody could hold, keys
// given twice, signals and a full disk. Beside every case's directory lies a
// victim file whose bytes and times must stay as they were.

#include "base/vocabulary.h"
#include "mapio/volumeGeometry.h"
#include "maps/mapJournal.h"
#include "support/consoleFixture.h"
#include "support/niftiFixture.h"
#include "toolkit/toolCommandLine.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// A file beside the case's directory that no tool may touch: its bytes, its
// times (set back, so that a read through a link would move the access time
// on) and its identity are compared after the case.
class Victim {
public:
    explicit Victim(const QString &path) : path_(path), bytes_("the user's thesis, not a map\n")
    {
        writeFile(path_, bytes_);
        const timespec past[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
        ::utimensat(AT_FDCWD, QFile::encodeName(path_).constData(), past, 0);
        ::stat(QFile::encodeName(path_).constData(), &info_);
    }

    const QString &path() const { return path_; }

    // Empty when untouched, else what changed. Reads without moving the access time.
    QString changed() const
    {
        struct stat now {};
        if (::lstat(QFile::encodeName(path_).constData(), &now) != 0)
            return "the victim is gone";
        const auto same = [](const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        if (!S_ISREG(now.st_mode) || now.st_ino != info_.st_ino || now.st_nlink != info_.st_nlink)
            return "the victim was replaced or linked";
        if (now.st_size != info_.st_size || !same(now.st_mtim, info_.st_mtim) || !same(now.st_ctim, info_.st_ctim))
            return "the victim was written";
        if (!same(now.st_atim, info_.st_atim))
            return "the victim was read";
        const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_NOATIME | O_CLOEXEC);
        QByteArray bytes(int(now.st_size), 0);
        const bool read = fd >= 0 && ::read(fd, bytes.data(), std::size_t(bytes.size())) == ssize_t(bytes.size());
        if (fd >= 0)
            ::close(fd);
        return read && bytes == bytes_ ? QString() : "the victim's bytes changed";
    }

private:
    QString path_;
    QByteArray bytes_;
    struct stat info_ {};
};

#define QVERIFY_UNTOUCHED(victim)                                                                                   \
    do {                                                                                                           \
        const QString change = (victim).changed();                                                                 \
        QVERIFY2(change.isEmpty(), qPrintable(change));                                                            \
    } while (false)

// The files a directory holds, hidden ones included.
QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

bool isRegularFile(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool makeLink(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

bool makeFifo(const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0; }

// A refusal as the tools give it: status 1 and one line, the tool's own
// (beside Qt's note on a missing XDG_RUNTIME_DIR, which is the machine's).
void verifyRefusal(const Outcome &run, const QString &tool, const QString &reason)
{
    QVERIFY2(run.finished, "the tool did not end");
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(QString::fromUtf8(run.err).contains(reason), run.err.constData());
    QStringList lines = QString::fromUtf8(run.err).split('\n', Qt::SkipEmptyParts);
    lines = lines.filter(QRegularExpression("^(?!QStandardPaths: XDG_RUNTIME_DIR not set)"));
    QVERIFY2(lines.size() == 1 && lines.front().startsWith(tool + ": ") && run.err.endsWith('\n'),
             run.err.constData());
}

// Five maps of rows x columns in dir.
void writeMaps(const QString &dir, int rows, int columns)
{
    for (const MapInfo &map : kMaps) {
        QByteArray text;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c)
                text += QByteArray::number(1 + r * columns + c) + ' ';
            text += '\n';
        }
        QVERIFY(writeFile(dir + "/" + map.fileName, text));
    }
}

// geometry.json of a columns x ny x nz grid, every voxel inside but the first.
QByteArray geometryText(int columns, int ny, int nz)
{
    DataGeometry g;
    g.grid.dims[0] = columns;
    g.grid.dims[1] = ny;
    g.grid.dims[2] = nz;
    g.intensityScale = 0.5;
    g.maskSource = "auto";
    g.inside.assign(g.grid.voxels(), 1);
    g.inside[0] = 0;
    return QByteArray::fromStdString(geometryFileText(g));
}

// A small scan: 11 float64 volumes of 4 x 3 x 2 voxels, sample s of voxel n
// 100 + n + s, one voxel of which may be given another value.
bool writeScan(const QString &path, double firstVoxel = 100.0)
{
    TestGrid g;
    g.nx = 4;
    g.ny = 3;
    g.nz = 2;
    std::vector<double> values;
    for (int s = 0; s < 11; ++s)
        for (int n = 0; n < 24; ++n)
            values.push_back(n == 0 && s == 5 ? firstVoxel : 100.0 + n + s);
    return writeTestNifti(path, g, 11, NIFTI_TYPE_FLOAT64, values);
}

// A dcm2niix that writes one empty-looking image into its output directory,
// notes its process id in $FAKE_PID_FILE and waits: an import is then busy
// with its staging directory for as long as a test needs.
bool writeWaitingDcm2niix(const QString &dir)
{
    QDir().mkpath(dir);
    const QString script = dir + "/dcm2niix";
    return writeFile(script, "#!/bin/sh\n"
                             "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=\"$2\"; shift; done\n"
                             "echo 'not yet an image' > \"$out/1_.nii\"\n"
                             "echo $$ > \"$FAKE_PID_FILE.new\" && mv \"$FAKE_PID_FILE.new\" \"$FAKE_PID_FILE\"\n"
                             "exec /bin/sleep 120\n") &&
           QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A process started directly, so that the signal that ended it can be read.
struct Spawned {
    pid_t pid = -1;
    int status = 0;
    bool wait() { return ::waitpid(pid, &status, 0) == pid; }
};

Spawned spawnTool(const QString &program, const QStringList &arguments, const QStringList &environmentChanges)
{
    std::vector<QByteArray> strings{QFile::encodeName(program)};
    for (const QString &a : arguments)
        strings.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> variables;
    for (const QString &change : environmentChanges)
        variables.push_back(change.toUtf8());
    for (char **e = environ; *e; ++e) {
        const QByteArray entry(*e);
        bool replaced = false;
        for (const QString &change : environmentChanges)
            replaced = replaced || entry.startsWith(change.section('=', 0, 0).toUtf8() + "=");
        if (!replaced)
            variables.push_back(entry);
    }
    std::vector<char *> envp;
    for (QByteArray &v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    // The three signals as a shell's foreground job has them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    Spawned spawned;
    if (::posix_spawn(&spawned.pid, argv[0], nullptr, &attributes, argv.data(), envp.data()) != 0)
        spawned.pid = -1;
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

// The process id the waiting dcm2niix wrote into pidFile, once it is there.
pid_t waitForHelper(const QString &pidFile)
{
    for (int tries = 0; tries < 6000 && !QFile::exists(pidFile); ++tries)
        QTest::qWait(10);
    return pid_t(readFile(pidFile).trimmed().toInt());
}

bool processIsGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Signals one process; never 0 or -1, which would reach the tests' own
// process group or every process there is.
bool signalProcess(pid_t pid, int signal) { return pid > 0 && ::kill(pid, signal) == 0; }

// The staging directories beside name in parent.
QStringList stagingOf(const QString &parent, const QString &name)
{
    return QDir(parent).entryList({"." + name + ".importing-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

void setAge(const QString &path, int seconds)
{
    const timespec then[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), then, AT_SYMLINK_NOFOLLOW);
}

const QStringList kSmallGrid = {"--t1", "100:1000:x2", "--t2", "10:100:x2", "--rozptyl", "0",
                                "--offresonance", "0", "--m0", "1"};

}  // namespace

class TestToolInputs : public QObject {
    Q_OBJECT

private slots:
    void exportRefusesWhileAJournalIsOnDisk();
    void exportReadsOnlyRegularFilesInsideTheDirectory_data();
    void exportReadsOnlyRegularFilesInsideTheDirectory();
    void exportReplacesLinksAtItsOutputsInsteadOfWritingThrough();
    void exportChecksTheDeclaredGridBeforeMakingIt_data();
    void exportChecksTheDeclaredGridBeforeMakingIt();
    void importRemovesItsStagingDirectoryOnASignal_data();
    void importRemovesItsStagingDirectoryOnASignal();
    void importRemovesStaleStagingDirectoriesOfItsOwnOnly();
    void importRefusesWhatItCannotRepresent_data();
    void importRefusesWhatItCannotRepresent();
    void importNamesTheReasonOfAFailedWrite();
    void importTakesADicomDirectoryNamedLikeAnOption();
    void simulateReplacesLinksInsteadOfWritingThrough();
    void simulateRefusesALinkedTruthDirectory();
    void simulateRefusesTimingsAndFilesItCannotUse_data();
    void simulateRefusesTimingsAndFilesItCannotUse();
    void strictParsingFindsTheWordAtFault_data();
    void strictParsingFindsTheWordAtFault();
    void toolsRefuseALongOptionWithOneDash_data();
    void toolsRefuseALongOptionWithOneDash();
    void quietAndVerboseOnEveryTool_data();
    void quietAndVerboseOnEveryTool();
};

// A journal means a run was cut off while it wrote (or is writing): the maps
// may hold part of its rows, and an export would mix two runs.
void TestToolInputs::exportRefusesWhileAJournalIsOnDisk()
{
    QTemporaryDir tmp;
    const Victim victim(tmp.filePath("victim.txt"));
    const QString data = tmp.filePath("data");
    QDir().mkpath(data);
    writeMaps(data, 3, 4);
    const QString journal = QString::fromStdString(journalPath(data.toStdString()));
    for (const bool linked : {false, true}) {
        QVERIFY(linked ? makeLink(victim.path(), journal) : writeFile(journal, "relaxogram map journal 1\n"));
        verifyRefusal(runProgram(EXPORT_BINARY, {data}), "relaxogram-export",
                      "a run on " + data + " was cut off while it wrote the maps (or is writing them now), so they "
                      "may hold part of its rows; run relaxogram once to roll the maps back");
        QVERIFY(!QFile::exists(data + "/export"));
        QVERIFY_UNTOUCHED(victim);
        QVERIFY(QFile::remove(journal));
    }
    const auto exported = runProgram(EXPORT_BINARY, {data});
    QVERIFY2(exported.exitCode == 0, exported.err.constData());
}

void TestToolInputs::exportReadsOnlyRegularFilesInsideTheDirectory_data()
{
    // What is put into a 3 x 4 data directory D (%V is the victim, %E a
    // directory beside D), and the refusal.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");  // link, fifo, big or a link target
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a map that links to a file beside the directory")
        << "T1map.txt" << "link:%V" << QStringList() << "%D/T1map.txt is a symbolic link, which is not followed";
    QTest::newRow("a map that is a named pipe") << "M0mapa.txt" << "fifo" << QStringList()
                                                << "%D/M0mapa.txt is a named pipe, not a regular file";
    QTest::newRow("geometry.json a link to the victim")
        << "geometry.json" << "link:%V" << QStringList() << "%D/geometry.json is a symbolic link, which is not followed";
    QTest::newRow("geometry.json a link to /dev/zero")
        << "geometry.json" << "link:/dev/zero" << QStringList() << "%D/geometry.json is a symbolic link";
    QTest::newRow("geometry.json a named pipe with no writer")
        << "geometry.json" << "fifo" << QStringList() << "%D/geometry.json is a named pipe, not a regular file";
    QTest::newRow("geometry.json of 17 MB") << "geometry.json" << "big" << QStringList()
                                            << "%D/geometry.json is larger than 16 MB";
    QTest::newRow("the pixels a link, the rows unknown")
        << "DicomData.txt" << "link:%V" << QStringList()
        << "%D/DicomData.txt is a symbolic link, which is not followed: the files of a data directory must be "
           "regular files inside it; give the rows of the image with --rows";
    QTest::newRow("the pixels a named pipe with no writer, the rows unknown")
        << "DicomData.txt" << "fifo" << QStringList()
        << "%D/DicomData.txt is a named pipe, not a regular file; give the rows of the image with --rows";
    QTest::newRow("the default output a link to a directory beside")
        << "export" << "link:%E" << QStringList() << "%D/export is a symbolic link, not a directory";
}

// The export opens what it reads through the data directory and never
// through a link: a map, geometry.json or the output planted as a link, a
// named pipe or a device is refused, at once, and nothing is read or written
// beside the directory.
void TestToolInputs::exportReadsOnlyRegularFilesInsideTheDirectory()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QStringList, options);
    QFETCH(QString, reason);
    QTemporaryDir tmp;
    const Victim victim(tmp.filePath("victim.txt"));
    const QString data = tmp.filePath("D"), elsewhere = tmp.filePath("elsewhere");
    QDir().mkpath(data);
    QDir().mkpath(elsewhere);
    writeMaps(data, 3, 4);
    const QString path = data + "/" + name;
    QFile::remove(path);
    if (kind.startsWith("link:"))
        QVERIFY(makeLink(kind.mid(5).replace("%V", victim.path()).replace("%E", elsewhere), path));
    else if (kind == "fifo")
        QVERIFY(makeFifo(path));
    else
        QVERIFY(writeFile(path, QByteArray(17 << 20, ' ')));
    const auto run = runProgram(EXPORT_BINARY, QStringList{data} << options);
    verifyRefusal(run, "relaxogram-export", QString(reason).replace("%D", data));
    if (name != "export")
        QVERIFY(!QFile::exists(data + "/export"));
    QCOMPARE(entriesOf(elsewhere), QStringList());
    QVERIFY_UNTOUCHED(victim);
}

// Pictures, images and sidecars are replaced whole: one planted as a
// symbolic link to the victim, or as a hard link to a file beside, is
// replaced by the export's own file.
void TestToolInputs::exportReplacesLinksAtItsOutputsInsteadOfWritingThrough()
{
    QTemporaryDir tmp;
    const Victim victim(tmp.filePath("victim.txt"));
    const QString hard = tmp.filePath("hard.txt");
    QVERIFY(writeFile(hard, "linked by name\n"));
    for (const bool onGrid : {false, true}) {
        const QString data = tmp.filePath(onGrid ? "grid" : "plain");
        QDir().mkpath(data + "/export");
        writeMaps(data, 6, 4);
        if (onGrid)
            QVERIFY(writeFile(data + "/geometry.json", geometryText(4, 3, 2)));
        const QStringList planted = onGrid ? QStringList{"T1map.nii.gz", "T1map.json", "overview_slice001.png"}
                                           : QStringList{"T1map.png", "T2map.nii.gz", "overview.png"};
        for (const QString &name : planted)
            QVERIFY(makeLink(victim.path(), data + "/export/" + name));
        QCOMPARE(::link(QFile::encodeName(hard).constData(), QFile::encodeName(data + "/export/M0mapa.nii.gz").constData()),
                 0);
        const auto run = runProgram(EXPORT_BINARY, {data});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        for (const QString &name : planted + QStringList{"M0mapa.nii.gz"})
            QVERIFY2(isRegularFile(data + "/export/" + name) && QFileInfo(data + "/export/" + name).size() > 0,
                     qPrintable(name));
        if (onGrid)
            QVERIFY(readFile(data + "/export/T1map.json").contains("\"Quantity\": \"T1\""));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(hard).constData(), &info), 0);
        QCOMPARE(int(info.st_nlink), 1);
        QCOMPARE(readFile(hard), QByteArray("linked by name\n"));
        QVERIFY_UNTOUCHED(victim);
    }
}

void TestToolInputs::exportChecksTheDeclaredGridBeforeMakingIt_data()
{
    // geometry.json of a 4 x 4 x 1 grid with one key set to a value, for maps
    // of 4 x 4 ("mask." a key of the mask).
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a million voxels each way") << "dimensions" << QByteArray("[1000000, 1000000, 1000000]")
                                               << "describes 1000000 x 1000000 x 1000000 voxels (1000000000000000000), "
                                                  "1000000000000 map rows: more than any map holds";
    QTest::newRow("rows beyond an int") << "dimensions" << QByteArray("[4, 65536, 65536]")
                                        << "describes 4 x 65536 x 65536 voxels (17179869184), 4294967296 map rows";
    QTest::newRow("beyond the memory budget") << "dimensions" << QByteArray("[1000, 1000, 100]")
                                              << "describes 1000 x 1000 x 100 voxels (100000000), more than the "
                                                 "1048576 that fit in the memory this run may use";
    QTest::newRow("a grid the maps do not fill") << "dimensions" << QByteArray("[5, 2, 2]")
                                                 << "the maps are 4 rows of 4 values, but geometry.json describes 5 x "
                                                    "2 x 2 voxels (4 rows of 5)";
    QTest::newRow("a mask of every voxel, in words") << "mask.insideRuns" << QByteArray("\"all\"")
                                                     << "the mask's \"insideRuns\" must be a list of [first, count]";
    QTest::newRow("a mask without a voxel") << "mask.insideRuns" << QByteArray("[]")
                                            << "the mask's \"insideRuns\" is empty: no voxel lies inside the mask";
    QTest::newRow("a mask run beyond the grid") << "mask.insideRuns" << QByteArray("[[1, 1e12]]")
                                                << "holds a run that lies outside the grid";
    QTest::newRow("mask runs out of order") << "mask.insideRuns" << QByteArray("[[5, 2], [1, 1]]")
                                            << "holds a run that lies outside the grid or before the run ahead of it";
    QTest::newRow("a fractional run") << "mask.insideRuns" << QByteArray("[[1.5, 2]]") << "whole numbers";
    QTest::newRow("a mask in words") << "mask" << QByteArray("\"all\"") << "\"mask\" must be an object";
    QTest::newRow("a count that does not match the runs")
        << "mask.voxelsInside" << QByteArray("16") << "the mask's \"voxelsInside\" does not match its runs of 15 voxels";
    QTest::newRow("the scale given twice") << "twice" << QByteArray()
                                           << "the key \"intensityScale\" is given twice in one object";
}

// A grid of a million voxels each way made the export throw bad_alloc, its
// rows overflowed an int, and [4, 65536, 65536] allocated 17 GB: the sizes
// are checked in 64 bits against the maps and the memory budget first. A
// mask that says nothing usable gave an all-NaN export; it is refused.
void TestToolInputs::exportChecksTheDeclaredGridBeforeMakingIt()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, value);
    QFETCH(QString, reason);
    QTemporaryDir tmp;
    const Victim victim(tmp.filePath("victim.txt"));
    const QString data = tmp.filePath("data");
    QDir().mkpath(data);
    writeMaps(data, 4, 4);
    QByteArray geometry = geometryText(4, 4, 1);
    if (key == "twice") {
        const QByteArray scale = "\"intensityScale\": 0.5";
        QVERIFY(geometry.contains(scale));
        geometry.replace(scale, scale + ", \"intensityScale\": 8");
    } else {
        QJsonObject root = QJsonDocument::fromJson(geometry).object();
        const QJsonValue v = QJsonDocument::fromJson("[" + value + "]").array().at(0);
        QVERIFY(!v.isUndefined());
        if (key.startsWith("mask.")) {
            QJsonObject mask = root.value("mask").toObject();
            mask[key.mid(5)] = v;
            root["mask"] = mask;
        } else {
            root[key] = v;
        }
        geometry = QJsonDocument(root).toJson();
    }
    QVERIFY(writeFile(data + "/geometry.json", geometry));
    QProcessEnvironment environment = programEnvironment();
    environment.insert("RELAXOGRAM_MEMORY", "64M");  // 64 bytes a voxel: a million voxels
    verifyRefusal(runProgram(EXPORT_BINARY, {data}, 120000, environment), "relaxogram-export", reason);
    QVERIFY(!QFile::exists(data + "/export"));
    QVERIFY_UNTOUCHED(victim);
}

void TestToolInputs::importRemovesItsStagingDirectoryOnASignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// An import stopped by a signal while dcm2niix converts into its staging
// directory ends as the signal ends it, with dcm2niix ended and the staging
// directory gone.
void TestToolInputs::importRemovesItsStagingDirectoryOnASignal()
{
    QFETCH(int, signal);
    QTemporaryDir tmp;
    const Victim victim(tmp.filePath("victim.txt"));
    QVERIFY(writeWaitingDcm2niix(tmp.filePath("bin")));
    QDir().mkpath(tmp.filePath("dicom"));
    const QString parent = tmp.filePath("out");
    QDir().mkpath(parent);
    const QString pidFile = tmp.filePath("helper.pid");
    Spawned import = spawnTool(IMPORT_BINARY, {tmp.filePath("dicom"), "-o", parent + "/scan"},
                               {"PATH=" + tmp.filePath("bin") + ":/usr/bin:/bin", "FAKE_PID_FILE=" + pidFile});
    QVERIFY(import.pid > 0);
    const pid_t helper = waitForHelper(pidFile);
    QVERIFY(helper > 0);
    const QStringList staging = stagingOf(parent, "scan");
    QCOMPARE(staging.size(), 1);
    QVERIFY(QFile::exists(parent + "/" + staging.front() + "/.dcm2niix/1_.nii"));

    QVERIFY(signalProcess(import.pid, signal));
    QVERIFY(import.wait());
    QVERIFY2(WIFSIGNALED(import.status) && WTERMSIG(import.status) == signal,
             qPrintable(QString("status %1").arg(import.status)));
    QCOMPARE(entriesOf(parent), QStringList());
    QVERIFY(processIsGone(helper));
    QVERIFY_UNTOUCHED(victim);
}

// A staging directory left by a killed import (SIGKILL: no cleanup runs) is
// removed by the next import beside it once it is old; one that is young,
// locked by a live import, unmarked, marked otherwise, a link or another
// user's stays.
void TestToolInputs::importRemovesStaleStagingDirectoriesOfItsOwnOnly()
{
    QTemporaryDir tmp;
    const Victim victim(tmp.filePath("victim.txt"));
    QVERIFY(writeWaitingDcm2niix(tmp.filePath("bin")));
    QDir().mkpath(tmp.filePath("dicom"));
    QVERIFY(writeScan(tmp.filePath("scan.nii")));
    const QString parent = tmp.filePath("out");
    QDir().mkpath(parent);
    const auto blockedImport = [&](const QString &name) {
        const QString pidFile = tmp.filePath(name + ".pid");
        Spawned import = spawnTool(IMPORT_BINARY, {tmp.filePath("dicom"), "-o", parent + "/" + name},
                                   {"PATH=" + tmp.filePath("bin") + ":/usr/bin:/bin", "FAKE_PID_FILE=" + pidFile});
        const pid_t helper = waitForHelper(pidFile);
        return std::make_pair(import, helper);
    };
    const auto killedImport = [&](const QString &name) {
        auto [import, helper] = blockedImport(name);
        if (signalProcess(import.pid, SIGKILL))
            import.wait();
        signalProcess(helper, SIGKILL);
        const QStringList left = stagingOf(parent, name);
        return left.size() == 1 ? parent + "/" + left.front() : QString();
    };
    // Every import first: each one removes what is stale when it starts.
    const QString stale = killedImport("stale");
    const QString young = killedImport("young");
    const QString foreign = killedImport("foreign");
    QVERIFY(!stale.isEmpty() && !young.isEmpty() && !foreign.isEmpty());
    auto [live, liveHelper] = blockedImport("live");
    // (Stopped however the test ends.)
    const std::unique_ptr<Spawned, void (*)(Spawned *)> stopLive(&live, [](Spawned *p) {
        if (signalProcess(p->pid, SIGTERM))
            p->wait();
    });
    QCOMPARE(stagingOf(parent, "live").size(), 1);

    const int hour = 3600;
    setAge(stale, hour);
    setAge(parent + "/" + stagingOf(parent, "live").front(), hour);
    QVERIFY(QDir().mkpath(parent + "/.unmarked.importing-ABCDEF"));
    setAge(parent + "/.unmarked.importing-ABCDEF", hour);
    QVERIFY(QDir().mkpath(parent + "/.marked.importing-ABCDEF"));
    QVERIFY(writeFile(parent + "/.marked.importing-ABCDEF/.relaxogram-import", "somebody else's directory\n"));
    setAge(parent + "/.marked.importing-ABCDEF", hour);
    QVERIFY(QDir().mkpath(tmp.filePath("elsewhere/.dcm2niix")));
    QVERIFY(QFile::copy(stale + "/.relaxogram-import", tmp.filePath("elsewhere/.relaxogram-import")));
    QVERIFY(makeLink(tmp.filePath("elsewhere"), parent + "/.linked.importing-ABCDEF"));
    setAge(parent + "/.linked.importing-ABCDEF", hour);
    setAge(tmp.filePath("elsewhere"), hour);
    // Another user's, where this test may hand one over.
    if (::chown(QFile::encodeName(foreign).constData(), 65534, 65534) != 0)
        QVERIFY(QDir(foreign).removeRecursively());
    setAge(foreign, hour);
    const QStringList kept = entriesOf(parent).filter(QRegularExpression("^\\.(?!stale)"));

    const auto run = runProgram(IMPORT_BINARY, {tmp.filePath("scan.nii"), "-o", parent + "/new"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(QString::fromUtf8(run.err), "relaxogram-import: removed " + stale +
                                             ", the staging directory of an import that was cut off\n");
    QCOMPARE(entriesOf(parent), QStringList(kept) << "new");
    QCOMPARE(entriesOf(tmp.filePath("elsewhere")), (QStringList{".dcm2niix", ".relaxogram-import"}));

    // The live import still runs, and cleans up after itself when stopped.
    QVERIFY(!processIsGone(liveHelper));
    QVERIFY(signalProcess(live.pid, SIGTERM));
    QVERIFY(live.wait());
    QCOMPARE(stagingOf(parent, "live"), QStringList());
    QVERIFY_UNTOUCHED(victim);
}

void TestToolInputs::importRefusesWhatItCannotRepresent_data()
{
    // %T is the case's directory: scan.nii (11 volumes of 4 x 3 x 2 voxels),
    // huge.nii (one sample 1e308), named pipes, a 15-number dictionary.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    QTest::newRow("1e308 times a scale of 10")
        << QStringList{"%T/huge.nii", "--scale", "10"}
        << "sample 6 of voxel (0, 0, 0), 1e+308, times the scale 10 is beyond the largest number a data file holds";
    QTest::newRow("a dictionary of words with a fixed scale")
        << QStringList{"%T/scan.nii", "--scale", "1", "--dictionary", "%T/words.txt"}
        << "--dictionary: %T/words.txt holds no numbers, not a single entry of 16 numbers";
    QTest::newRow("a dictionary of a part entry with a fixed scale")
        << QStringList{"%T/scan.nii", "--scale", "0.5", "--dictionary", "%T/fifteen.txt"}
        << "--dictionary: %T/fifteen.txt holds 15 numbers, not a whole number of entries of 16";
    QTest::newRow("a dictionary of a part entry to scale to")
        << QStringList{"%T/scan.nii", "--dictionary", "%T/seventeen.txt"}
        << "--dictionary: %T/seventeen.txt holds 17 numbers, not a whole number of entries";
    QTest::newRow("a sequence file with a key given twice")
        << QStringList{"%T/scan.nii", "--sequence", "%T/twice.json"}
        << "--sequence: %T/twice.json: the key \"FlipAngle\" is given twice in one object (line 2)";
    QTest::newRow("a sequence file that is a named pipe with no writer")
        << QStringList{"%T/scan.nii", "--sequence", "%T/pipe.json"} << "--sequence: %T/pipe.json is a named pipe";
    QTest::newRow("/dev/zero as the sequence file")
        << QStringList{"%T/scan.nii", "--sequence", "/dev/zero"}
        << "--sequence: /dev/zero is a character device, not a regular file";
    QTest::newRow("a sidecar with a key given twice")
        << QStringList{"%T/sidecar/scan.nii"}
        << "the sidecar %T/sidecar/scan.json: the key \"RepetitionTime\" is given twice in one object (line 1); "
           "correct it, or move it away to import without it";
    QTest::newRow("a sidecar that is a named pipe") << QStringList{"%T/piped/scan.nii"}
                                                    << "%T/piped/scan.json is a named pipe, not a regular file";
    QTest::newRow("an output that links to an empty directory")
        << QStringList{"%T/scan.nii", "--output", "%T/linked"}
        << "%T/linked is a symbolic link, which is not followed: give a new directory or an empty one";
    // niftilib's own "** ERROR: nifti_convert_nhdr2nim: bad dim[0]" is not shown.
    QTest::newRow("not a NIfTI file") << QStringList{"%T/words.nii"} << "%T/words.nii is not a NIfTI image";
    QTest::newRow("a NIfTI header cut short") << QStringList{"%T/short.nii"} << "%T/short.nii is not a NIfTI image";
}

// Status 1, one line with the reason (no line of niftilib's), nothing left
// beside the inputs, nothing touched beside the directory.
void TestToolInputs::importRefusesWhatItCannotRepresent()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    QTemporaryDir tmp;
    const QString t = tmp.filePath("case");
    QDir().mkpath(t);
    const Victim victim(tmp.filePath("victim.txt"));
    QVERIFY(writeScan(t + "/scan.nii"));
    QVERIFY(writeScan(t + "/huge.nii", 1e308));
    QVERIFY(writeFile(t + "/words.txt", "garbage text, not a dictionary\n"));
    QVERIFY(writeFile(t + "/fifteen.txt", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n"));
    QVERIFY(writeFile(t + "/seventeen.txt", "1 1 1 1 1 1 1 1 1 1 1 1000 100 0 0 1\n2\n"));
    QVERIFY(writeFile(t + "/twice.json", "{\"samples\": [{\"RepetitionTime\": 0.005,\n"
                                         "  \"FlipAngle\": 5, \"FlipAngle\": 50}]}"));
    QVERIFY(makeFifo(t + "/pipe.json"));
    QDir().mkpath(t + "/sidecar");
    QVERIFY(writeScan(t + "/sidecar/scan.nii"));
    QVERIFY(writeFile(t + "/sidecar/scan.json", "{\"RepetitionTime\": 0.005, \"RepetitionTime\": 5}"));
    QDir().mkpath(t + "/piped");
    QVERIFY(writeScan(t + "/piped/scan.nii"));
    QVERIFY(makeFifo(t + "/piped/scan.json"));
    QDir().mkpath(t + "/empty");
    QVERIFY(makeLink(t + "/empty", t + "/linked"));
    QVERIFY(writeFile(t + "/words.nii", "not an image at all, just words\n"));
    QVERIFY(writeFile(t + "/short.nii", readFile(t + "/scan.nii").left(200)));

    const QStringList before = entriesOf(t);
    QStringList args;
    for (const QString &a : arguments)
        args << QString(a).replace("%T", t);
    if (!args.contains("--output"))
        args << "--output" << t + "/data";
    verifyRefusal(runProgram(IMPORT_BINARY, args), "relaxogram-import", QString(reason).replace("%T", t));
    QCOMPARE(entriesOf(t), before);
    QCOMPARE(entriesOf(t + "/empty"), QStringList());
    QVERIFY_UNTOUCHED(victim);
}

// A write that fails (here at a file size limit) is named with the system's
// reason, not "Unknown error", and leaves nothing behind.
void TestToolInputs::importNamesTheReasonOfAFailedWrite()
{
    QTemporaryDir tmp;
    const Victim victim(tmp.filePath("victim.txt"));
    TestGrid g;
    g.nx = 16;
    g.ny = 16;
    g.nz = 4;
    QVERIFY(writeTestNifti(tmp.filePath("scan.nii"), g, 11, NIFTI_TYPE_FLOAT32, std::vector<double>(11 * 1024, 123.25)));
    const QString parent = tmp.filePath("out");
    QDir().mkpath(parent);
    const auto run = runProgram("/bin/sh", {"-c", "ulimit -f 40 && exec \"$0\" \"$@\"", IMPORT_BINARY,
                                         tmp.filePath("scan.nii"), "-o", parent + "/data"});
    verifyRefusal(run, "relaxogram-import", parent + "/data/DicomData.txt: File too large");
    QVERIFY2(!run.err.contains("Unknown error") && !run.err.contains(".importing-"), run.err.constData());
    QCOMPARE(entriesOf(parent), QStringList());
    QVERIFY_UNTOUCHED(victim);
}

// A relative DICOM directory named "-dash" reached dcm2niix as an option.
void TestToolInputs::importTakesADicomDirectoryNamedLikeAnOption()
{
    QTemporaryDir tmp;
    QVERIFY(writeMrSmallSeries(tmp.filePath("-dash")));
    const auto run = runProgram(IMPORT_BINARY, {"-o", "data", "--", "-dash"}, 120000, programEnvironment(),
                                tmp.path());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(readFile(tmp.filePath("data/DicomData.txt")).count('\n'), 64 * 64);
}

// relaxogram-simulate --output D replaces links planted in D (DicomData.txt,
// Database.txt, its partial file and the true maps) with its own files.
void TestToolInputs::simulateReplacesLinksInsteadOfWritingThrough()
{
    QTemporaryDir tmp;
    const Victim victim(tmp.filePath("victim.txt"));
    const QString d = tmp.filePath("D");
    QDir().mkpath(d + "/truth");
    const QStringList planted = {"DicomData.txt", "Database.txt", "Database.txt.partial", "truth/T1map.txt",
                                 "truth/tubes.txt"};
    for (const QString &name : planted)
        QVERIFY(makeLink(victim.path(), d + "/" + name));
    const auto run = runProgram(SIMULATE_BINARY, QStringList{"--output", d, "--phantom", "8"} + kSmallGrid);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    for (const char *name : {"DicomData.txt", "Database.txt", "truth/T1map.txt", "truth/tubes.txt"})
        QVERIFY2(isRegularFile(d + "/" + name) && QFileInfo(d + "/" + name).size() > 100, qPrintable(name));
    QVERIFY(!QFile::exists(d + "/Database.txt.partial"));
    QVERIFY_UNTOUCHED(victim);
}

// D/truth a link to a directory beside D: refused before any file is written.
void TestToolInputs::simulateRefusesALinkedTruthDirectory()
{
    QTemporaryDir tmp;
    const Victim victim(tmp.filePath("victim.txt"));
    const QString d = tmp.filePath("D"), elsewhere = tmp.filePath("elsewhere");
    QDir().mkpath(d);
    QDir().mkpath(elsewhere);
    QVERIFY(makeLink(elsewhere, d + "/truth"));
    verifyRefusal(runProgram(SIMULATE_BINARY, QStringList{"--output", d, "--phantom", "8", "--no-dictionary"} + kSmallGrid),
                  "relaxogram-simulate", d + "/truth is a symbolic link, not a directory");
    QCOMPARE(entriesOf(elsewhere), QStringList());
    QCOMPARE(entriesOf(d), QStringList{"truth"});
    QVERIFY_UNTOUCHED(victim);
}

void TestToolInputs::simulateRefusesTimingsAndFilesItCannotUse_data()
{
    // %T is the case's directory, %S a sequence file with sample 4 replaced.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("sample4");
    QTest::addColumn<QString>("reason");
    const QByteArray none;
    QTest::newRow("a bSSFP TR of 1e-300 s, which gave NaN")
        << QStringList{"--sequence", "%S"}
        << QByteArray(R"({"kind": "bssfp", "FlipAngle": 15, "RepetitionTime": 1e-300, "PhaseIncrement": 90})")
        << "%S: sample 4 (bssfp): \"RepetitionTime\" is in seconds and must lie from 0.0005 s to 1 s (1e-300 s "
           "given): no scanner fits a pulse and an echo into a TR below 0.5 ms";
    QTest::newRow("a TR of a picosecond, which simulated for hours")
        << QStringList{"--sequence", "%S"}
        << QByteArray(R"({"kind": "bssfp", "FlipAngle": 15, "RepetitionTime": 1e-12, "PhaseIncrement": 90})")
        << "(1e-12 s given)";
    QTest::newRow("--tr 1e-300") << QStringList{"--tr", "1e-300"} << none
                                 << "--tr: TR must lie from 0.5 to 1000 ms (1e-300 given): no scanner fits";
    QTest::newRow("--tr of a day") << QStringList{"--tr", "86400000"} << none
                                   << "--tr: TR must lie from 0.5 to 1000 ms (86400000 given): no steady-state";
    QTest::newRow("a key given twice")
        << QStringList{"--sequence", "%S"}
        << QByteArray(R"({"kind": "bssfp", "FlipAngle": 15, "RepetitionTime": 0.005, "PhaseIncrement": 90, "FlipAngle": 60})")
        << "%S: the key \"FlipAngle\" is given twice in one object (line 5)";
    QTest::newRow("a sequence file that is a named pipe with no writer")
        << QStringList{"--sequence", "%T/pipe.json"} << none << "--sequence: %T/pipe.json is a named pipe";
    QTest::newRow("/dev/zero as the sequence file")
        << QStringList{"--sequence", "/dev/zero"} << none << "--sequence: /dev/zero is a character device";
    QTest::newRow("a sequence file of 17 MB") << QStringList{"--sequence", "%T/big.json"} << none
                                              << "--sequence: %T/big.json is larger than 16 MB";
}

// Each refused at once, with the reason, and nothing written.
void TestToolInputs::simulateRefusesTimingsAndFilesItCannotUse()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, sample4);
    QFETCH(QString, reason);
    QTemporaryDir tmp;
    const Victim victim(tmp.filePath("victim.txt"));
    const QString t = tmp.filePath("case");
    QDir().mkpath(t + "/out");
    const QString sequence = t + "/sequence.json";
    QByteArray text = "{\"samples\": [\n";
    for (int s = 1; s <= 11; ++s)
        text += (s == 4 && !sample4.isEmpty()
                     ? sample4
                     : QByteArray(R"({"kind": "bssfp", "FlipAngle": 15, "RepetitionTime": 0.005, "PhaseIncrement": )") +
                           QByteArray::number(30 * s) + "}") +
                (s < 11 ? ",\n" : "\n");
    QVERIFY(writeFile(sequence, text + "]}\n"));
    QVERIFY(makeFifo(t + "/pipe.json"));
    QVERIFY(writeFile(t + "/big.json", QByteArray(17 << 20, ' ')));
    QStringList args{"--output", t + "/out"};
    for (const QString &a : arguments)
        args << QString(a).replace("%T", t).replace("%S", sequence);
    verifyRefusal(runProgram(SIMULATE_BINARY, args), "relaxogram-simulate",
                  QString(reason).replace("%T", t).replace("%S", sequence));
    QCOMPARE(entriesOf(t + "/out"), QStringList());
    QVERIFY_UNTOUCHED(victim);
}

// What each tool is given in the tests of its command line: a scan of
// eleven volumes (scan.nii) and five maps of 2 x 2.
void writeToolInputs(const QString &dir)
{
    const TestGrid g = obliqueGrid();
    QVERIFY(writeTestNifti(dir + "/scan.nii", g, 11, NIFTI_TYPE_FLOAT32,
                           std::vector<double>(std::size_t(g.nx) * g.ny * g.nz * 11, 1.0)));
    writeMaps(dir, 2, 2);
}

void TestToolInputs::strictParsingFindsTheWordAtFault_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("problem");  // empty: none
    QTest::newRow("a long option with one dash") << QStringList{"DIR", "-output", "out"}
                                                 << "Unknown option '-output': long options take two dashes (--output)";
    QTest::newRow("one with its value attached") << QStringList{"-output=out"}
                                                  << "Unknown option '-output=out': long options take two dashes";
    QTest::newRow("letters run together") << QStringList{"-ox"}
                                          << "Unknown option '-ox': a single dash takes one option letter";
    QTest::newRow("a value that starts with a dash") << QStringList{"--offresonance", "-27.5:27.5:5"} << QString();
    QTest::newRow("the value of a one-letter option") << QStringList{"-o", "-dash"} << QString();
    QTest::newRow("an argument after --") << QStringList{"--", "-dash"} << QString();
    QTest::newRow("a value given with =") << QStringList{"--output=-x", "-output"}
                                         << "Unknown option '-output': long options take two dashes (--output)";
}

// The first word that strict parsing refuses, and why.
void TestToolInputs::strictParsingFindsTheWordAtFault()
{
    QFETCH(QStringList, words);
    QFETCH(QString, problem);
    const QStringList values{"o", "output", "offresonance"};
    const QStringList longs{"output", "offresonance", "help", "quiet"};
    const std::string found = strictParsingProblem(QStringList{"tool"} + words, values, longs);
    QCOMPARE(QString::fromStdString(found).left(problem.size()), problem);
    QCOMPARE(found.empty(), problem.isEmpty());
}

void TestToolInputs::toolsRefuseALongOptionWithOneDash_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");  // %T: the temporary directory
    QTest::newRow("relaxogram-import") << QString(IMPORT_BINARY) << QStringList{"%T/scan.nii", "-output", "%T/out"};
    QTest::newRow("relaxogram-export") << QString(EXPORT_BINARY) << QStringList{"%T", "-output", "%T/out"};
    QTest::newRow("relaxogram-simulate") << QString(SIMULATE_BINARY) << QStringList{"-output", "%T/out"};
}

// "-output" is an unknown option, named, not -o with the value "utput" (which
// the import took for a second input and said that it did not exist).
void TestToolInputs::toolsRefuseALongOptionWithOneDash()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QTemporaryDir tmp;
    writeToolInputs(tmp.path());
    for (QString &a : arguments)
        a.replace("%T", tmp.path());
    const auto run = runProgram(program, arguments);
    verifyRefusal(run, QFileInfo(program).fileName(),
                  "Unknown option '-output': long options take two dashes (--output)");
    QVERIFY(!QFile::exists(tmp.filePath("out")) && !QFile::exists(tmp.filePath("utput")));
}

void TestToolInputs::quietAndVerboseOnEveryTool_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");  // %T: the temporary directory, %N a new name
    QTest::addColumn<QString>("detail");         // what --verbose adds
    QTest::newRow("relaxogram-import") << QString(IMPORT_BINARY) << QStringList{"%T/scan.nii", "--output", "%T/out%N"}
                                       << "sample 11: %T/scan.nii volume 11";
    QTest::newRow("relaxogram-export") << QString(EXPORT_BINARY) << QStringList{"%T", "--output", "%T/out%N"}
                                       << QString();
    QTest::newRow("relaxogram-simulate")
        << QString(SIMULATE_BINARY)
        << QStringList{"--output", "%T/out%N", "--t1", "100:200:50", "--t2", "20", "--offresonance", "0",
                       "--rozptyl", "0", "--m0", "1"}
        << "--t1: 3 values from 100 to 200";
    QTest::newRow("relaxogram-accuracy") << QString(ACCURACY_BINARY) << QStringList{"%T/phantom"} << QString();
}

// --quiet leaves standard output empty but for what was asked (the accuracy
// table); --verbose says at least as much as the default; both together are
// refused.
void TestToolInputs::quietAndVerboseOnEveryTool()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, detail);
    QTemporaryDir tmp;
    writeToolInputs(tmp.path());
    QVERIFY(runProgram(SIMULATE_BINARY, {"--output", tmp.filePath("phantom"), "--phantom", "8", "--t1", "500:1000:500",
                                         "--t2", "50", "--rozptyl", "0", "--offresonance", "0", "--m0", "1"})
                .exitCode == 0);
    QVERIFY(runConsole(tmp.filePath("phantom")).exitCode == 0);
    const auto runWith = [&](const QStringList &levels, int n) {
        QStringList words;
        for (QString a : arguments)
            words << a.replace("%T", tmp.path()).replace("%N", QString::number(n));
        return runProgram(program, words + levels);
    };
    const auto normal = runWith({}, 0), quiet = runWith({"--quiet"}, 1), verbose = runWith({"--verbose"}, 2);
    for (const auto *run : {&normal, &quiet, &verbose})
        QVERIFY2(run->exitCode == 0, run->err.constData());
    QVERIFY(!normal.out.isEmpty());
    if (program == ACCURACY_BINARY)
        QCOMPARE(quiet.out, normal.out);  // the table is what was asked for
    else
        QCOMPARE(quiet.out, QByteArray());
    QVERIFY(verbose.out.size() >= normal.out.size());
    const QString shown = QString(detail).replace("%T", tmp.path());
    if (!detail.isEmpty())
        QVERIFY2(QString::fromUtf8(verbose.out).contains(shown) && !QString::fromUtf8(normal.out).contains(shown),
                 verbose.out.constData());
    verifyRefusal(runWith({"--quiet", "--verbose"}, 3), QFileInfo(program).fileName(),
                  "--quiet and --verbose ask for opposite things");
}

QTEST_GUILESS_MAIN(TestToolInputs)
#include "tst_toolInputs.moc"
