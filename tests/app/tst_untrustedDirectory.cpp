// SPDX-License-Identifier: MPL-2.0
// A data directory that someone else could write to, through the console
// binary: planted journals, maps that are links, devices, and a hard link
// made under the temporary journal's name while a run matches. A file
// beside the directory stands for everything outside it; after every case
// its bytes and times must be as they were.
#include "support/consoleFixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The identity fields of a journal line for the file at path, as the
// engine writes them: device, inode and birth time.
QByteArray identityOf(const QString &path, bool withBirth = true)
{
    struct statx info {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW,
                STATX_INO | STATX_BTIME, &info)
        != 0)
        return "0 0 0";
    const qulonglong device = makedev(info.stx_dev_major, info.stx_dev_minor);
    const qlonglong birth = withBirth && (info.stx_mask & STATX_BTIME)
                                ? qlonglong(info.stx_btime.tv_sec) * 1000000000LL + info.stx_btime.tv_nsec
                                : 0;
    return QByteArray::number(device) + " " + QByteArray::number(qulonglong(info.stx_ino)) + " "
           + QByteArray::number(birth);
}

bool keepsBirthTimes(const QString &path)
{
    struct statx info {};
    return ::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME, &info) == 0
           && (info.stx_mask & STATX_BTIME);
}

// The data directory's parts, for the cases to set up.
struct Scene {
    QString dir;     // the data directory
    QString victim;  // a file beside it
};

bool plantJournal(const Scene &s, const QByteArray &lines, mode_t mode = 0600)
{
    const QString path = s.dir + "/.relaxogram-journal";
    return writeFile(path, "relaxogram map journal 1\n" + lines)
           && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QByteArray lineFor(const QString &size, const QString &path, const QString &name)
{
    return "map " + size.toUtf8() + " " + identityOf(path) + " " + name.toUtf8() + "\n";
}

using Prepare = bool (*)(const Scene &);

bool absoluteName(const Scene &s)
{
    return plantJournal(s, lineFor("0", s.victim, s.victim) + "end\n");
}

bool relativeName(const Scene &s)
{
    return plantJournal(s, lineFor("0", s.victim, "../thesis.tex") + "end\n");
}

bool linkedMapNamedByTheJournal(const Scene &s)
{
    return QFile::remove(s.dir + "/T1map.txt") && QFile::link("../thesis.tex", s.dir + "/T1map.txt")
           && plantJournal(s, lineFor("0", s.victim, "T1map.txt") + "end\n");
}

bool dictionaryNamed(const Scene &s)
{
    return plantJournal(s, lineFor("0", s.dir + "/Database.txt", "Database.txt") + "end\n");
}

bool journalLinkedFromOutside(const Scene &s)
{
    const QString elsewhere = QFileInfo(s.victim).path() + "/journal";
    return writeFile(elsewhere, "relaxogram map journal 1\n" + lineFor("0", s.dir + "/T1map.txt", "T1map.txt")
                                    + "end\n")
           && QFile::link(elsewhere, s.dir + "/.relaxogram-journal");
}

bool journalOthersMayWrite(const Scene &s)
{
    return plantJournal(s, lineFor("0", s.dir + "/T1map.txt", "T1map.txt") + "end\n", 0666);
}

bool journalOfAnotherUser(const Scene &s)
{
    return plantJournal(s, lineFor("0", s.dir + "/T1map.txt", "T1map.txt") + "end\n")
           && ::chown(QFile::encodeName(s.dir + "/.relaxogram-journal").constData(), 65534, 65534) == 0;
}

bool birthTimeZero(const Scene &s)
{
    return plantJournal(s, "map 0 " + identityOf(s.dir + "/T1map.txt", false) + " T1map.txt\nend\n");
}

bool anotherMapsIdentity(const Scene &s)
{
    return plantJournal(s, lineFor("0", s.dir + "/T1map.txt", "T2map.txt") + "end\n");
}

bool noEndLine(const Scene &s)
{
    return plantJournal(s, lineFor("0", s.dir + "/T1map.txt", "T1map.txt"));
}

bool notAJournal(const Scene &s)
{
    return writeFile(s.dir + "/.relaxogram-journal", "truncate everything\n");
}

// A scene with the two inputs, seeded maps and the file beside the directory.
bool setUp(const QString &root, Scene &s)
{
    s.dir = root + "/data";
    s.victim = root + "/thesis.tex";
    return QDir().mkdir(s.dir) && writeTwoByTwo(s.dir) && seedMaps(s.dir)
           && writeFile(s.victim, "\\chapter{Results} months of work\n");
}

// The console run on the scene, from inside the data directory, so that a
// relative name would be taken from there.
Outcome runIn(const Scene &s)
{
    return runProgram(QStringLiteral(RELAXOGRAM_BINARY), {"--directory", s.dir}, 120000, programEnvironment(),
                      s.dir);
}

}  // namespace

