// The rollback journal and the directory lock on their own: what a run that
// was cut off leaves behind, and how the next run restores the maps.
#include "consoleCapture.h"
#include "dataFixture.h"
#include "directoryLock.h"
#include "mapJournal.h"
#include "mapWriting.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool appendTo(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(text) == text.size();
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
    void journalNamesMapsElsewhereAbsolutely();
    void twoSpellingsOfOneDirectoryShareTheLock();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestMapJournal::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    for (const QString &name : mapNames())
        QVERIFY(writeFile(dir_->filePath(name), "7 7 \n"));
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
    const std::string dir = utf8(dir_->path());
    std::vector<JournalEntry> entries;
    for (const QString &name : mapNames())
        entries.push_back(entryFor(dir_->path(), name));
    QCOMPARE(writeJournal(dir, entries), std::string());
    QVERIFY(QFile::exists(dir_->filePath(".relaxogram-journal")));
    QVERIFY(!QFile::exists(dir_->filePath(".relaxogram-journal.new")));
    QVERIFY(appendTo(dir_->filePath("T1map.txt"), added));
    QVERIFY(appendTo(dir_->filePath("T2map.txt"), added));

    ConsoleCapture console;
    QCOMPARE(rollBackInterruptedRun(dir), std::string());
    for (const QString &name : mapNames())
        QCOMPARE(readFile(dir_->filePath(name)), QByteArray("7 7 \n"));
    QVERIFY(!QFile::exists(dir_->filePath(".relaxogram-journal")));
    QVERIFY2(console.err().find("was cut off while it wrote the maps") != std::string::npos,
             console.err().c_str());
    const std::string cut = dir + "/T1map.txt cut back from " + std::to_string(5 + added.size())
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
    QCOMPARE(rollBackInterruptedRun(utf8(dir_->path())), std::string());
    QCOMPARE(readFile(dir_->filePath("T1map.txt")), QByteArray("7 7 \n1 2 \n"));
    QVERIFY(!QFile::exists(dir_->filePath(".relaxogram-journal.new")));
    QCOMPARE(console.err(), std::string());
}

void TestMapJournal::unreadableJournalStopsTheRun_data()
{
    QTest::addColumn<QByteArray>("journal");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("another header") << QByteArray("journal 2\nend\n");
    QTest::newRow("no end line") << QByteArray("relaxogram map journal 1\nmap 5 1 2 T1map.txt\n");
    QTest::newRow("a bad size") << QByteArray("relaxogram map journal 1\nmap x 1 2 T1map.txt\nend\n");
}

void TestMapJournal::unreadableJournalStopsTheRun()
{
    QFETCH(QByteArray, journal);
    QVERIFY(writeFile(dir_->filePath(".relaxogram-journal"), journal));
    QVERIFY(appendTo(dir_->filePath("T1map.txt"), "1 2 \n"));
    ConsoleCapture console;
    const std::string problem = rollBackInterruptedRun(utf8(dir_->path()));
    QVERIFY2(problem.find(".relaxogram-journal cannot be read") != std::string::npos,
             problem.c_str());
    QCOMPARE(readFile(dir_->filePath("T1map.txt")), QByteArray("7 7 \n1 2 \n"));
    QVERIFY(QFile::exists(dir_->filePath(".relaxogram-journal")));
}

// A map replaced since the journal was written, or shorter than it says, is
// another file than the one the journal saw: it keeps its content.
void TestMapJournal::journalNamesMapsElsewhereAbsolutely()
{
    QTemporaryDir other;
    QVERIFY(writeFile(other.filePath("T1map.txt"), "1 \n"));
    const std::string dir = utf8(dir_->path());
    const std::string elsewhere = utf8(other.filePath("T1map.txt"));
    const std::string name = journalName(dir, elsewhere);
    QCOMPARE(name.front(), '/');
    QCOMPARE(journalName(dir, dir + "/T2map.txt"), std::string("T2map.txt"));

    JournalEntry t1 = entryFor(other.path(), "T1map.txt");
    t1.name = name;
    std::vector<JournalEntry> entries = {t1, entryFor(dir_->path(), "T2map.txt"),
                                         entryFor(dir_->path(), "M0mapa.txt")};
    entries[2].size += 100;  // the journal saw a longer M0 map
    QCOMPARE(writeJournal(dir, entries), std::string());
    QVERIFY(appendTo(other.filePath("T1map.txt"), "2 \n3"));
    QVERIFY(QFile::remove(dir_->filePath("T2map.txt")));
    QVERIFY(writeFile(dir_->filePath("T2map.txt"), "a new file with other rows \n"));

    ConsoleCapture console;
    QCOMPARE(rollBackInterruptedRun(dir), std::string());
    QCOMPARE(readFile(other.filePath("T1map.txt")), QByteArray("1 \n"));
    QCOMPARE(readFile(dir_->filePath("T2map.txt")), QByteArray("a new file with other rows \n"));
    QCOMPARE(readFile(dir_->filePath("M0mapa.txt")), QByteArray("7 7 \n"));
    QVERIFY2(console.err().find("T2map.txt was replaced by another file") != std::string::npos,
             console.err().c_str());
    QVERIFY2(console.err().find("M0mapa.txt is shorter") != std::string::npos,
             console.err().c_str());
}

// The console run and the window both lock by directory string; a second
// spelling of a held directory must not wait for this process itself.
void TestMapJournal::twoSpellingsOfOneDirectoryShareTheLock()
{
    const std::string dir = utf8(dir_->path());
    QVERIFY(beginMapWriting(dir).ok);
    const WritingStart again = beginMapWriting(dir + "/.");
    QVERIFY2(again.ok, again.problem.c_str());
    endMapWriting(dir);
    endMapWriting(dir + "/.");
    // Once let go, it can be taken again, here as elsewhere.
    const DirectoryLock lock(dir, false);
    QVERIFY2(lock.held(), lock.problem().c_str());
}

QTEST_GUILESS_MAIN(TestMapJournal)
#include "tst_mapJournal.moc"
