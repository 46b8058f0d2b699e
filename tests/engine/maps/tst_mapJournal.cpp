// SPDX-License-Identifier: MPL-2.0
// The rollback journal and the directory lock on their own: what a run that
// was cut off leaves behind, how the next run restores the maps, and what a
// journal that someone else planted may not do.
#include "base/directoryEntry.h"
#include "maps/directoryLock.h"
#include "maps/mapJournal.h"
#include "maps/mapWriting.h"
#include "support/consoleCapture.h"
#include "support/consoleFixture.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The engine's flushes and renames while a test listens, each as
// "fsync PATH" or "rename FROM TO": the order in which they reach the disk.
std::vector<std::string> *durabilityEvents = nullptr;

std::string pathOfDescriptor(int fd)
{
    char path[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, std::size_t(n)) : "?";
}

}  // namespace

// The test program's own flushes and renames stand in for the C library's,
// so that the engine's calls can be listened to.
extern "C" int fsync(int fd)
{
    if (durabilityEvents)
        durabilityEvents->push_back("fsync " + pathOfDescriptor(fd));
    return int(::syscall(SYS_fsync, fd));
}

extern "C" int renameat(int fromDirectory, const char *from, int toDirectory, const char *to)
{
    if (durabilityEvents)
        durabilityEvents->push_back(std::string("rename ") + from + " " + to);
#ifdef SYS_renameat
    return int(::syscall(SYS_renameat, fromDirectory, from, toDirectory, to));
#else
    return int(::syscall(SYS_renameat2, fromDirectory, from, toDirectory, to, 0));
#endif
}

namespace {

JournalEntry entryFor(const QString &dir, const QString &name)
{
    struct stat info {};
    const QByteArray path = QFile::encodeName(dir + "/" + name);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return {};
    const JournalEntry entry{name.toStdString(), info.st_dev, info.st_ino, birthTime(fd),
                             info.st_size};
    ::close(fd);
    return entry;
}

// The journal line of an entry, as the engine writes it.
QByteArray journalLine(const JournalEntry &e, const QByteArray &name)
{
    return "map " + QByteArray::number(qlonglong(e.size)) + " " + QByteArray::number(qulonglong(e.device))
           + " " + QByteArray::number(qulonglong(e.inode)) + " " + QByteArray::number(e.birth) + " "
           + name + "\n";
}

bool appendTo(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(text) == text.size();
}

// Writes a journal by hand, as a hostile or broken program would, with the
// mode a journal of this program has.
bool plantJournal(const QString &dir, const QByteArray &text)
{
    const QString path = dir + "/.relaxogram-journal";
    return writeFile(path, text) && ::chmod(QFile::encodeName(path).constData(), 0600) == 0;
}

}  // namespace

class TestMapJournal : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cutOffRunIsRolledBack_data();
    void cutOffRunIsRolledBack();
    void withoutJournalNothingHappens();
    void unreadableJournalStopsTheRun_data();
    void unreadableJournalStopsTheRun();
    void journalNamingAnythingButAMapIsRefused_data();
    void journalNamingAnythingButAMapIsRefused();
    void journalOthersCouldWriteIsRefused_data();
    void journalOthersCouldWriteIsRefused();
    void journalOfAnotherUserIsRefused();
    void onlyTheFileTheJournalSawIsCutBack();
    void temporaryJournalIsMadeAfresh();
    void journalIsFlushedBeforeItIsRenamed();
    void twoSpellingsOfOneDirectoryShareTheLock();

private:
    std::string dir() const { return utf8(dir_->path()); }
    int directoryFd() const { return folder_.get(); }
    // A file beside the data directory, which no journal may reach.
    QString outside() const { return root_->filePath("thesis.tex"); }

    std::unique_ptr<QTemporaryDir> root_;
    std::unique_ptr<QTemporaryDir> dir_;
    FileDescriptor folder_;
};