Q_DECLARE_METATYPE(Prepare)

class TestUntrustedDirectory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void plantedJournal_data();
    void plantedJournal();
    void linkedOrSpecialMap_data();
    void linkedOrSpecialMap();
    void hardLinkUnderTheTemporaryJournal();
    void lockFileThatIsALinkIsRefused();
};

void TestUntrustedDirectory::plantedJournal_data()
{
    QTest::addColumn<Prepare>("prepare");
    QTest::addColumn<QString>("skipUnless");  // "root", "birth times" or empty
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");     // lines of standard error; D stands for the directory
    QTest::addColumn<bool>("written");        // the run's rows follow the seed, else the seed alone
    QTest::addColumn<bool>("journalStays");

    const QString distrust = ", so it is not trusted and nothing was cut back; check the maps, then "
                             "remove it to let runs go on.";
    const auto names = [&](const QString &name) {
        return "Error: No maps were made: the journal D/.relaxogram-journal names \"" + name
               + "\", not one of the maps of this directory" + distrust;
    };
    QTest::newRow("an absolute name of a file outside")
        << Prepare(absoluteName) << "" << 2 << names("@VICTIM@") << false << true;
    QTest::newRow("a name relative to the working directory")
        << Prepare(relativeName) << "" << 2 << names("../thesis.tex") << false << true;
    QTest::newRow("a map that is a link to the file outside, named by the journal")
        << Prepare(linkedMapNamedByTheJournal) << "" << 2
        << "Warning: D/T1map.txt is a symbolic link, which is never followed; it is left as it is.\n"
           "Error: No maps were made: cannot open map file D/T1map.txt: it is a symbolic link, which "
           "is never followed."
        << false << false;
    QTest::newRow("the dictionary, which is no map")
        << Prepare(dictionaryNamed) << "" << 2 << names("Database.txt") << false << true;
    QTest::newRow("a journal that is a link to one outside")
        << Prepare(journalLinkedFromOutside) << "" << 2
        << "Error: No maps were made: the journal D/.relaxogram-journal is a symbolic link, which is "
           "never followed, so nothing was cut back; check the maps, then remove it to let runs go on."
        << false << true;
    QTest::newRow("a journal that others may write to")
        << Prepare(journalOthersMayWrite) << "" << 2
        << "Error: No maps were made: the journal D/.relaxogram-journal may be written by other "
           "users than its owner (mode 666)" + distrust
        << false << true;
    QTest::newRow("a journal of another user")
        << Prepare(journalOfAnotherUser) << "root" << 2
        << "Error: No maps were made: the journal D/.relaxogram-journal belongs to another user "
           "(uid 65534)" + distrust
        << false << true;
    QTest::newRow("a birth time of 0 where the file system keeps one")
        << Prepare(birthTimeZero) << "birth times" << 0
        << "Warning: D/T1map.txt was replaced by another file since; it is left as it is." << true
        << false;
    QTest::newRow("another map's identity")
        << Prepare(anotherMapsIdentity) << "" << 0
        << "Warning: D/T2map.txt was replaced by another file since; it is left as it is." << true
        << false;
    QTest::newRow("a journal without its end line")
        << Prepare(noEndLine) << "" << 2
        << "Error: No maps were made: the journal D/.relaxogram-journal cannot be read; check the "
           "maps, then remove it to let runs go on."
        << false << true;
    QTest::newRow("no journal at all")
        << Prepare(notAJournal) << "" << 2
        << "Error: No maps were made: the journal D/.relaxogram-journal cannot be read; check the "
           "maps, then remove it to let runs go on."
        << false << true;
}