void TestMapJournal::init()
{
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
    dir_ = std::make_unique<QTemporaryDir>(root_->filePath("data-XXXXXX"));
    QVERIFY(dir_->isValid());
    folder_ = openDirectory(dir());
    QVERIFY(folder_.get() >= 0);
    for (const QString &name : mapNames())
        QVERIFY(writeFile(dir_->filePath(name), "7 7 \n"));
    QVERIFY(writeFile(outside(), "\\documentclass{article} and months of work\n"));
}

// After the journal was written, the killed run had appended: whole rows to
// some maps, part of a row to one, nothing to the rest.
void TestMapJournal::cutOffRunIsRolledBack_data()
{
    QTest::addColumn<QByteArray>("added");  // what the cut-off run left in T1map.txt and T2map.txt
    QTest::newRow("a partial row") << QByteArray("100 200 \n100 2");
    QTest::newRow("whole rows") << QByteArray("100 200 \n100 200 \n");
    QTest::newRow("nothing yet") << QByteArray();
}

void TestMapJournal::cutOffRunIsRolledBack()
{
    QFETCH(QByteArray, added);
    std::vector<JournalEntry> entries;
    for (const QString &name : mapNames())
        entries.push_back(entryFor(dir_->path(), name));
    QCOMPARE(writeJournal(directoryFd(), dir(), entries), std::string());
    QVERIFY(QFile::exists(dir_->filePath(".relaxogram-journal")));
    QVERIFY(!QFile::exists(dir_->filePath(".relaxogram-journal.new")));
    QVERIFY(appendTo(dir_->filePath("T1map.txt"), added));
    QVERIFY(appendTo(dir_->filePath("T2map.txt"), added));

    ConsoleCapture console;
    QCOMPARE(rollBackInterruptedRun(directoryFd(), dir()), std::string());
    for (const QString &name : mapNames())
        QCOMPARE(readFile(dir_->filePath(name)), QByteArray("7 7 \n"));
    QVERIFY(!QFile::exists(dir_->filePath(".relaxogram-journal")));
    QVERIFY2(console.err().find("was cut off while it wrote the maps") != std::string::npos,
             console.err().c_str());
    const std::string cut = dir() + "/T1map.txt cut back from " + std::to_string(5 + added.size())
                            + " to 5 bytes.";
    QCOMPARE(console.err().find(cut) != std::string::npos, !added.isEmpty());
    // A map the run had not reached is not mentioned.
    QVERIFY(console.err().find("M0mapa.txt") == std::string::npos);
}

void TestMapJournal::withoutJournalNothingHappens()
{
    // A journal that never got its final name was never in force.
    QVERIFY(writeFile(dir_->filePath(".relaxogram-journal.new"), "relaxogram map journal 1\n"));
    QVERIFY(appendTo(dir_->filePath("T1map.txt"), "1 2 \n"));
    ConsoleCapture console;
    QCOMPARE(rollBackInterruptedRun(directoryFd(), dir()), std::string());
    QCOMPARE(readFile(dir_->filePath("T1map.txt")), QByteArray("7 7 \n1 2 \n"));
    QVERIFY(!QFile::exists(dir_->filePath(".relaxogram-journal.new")));
    QCOMPARE(console.err(), std::string());
}

// "@T1@" stands for the fields of a true entry of T1map.txt as it is before
// the cut-off run's rows: each journal would cut it back if it were taken.
void TestMapJournal::unreadableJournalStopsTheRun_data()
{
    QTest::addColumn<QByteArray>("journal");
    const QByteArray header = "relaxogram map journal 1\n";
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("another header") << QByteArray("journal 2\nend\n");
    QTest::newRow("no end line") << header + "@T1@";
    QTest::newRow("an end line without its line feed") << header + "@T1@end";
    QTest::newRow("a line after the end line") << header + "@T1@end\nmap 0 1 2 3 T2map.txt\n";
    QTest::newRow("a bad size") << header + "map x 1 2 0 T1map.txt\nend\n";
    QTest::newRow("a negative size") << header + "map -1 1 2 0 T1map.txt\nend\n";
    QTest::newRow("a size with a sign") << header + "map +5 1 2 0 T1map.txt\nend\n";
    QTest::newRow("four fields, as an older journal had") << header + "map 5 1 2 T1map.txt\nend\n";
    QTest::newRow("two spaces between fields") << header + "map 5  1 2 0 T1map.txt\nend\n";
    QTest::newRow("another word than map") << header + "cut 5 1 2 0 T1map.txt\nend\n";
}

void TestMapJournal::unreadableJournalStopsTheRun()
{
    QFETCH(QByteArray, journal);
    const JournalEntry t1 = entryFor(dir_->path(), "T1map.txt");
    journal.replace("@T1@", journalLine(t1, "T1map.txt"));
    QVERIFY(plantJournal(dir_->path(), journal));
    QVERIFY(appendTo(dir_->filePath("T1map.txt"), "1 2 \n"));
    ConsoleCapture console;
    const std::string problem = rollBackInterruptedRun(directoryFd(), dir());
    QCOMPARE(problem, "the journal " + dir()
                          + "/.relaxogram-journal cannot be read; check the maps, then remove it to "
                            "let runs go on");
    QCOMPARE(readFile(dir_->filePath("T1map.txt")), QByteArray("7 7 \n1 2 \n"));
    QVERIFY(QFile::exists(dir_->filePath(".relaxogram-journal")));
}

// Each journal lists T2map.txt first, truly, then a name that is not a map
// of the directory with the identity of the file it would reach: the whole
// journal is refused, and not even T2map.txt is cut.
void TestMapJournal::journalNamingAnythingButAMapIsRefused_data()
{
    QTest::addColumn<QString>("name");  // as the journal has it; @OUT@: the outside file's path, @DIR@: the directory's name
    QTest::addColumn<QString>("target");  // the file it stands for, relative to the data directory
    QTest::newRow("an absolute path") << "@OUT@" << "../thesis.tex";
    QTest::newRow("a relative path out of the directory") << "../thesis.tex" << "../thesis.tex";
    QTest::newRow("a map by a path") << "./T1map.txt" << "T1map.txt";
    QTest::newRow("this directory's map by a path through its parent")
        << "../@DIR@/T1map.txt" << "T1map.txt";
    QTest::newRow("the dictionary, which is no map") << "Database.txt" << "Database.txt";
    QTest::newRow("a map's name with a space after it") << "T1map.txt " << "T1map.txt";
    QTest::newRow("no name") << "" << "T1map.txt";
}

void TestMapJournal::journalNamingAnythingButAMapIsRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, target);
    name.replace("@OUT@", outside()).replace("@DIR@", QFileInfo(dir_->path()).fileName());
    QVERIFY(writeFile(dir_->filePath("Database.txt"), "1 2 3 \n"));
    const QString targetPath = QDir::cleanPath(dir_->filePath(target));
    const JournalEntry seen = entryFor(QFileInfo(targetPath).path(), QFileInfo(targetPath).fileName());
    QVERIFY(seen.inode != 0);
    const JournalEntry t2 = entryFor(dir_->path(), "T2map.txt");
    QVERIFY(appendTo(dir_->filePath("T2map.txt"), "1 2 \n"));
    JournalEntry aimed = seen;
    aimed.size = 0;
    QVERIFY(plantJournal(dir_->path(), "relaxogram map journal 1\n" + journalLine(t2, "T2map.txt")
                                           + journalLine(aimed, name.toUtf8()) + "end\n"));
    const FileSnapshot outsideBefore = snapshotOf(outside());
    const FileSnapshot targetBefore = snapshotOf(targetPath);

    ConsoleCapture console;
    const std::string problem = rollBackInterruptedRun(directoryFd(), dir());
    const std::string expected = "the journal " + dir() + "/.relaxogram-journal names \""
                                 + name.toStdString()
                                 + "\", not one of the maps of this directory, so it is not trusted "
                                   "and nothing was cut back; check the maps, then remove it to let "
                                   "runs go on";
    QCOMPARE(problem, expected);
    QVERIFY(snapshotOf(outside()) == outsideBefore);
    QVERIFY(snapshotOf(targetPath) == targetBefore);
    QCOMPARE(readFile(dir_->filePath("T2map.txt")), QByteArray("7 7 \n1 2 \n"));
    QVERIFY(QFile::exists(dir_->filePath(".relaxogram-journal")));
    QCOMPARE(console.err(), std::string());
}