// Each journal would cut a file to nothing if it were taken as it says.
void TestUntrustedDirectory::plantedJournal()
{
    QFETCH(Prepare, prepare);
    QFETCH(QString, skipUnless);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(bool, written);
    QFETCH(bool, journalStays);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    Scene s;
    QVERIFY(setUp(root.path(), s));
    if (skipUnless == "root" && ::geteuid() != 0)
        QSKIP("only root can give a journal to another user");
    if (skipUnless == "birth times" && !keepsBirthTimes(s.dir))
        QSKIP("this file system keeps no birth times");
    QVERIFY(prepare(s));
    const FileSnapshot victim = snapshotOf(s.victim);
    const FileSnapshot database = snapshotOf(s.dir + "/Database.txt");

    const Outcome o = runIn(s);
    QVERIFY(o.finished);
    QCOMPARE(o.exitStatus, QProcess::NormalExit);
    QVERIFY2(o.exitCode == exitCode, o.err.constData());
    // The directory first: a temporary name may itself hold "D/" (/tmp/x-AbcD/).
    message.replace("D/", s.dir + "/").replace("@VICTIM@", s.victim);
    for (const QString &line : message.split('\n'))
        QVERIFY2(o.err.contains(line.toUtf8() + "\n"), o.err.constData());
    QVERIFY(snapshotOf(s.victim) == victim);
    QVERIFY(snapshotOf(s.dir + "/Database.txt") == database);
    for (const QString &name : mapNames())
        if (QFileInfo(s.dir + "/" + name).isFile() && !QFileInfo(s.dir + "/" + name).isSymLink())
            QCOMPARE(readFile(s.dir + "/" + name), written ? seedRow() + expectedMap(name) : seedRow());
    QCOMPARE(QFileInfo::exists(s.dir + "/.relaxogram-journal") || QFileInfo(s.dir + "/.relaxogram-journal").isSymLink(),
             journalStays);
}

void TestUntrustedDirectory::linkedOrSpecialMap_data()
{
    QTest::addColumn<QString>("map");
    QTest::addColumn<QString>("kind");  // "link", "dangling link" or "device"
    QTest::addColumn<QString>("reason");
    const QString link = "it is a symbolic link, which is never followed";
    for (const QString &map : mapNames())
        QTest::newRow(qPrintable(map + " a link to the file outside")) << map << "link" << link;
    QTest::newRow("T2map.txt a link to a missing file outside") << "T2map.txt" << "dangling link" << link;
    QTest::newRow("M0mapa.txt a device") << "M0mapa.txt" << "device" << "it is a device, not a regular file";
}