void TestMapJournal::journalOthersCouldWriteIsRefused_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("shown");
    QTest::newRow("writable by its group") << 0660 << "660";
    QTest::newRow("writable by everyone") << 0606 << "606";
}

void TestMapJournal::journalOthersCouldWriteIsRefused()
{
    QFETCH(int, mode);
    QFETCH(QString, shown);
    const JournalEntry t1 = entryFor(dir_->path(), "T1map.txt");
    QVERIFY(appendTo(dir_->filePath("T1map.txt"), "1 2 \n"));
    QVERIFY(plantJournal(dir_->path(), "relaxogram map journal 1\n" + journalLine(t1, "T1map.txt") + "end\n"));
    QCOMPARE(::chmod(QFile::encodeName(dir_->filePath(".relaxogram-journal")).constData(), mode_t(mode)), 0);
    const std::string problem = rollBackInterruptedRun(directoryFd(), dir());
    QCOMPARE(problem, "the journal " + dir() + "/.relaxogram-journal may be written by other users than "
                          "its owner (mode " + shown.toStdString()
                          + "), so it is not trusted and nothing was cut back; check the maps, then "
                            "remove it to let runs go on");
    QCOMPARE(readFile(dir_->filePath("T1map.txt")), QByteArray("7 7 \n1 2 \n"));
}

// As root in a directory that everyone may write to, a journal that another
// user left there must not choose what root cuts back.
void TestMapJournal::journalOfAnotherUserIsRefused()
{
    if (::geteuid() != 0)
        QSKIP("only root can give a file to another user; as anyone else, another user's journal "
              "cannot be planted here");
    const JournalEntry t1 = entryFor(dir_->path(), "T1map.txt");
    QVERIFY(appendTo(dir_->filePath("T1map.txt"), "1 2 \n"));
    QVERIFY(plantJournal(dir_->path(), "relaxogram map journal 1\n" + journalLine(t1, "T1map.txt") + "end\n"));
    QCOMPARE(::chown(QFile::encodeName(dir_->filePath(".relaxogram-journal")).constData(), 65534, 65534), 0);
    const std::string problem = rollBackInterruptedRun(directoryFd(), dir());
    QCOMPARE(problem, "the journal " + dir() + "/.relaxogram-journal belongs to another user (uid 65534), "
                          "so it is not trusted and nothing was cut back; check the maps, then remove "
                          "it to let runs go on");
    QCOMPARE(readFile(dir_->filePath("T1map.txt")), QByteArray("7 7 \n1 2 \n"));
}

// A map replaced since the journal was written, linked elsewhere, shorter
// than the journal says or seen with a birth time of 0 where the file system
// keeps one is another file than the one the journal saw: it keeps its
// content, and the rest of the journal is still rolled back.
void TestMapJournal::onlyTheFileTheJournalSawIsCutBack()
{
    std::vector<JournalEntry> entries;
    for (const QString &name : mapNames())
        entries.push_back(entryFor(dir_->path(), name));
    // rozptyl.txt becomes a link to the outside file, with that file's identity.
    JournalEntry &rozptyl = entries[RozptylMap];
    rozptyl = entryFor(root_->path(), "thesis.tex");
    rozptyl.name = "rozptyl.txt";
    rozptyl.size = 0;
    QVERIFY(QFile::remove(dir_->filePath("rozptyl.txt")));
    QVERIFY(QFile::link(outside(), dir_->filePath("rozptyl.txt")));
    entries[M0Map].size += 100;  // the journal saw a longer M0 map
    const bool keepsBirth = entries[OffresonanceMap].birth != 0;
    entries[OffresonanceMap].birth = 0;
    QCOMPARE(writeJournal(directoryFd(), dir(), entries), std::string());
    for (const QString &name : mapNames())
        QVERIFY(name == "rozptyl.txt" || appendTo(dir_->filePath(name), "2 \n3"));
    QVERIFY(QFile::remove(dir_->filePath("T2map.txt")));
    QVERIFY(writeFile(dir_->filePath("T2map.txt"), "a new file with other rows \n"));
    const FileSnapshot outsideBefore = snapshotOf(outside());

    ConsoleCapture console;
    QCOMPARE(rollBackInterruptedRun(directoryFd(), dir()), std::string());
    QVERIFY(snapshotOf(outside()) == outsideBefore);
    QCOMPARE(readFile(dir_->filePath("T1map.txt")), QByteArray("7 7 \n"));
    QCOMPARE(readFile(dir_->filePath("T2map.txt")), QByteArray("a new file with other rows \n"));
    QCOMPARE(readFile(dir_->filePath("M0mapa.txt")), QByteArray("7 7 \n2 \n3"));
    QCOMPARE(readFile(dir_->filePath("OffresonanceMapa.txt")),
             keepsBirth ? QByteArray("7 7 \n2 \n3") : QByteArray("7 7 \n"));
    const QString err = QString::fromStdString(console.err());
    QVERIFY2(err.contains("T2map.txt was replaced by another file"), qPrintable(err));
    QVERIFY2(err.contains("rozptyl.txt is a symbolic link, which is never followed; it is left as it is."),
             qPrintable(err));
    QVERIFY2(err.contains("M0mapa.txt is shorter"), qPrintable(err));
    QCOMPARE(err.contains("OffresonanceMapa.txt was replaced by another file"), keepsBirth);
    if (!keepsBirth)
        qInfo("this file system keeps no birth times: a birth time of 0 matches here");
}