// The map is refused before the matching, never followed or opened, and no
// map gets a row.
void TestUntrustedDirectory::linkedOrSpecialMap()
{
    QFETCH(QString, map);
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    Scene s;
    QVERIFY(setUp(root.path(), s));
    const QString path = s.dir + "/" + map;
    const QString missing = root.path() + "/not-there.txt";
    QVERIFY(QFile::remove(path));
    if (kind == "link") {
        QVERIFY(QFile::link(s.victim, path));
    } else if (kind == "dangling link") {
        QVERIFY(QFile::link(missing, path));
    } else if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        QSKIP("this process cannot make a device node (root can)");
    }
    const FileSnapshot victim = snapshotOf(s.victim);

    const Outcome o = runIn(s);
    QVERIFY(o.finished);
    QVERIFY2(o.exitCode == 2, o.err.constData());
    const QByteArray expected = "Error: No maps were made: cannot open map file " + path.toUtf8() + ": "
                                + reason.toUtf8() + ".\n";
    QVERIFY2(o.err.contains(expected), o.err.constData());
    QVERIFY(!o.out.contains("T1 map making started."));
    QVERIFY(snapshotOf(s.victim) == victim);
    QVERIFY(!QFileInfo::exists(missing));
    for (const QString &name : mapNames())
        if (name != map)
            QCOMPARE(readFile(s.dir + "/" + name), seedRow());
}

// A hard link to the file outside, made under the temporary journal's name
// while the run matches, is replaced by the journal, never written into.
void TestUntrustedDirectory::hardLinkUnderTheTemporaryJournal()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    Scene s;
    QVERIFY(setUp(root.path(), s));
    // Identical entries: every pixel costs the whole dictionary, so the
    // matching on one thread lasts most of a second, long after the link is
    // made.
    QVERIFY(writeDataDirectory(s.dir, slowDictionary(40000), imageNearLevelZero(50, 200)));
    const QByteArray victimBytes = readFile(s.victim);

    QProcessEnvironment environment = programEnvironment();
    environment.insert("RELAXOGRAM_THREADS", "1");
    QProcess process;
    startProgram(process, QStringLiteral(RELAXOGRAM_BINARY), {"--directory", s.dir}, environment);
    QVERIFY(process.waitForStarted());
    QByteArray out;
    QVERIFY2(waitForOutput(process, out, "T1 map making started.\n", 60000), out.constData());
    QCOMPARE(::link(QFile::encodeName(s.victim).constData(),
                    QFile::encodeName(s.dir + "/.relaxogram-journal.new").constData()),
             0);
    const FileSnapshot linked = snapshotOf(s.victim);
    QVERIFY(process.state() == QProcess::Running);  // the journal is still to be written
    QVERIFY(process.waitForFinished(120000));
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, err.constData());

    const FileSnapshot after = snapshotOf(s.victim);
    QCOMPARE(after.bytes, victimBytes);
    QCOMPARE(after.inode, linked.inode);
    QCOMPARE(after.modified.tv_sec, linked.modified.tv_sec);
    QCOMPARE(after.modified.tv_nsec, linked.modified.tv_nsec);
    QVERIFY(!QFile::exists(s.dir + "/.relaxogram-journal.new"));
    QVERIFY(!QFile::exists(s.dir + "/.relaxogram-journal"));
    QByteArray row;
    for (int c = 0; c < 200; ++c)
        row += "1000 ";
    QCOMPARE(readFile(s.dir + "/T1map.txt"), seedRow() + (row + "\n").repeated(50));
}

// The lock file is opened like the maps: a link in its place is refused.
void TestUntrustedDirectory::lockFileThatIsALinkIsRefused()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    Scene s;
    QVERIFY(setUp(root.path(), s));
    QVERIFY(QFile::link(s.victim, s.dir + "/.relaxogram-lock"));
    const FileSnapshot victim = snapshotOf(s.victim);
    const Outcome o = runIn(s);
    QVERIFY(o.finished);
    QVERIFY2(o.exitCode == 2, o.err.constData());
    QVERIFY2(o.err.contains("Error: No maps were made: the lock file " + s.dir.toUtf8()
                            + "/.relaxogram-lock is a symbolic link, which is never followed.\n"),
             o.err.constData());
    QVERIFY(snapshotOf(s.victim) == victim);
    for (const QString &name : mapNames())
        QCOMPARE(readFile(s.dir + "/" + name), seedRow());
}

QTEST_GUILESS_MAIN(TestUntrustedDirectory)
#include "tst_untrustedDirectory.moc"