// A hard link to another file, left under the temporary journal's name, is
// replaced, never written through.
void TestMapJournal::temporaryJournalIsMadeAfresh()
{
    const QString temporary = dir_->filePath(".relaxogram-journal.new");
    QCOMPARE(::link(QFile::encodeName(outside()).constData(), QFile::encodeName(temporary).constData()), 0);
    const QByteArray before = readFile(outside());
    QCOMPARE(writeJournal(directoryFd(), dir(), {entryFor(dir_->path(), "T1map.txt")}), std::string());
    QCOMPARE(readFile(outside()), before);
    struct stat journal {}, other {};
    QCOMPARE(::lstat(QFile::encodeName(dir_->filePath(".relaxogram-journal")).constData(), &journal), 0);
    QCOMPARE(::lstat(QFile::encodeName(outside()).constData(), &other), 0);
    QVERIFY(journal.st_ino != other.st_ino);
    QCOMPARE(int(journal.st_nlink), 1);
    QCOMPARE(int(journal.st_mode & 0777), 0600);  // whatever the umask: nobody else may write it
    QVERIFY(!QFile::exists(temporary));
}

// The journal is whole on disk before its name says it is in force, and its
// name is on disk before the first row goes out.
void TestMapJournal::journalIsFlushedBeforeItIsRenamed()
{
    std::vector<std::string> events;
    durabilityEvents = &events;
    const std::string problem = writeJournal(directoryFd(), dir(), {entryFor(dir_->path(), "T1map.txt")});
    durabilityEvents = nullptr;
    QCOMPARE(problem, std::string());
    const std::string real = QFileInfo(dir_->path()).canonicalFilePath().toStdString();
    const std::vector<std::string> expected = {"fsync " + real + "/.relaxogram-journal.new",
                                               "rename .relaxogram-journal.new .relaxogram-journal",
                                               "fsync " + real};
    QCOMPARE(events, expected);
}

// The console run and the window both lock by directory string; a second
// spelling of a held directory must not wait for this process itself.
void TestMapJournal::twoSpellingsOfOneDirectoryShareTheLock()
{
    QVERIFY(beginMapWriting(dir()).ok);
    const WritingStart again = beginMapWriting(dir() + "/.");
    QVERIFY2(again.ok, again.problem.c_str());
    endMapWriting(dir());
    endMapWriting(dir() + "/.");
    // Once let go, it can be taken again, here as elsewhere.
    const DirectoryLock lock(dir(), false);
    QVERIFY2(lock.held(), lock.problem().c_str());
}

QTEST_GUILESS_MAIN(TestMapJournal)
#include "tst_mapJournal.moc"
