// SPDX-License-Identifier: MPL-2.0
// Bad and awkward data directories run through the console binary: each one
// must end with its message and exit status, never a crash, and must leave the
// maps that were there before exactly as they were, or, where the input is
// fine after all, extend them by exactly the run's rows.
#include "support/consoleFixture.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// What a run may do to the map files.
enum class Maps {
    Unchanged,      // every map still holds exactly the seed row
    Appended,       // every map holds the seed row and then the run's rows
    NoneCreated,    // no map file exists afterwards
    StayDirectories // the map paths are still empty directories
};

// Builds the data directory of one case under root and names it in dir.
using Setup = bool (*)(const QString &root, QString &dir);

bool validInputs(const QString &dir) { return QDir().mkpath(dir) && writeTwoByTwo(dir) && seedMaps(dir); }

bool inputIsDirectory(const QString &root, QString &dir)
{
    dir = root + "/data";
    return validInputs(dir) && QFile::remove(dir + "/DicomData.txt")
           && QDir().mkdir(dir + "/DicomData.txt");
}

bool emptyPixelFile(const QString &root, QString &dir)
{
    dir = root + "/data";
    return validInputs(dir) && writeFile(dir + "/DicomData.txt", {});
}

bool emptyDictionary(const QString &root, QString &dir)
{
    dir = root + "/data";
    return validInputs(dir) && writeFile(dir + "/Database.txt", {});
}

bool randomBytesDictionary(const QString &root, QString &dir)
{
    dir = root + "/data";
    QRandomGenerator generator(20261220);  // fixed seed: the same bytes on every run
    QByteArray bytes(64 * 1024, '\0');
    for (char &b : bytes)
        b = char(generator.bounded(256));
    return validInputs(dir) && writeFile(dir + "/Database.txt", bytes);
}

bool writeHugeLine(const QString &path, const QByteArray &before, char filler,
                   const QByteArray &after)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(before) != before.size())
        return false;
    const QByteArray block(1 << 20, filler);
    for (int i = 0; i < 100; ++i)
        if (file.write(block) != block.size())
            return false;
    return file.write(after) == after.size() && file.flush();
}

bool hugeNumber(const QString &root, QString &dir)
{
    dir = root + "/data";
    return validInputs(dir) && writeHugeLine(dir + "/DicomData.txt", "1", '0', "\n");
}

// The four records on one line, 100 MB of blanks between the second and the third.
bool recordsOnHugeLine(const QString &root, QString &dir)
{
    dir = root + "/data";
    QByteArray records = pixelText(twoByTwo());
    const int half = records.indexOf('\n', records.indexOf('\n') + 1) + 1;  // the third record's start
    records.replace('\n', ' ');
    return validInputs(dir)
           && writeHugeLine(dir + "/DicomData.txt", records.left(half), ' ', records.mid(half));
}

bool noFinalLineFeed(const QString &root, QString &dir)
{
    dir = root + "/data";
    QByteArray records = pixelText(twoByTwo());
    records.chop(1);
    return validInputs(dir) && writeFile(dir + "/DicomData.txt", records);
}

bool numbersOutOfRange(const QString &root, QString &dir)
{
    dir = root + "/data";
    return validInputs(dir)
           && writeFile(dir + "/DicomData.txt",
                        "1e400 0 0 0 0 0 0 0 0 0 0 0 0\n"
                        "-1e400 1 1 1 1 1 1 1 1 1 1 0 1\n"
                        "1.8e308 1 1 1 1 1 1 1 1 1 0.8 1 0\n"
                        "1e99999999999999999999 0 0.2 0 0 0 0 0 0 0 0 1 1\n");
}

bool withPixels(const QString &root, QString &dir, const QByteArray &pixels)
{
    dir = root + "/data";
    return validInputs(dir) && writeFile(dir + "/DicomData.txt", pixels);
}

// As head -c -40 leaves it: the last record loses its last numbers, so the
// last position but one holds a sample instead of a row coordinate.
bool lastRecordCutShort(const QString &root, QString &dir)
{
    const QByteArray image = imageNearLevelZero(16, 16);
    return withPixels(root, dir, image.left(image.size() - 40));
}

// As sed 100d leaves it: pixel 99 is missing and every later one shifts.
bool onePixelLineMissing(const QString &root, QString &dir)
{
    QList<QByteArray> lines = imageNearLevelZero(16, 16).split('\n');
    lines.removeAt(99);
    return withPixels(root, dir, lines.join('\n'));
}

// A bad token in mid-line drops the rest of the record's numbers: the
// records after it are misaligned, and the count is no longer whole.
bool badTokenInMidLine(const QString &root, QString &dir)
{
    QList<QByteArray> lines = imageNearLevelZero(60, 60).split('\n');
    lines[1800].replace(8, 1, "x");  // "0.1 0 0 x 0 ..."
    return withPixels(root, dir, lines.join('\n'));
}

// Two bad tokens that drop 13 numbers in all, and one pixel too many at the
// end: whole records and whole rows, but from line 500 on every record is off
// by one pixel, and the row coordinate of pixel 499 is a sample of line 501.
bool misalignedButWhole(const QString &root, QString &dir)
{
    QList<QByteArray> lines = imageNearLevelZero(60, 60).split('\n');
    lines[499] = "0.1 0 0 0 0 0 0 0 oops";
    lines[500] = "0.1 0 0 0 0 oops";
    return withPixels(root, dir, lines.join('\n') + "0.1 0 0 0 0 0 0 0 0 0 0 59 60\n");
}

// Rows 0 and 1 of a 3 x 2 image listed in the wrong order.
bool rowsOutOfOrder(const QString &root, QString &dir)
{
    return withPixels(root, dir,
                      "1 1 1 1 1 1 1 1 1 1 1 1 0\n1 1 1 1 1 1 1 1 1 1 1 1 1\n"
                      "0 0 0 0 0 0 0 0 0 0 0 0 0\n0 0 0 0 0 0 0 0 0 0 0 0 1\n"
                      "0 0 0 0 0 0 0 0 0 0 0 2 0\n0 0 0 0 0 0 0 0 0 0 0 2 1\n");
}

// Lines may carry words after a whole record: they are dropped, with a
// warning, and the records stay aligned.
bool trailingWords(const QString &root, QString &dir)
{
    QByteArray records = pixelText(twoByTwo());
    records.insert(records.indexOf('\n'), " first pixel");
    return withPixels(root, dir, records);
}

bool dictionaryEntryCutShort(const QString &root, QString &dir)
{
    dir = root + "/data";
    return validInputs(dir)
           && writeFile(dir + "/Database.txt",
                        dictionaryText(fourEntries()) + "2 2 2 2 2 2 2 2 2 2 2 300 30\n");
}

bool databaseMissing(const QString &root, QString &dir)
{
    dir = root + "/data";
    return validInputs(dir) && QFile::remove(dir + "/Database.txt");
}

bool spacesAndNonAscii(const QString &root, QString &dir)
{
    dir = root + QString::fromUtf8("/měření T1 Žluťoučký kůň");
    return validInputs(dir);
}

bool missingDirectory(const QString &root, QString &dir)
{
    dir = root + "/no such directory";
    return true;
}

bool mapPathsAreDirectories(const QString &root, QString &dir)
{
    dir = root + "/data";
    if (!QDir().mkpath(dir) || !writeTwoByTwo(dir))
        return false;
    for (const QString &name : mapNames())
        if (!QDir().mkdir(dir + "/" + name))
            return false;
    return true;
}

// Sets or clears the immutable attribute of a directory: no entry can be
// added to it then, not even by root. False where the file system or the
// process's privileges do not allow it.
bool setImmutable(const QString &dir, bool on)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Without write permission; as root, where permissions do not stop writes,
// immutable instead.
bool unwritableDirectory(const QString &root, QString &dir)
{
    dir = root + "/data";
    if (!QDir().mkpath(dir) || !writeTwoByTwo(dir))
        return false;
    if (::geteuid() == 0)
        return setImmutable(dir, true);
    return QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner);
}

// Makes a directory of a case writable again, so that it can be removed.
struct WritableAgain {
    QString dir;
    ~WritableAgain()
    {
        if (dir.isEmpty())
            return;
        if (::geteuid() == 0)
            setImmutable(dir, false);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

}  // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Maps)

class TestBadInputs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void consoleRun_data();
    void consoleRun();
};

void TestBadInputs::consoleRun_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");  // a part of standard error
    QTest::addColumn<Maps>("maps");

    QTest::newRow("an input that is a directory cannot be read")
        << Setup(inputIsDirectory) << 2 << "DicomData.txt: Is a directory" << Maps::Unchanged;
    QTest::newRow("an empty pixel file gives no pixel record")
        << Setup(emptyPixelFile) << 2 << "fewer than one whole pixel record" << Maps::Unchanged;
    QTest::newRow("an empty dictionary gives no entry")
        << Setup(emptyDictionary) << 2 << "fewer than one whole entry" << Maps::Unchanged;
    QTest::newRow("a dictionary of random bytes gives no entry")
        << Setup(randomBytesDictionary) << 2 << "fewer than one whole entry" << Maps::Unchanged;
    // Longer than any number: cut as it streams by, never held whole.
    QTest::newRow("a single line of 100 MB of digits is too long for a number")
        << Setup(hugeNumber) << 2 << "\"100000000000000000000000...\" is too long for a number"
        << Maps::Unchanged;
    QTest::newRow("records on a single line of 100 MB are all read")
        << Setup(recordsOnHugeLine) << 0 << "" << Maps::Appended;
    QTest::newRow("a file without a final line feed is read to its last number")
        << Setup(noFinalLineFeed) << 0 << "" << Maps::Appended;
    QTest::newRow("numbers out of range leave no pixel record")
        << Setup(numbersOutOfRange) << 2 << "is out of range" << Maps::Unchanged;
    QTest::newRow("a directory path with spaces and non-ASCII letters works")
        << Setup(spacesAndNonAscii) << 0 << "" << Maps::Appended;
    QTest::newRow("a directory that does not exist is reported and not created")
        << Setup(missingDirectory) << 2 << "DicomData.txt: No such file or directory"
        << Maps::NoneCreated;
    QTest::newRow("map paths that are directories cannot be written")
        << Setup(mapPathsAreDirectories) << 2 << "T1map.txt: Is a directory"
        << Maps::StayDirectories;
    QTest::newRow("a directory that cannot be written gets no maps")
        << Setup(unwritableDirectory) << 2 << "/data/.relaxogram-lock cannot be made"
        << Maps::NoneCreated;

    // Numbers that do not describe the image make no maps; the reason names
    // the file and the first line where the records go wrong.
    QTest::newRow("the last record cut short")
        << Setup(lastRecordCutShort) << 2
        << "data/DicomData.txt holds 3311 numbers, not a whole number of pixel records of 13 "
           "numbers; it goes wrong at line 255, where its last record begins and ends after 9 "
           "numbers"
        << Maps::Unchanged;
    QTest::newRow("one pixel line missing")
        << Setup(onePixelLineMissing) << 2
        << "255 pixel records do not fill the 16 map rows that the row coordinates (first 0, last "
           "15) give with rows of equal length; " + QString("ROOT") + "/data/DicomData.txt, line 112 "
           "holds the pixel of row 7 where row 6 was due, with 16 pixels per row from row 0"
        << Maps::Unchanged;
    QTest::newRow("a bad token in mid-line")
        << Setup(badTokenInMidLine) << 2
        << "data/DicomData.txt holds 46790 numbers, not a whole number of pixel records of 13 "
           "numbers; it goes wrong at line 1801, where a bad token cut the line short inside a record"
        << Maps::Unchanged;
    QTest::newRow("whole records out of step with their rows")
        << Setup(misalignedButWhole) << 2
        << "the pixel records are not listed row by row; ROOT/data/DicomData.txt, line 501 holds the "
           "pixel of row 0 where row 8 was due, with 60 pixels per row from row 0"
        << Maps::Unchanged;
    QTest::newRow("rows listed out of order")
        << Setup(rowsOutOfOrder) << 2
        << "the pixel records are not listed row by row; ROOT/data/DicomData.txt, line 3 holds the "
           "pixel of row 0 where row 1 was due, with 3 pixels per row from row 1"
        << Maps::Unchanged;
    QTest::newRow("a dictionary entry cut short")
        << Setup(dictionaryEntryCutShort) << 2
        << "data/Database.txt holds 77 numbers, not a whole number of dictionary entries of 16 "
           "numbers; it goes wrong at line 5, where its last record begins and ends after 13 numbers"
        << Maps::Unchanged;
    QTest::newRow("words after a whole record are dropped and the records are used")
        << Setup(trailingWords) << 0 << "line 1: \"first\" is not a number" << Maps::Appended;
    // The reason names the file that could not be read, and no other.
    QTest::newRow("Database.txt alone missing")
        << Setup(databaseMissing) << 2
        << "Error: the run did not complete. ROOT/data/Database.txt could not be read. No maps were "
           "made: the dictionary holds 0 numbers"
        << Maps::Unchanged;
}

void TestBadInputs::consoleRun()
{
    QFETCH(Setup, setup);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(Maps, maps);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QString dir;
    const bool ready = setup(root.path(), dir);
    WritableAgain restore;
    if (setup == unwritableDirectory) {
        restore.dir = dir;
        if (!ready)
            QSKIP("running as root on a file system that keeps no immutable attribute, and "
                  "permissions do not stop root; the row with map paths that are directories "
                  "covers an unwritable map");
    }
    QVERIFY(ready);

    const Outcome o = runConsole(dir);
    QVERIFY2(o.finished, "the run did not end in time");
    QCOMPARE(o.exitStatus, QProcess::NormalExit);
    QVERIFY2(o.exitCode == exitCode, o.err.constData());
    message.replace("ROOT", root.path());
    QVERIFY2(o.err.contains(message.toUtf8()), o.err.constData());
    if (setup == databaseMissing)
        QVERIFY2(!o.err.contains("DicomData.txt"), o.err.constData());
    QVERIFY(o.out.contains(" directory is:  " + dir.toUtf8() + "\n"));

    for (const QString &name : mapNames()) {
        const QString path = dir + "/" + name;
        switch (maps) {
        case Maps::Unchanged:
            QCOMPARE(readFile(path), seedRow());
            break;
        case Maps::Appended: QCOMPARE(readFile(path), seedRow() + expectedMap(name)); break;
        case Maps::NoneCreated:
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
            break;
        case Maps::StayDirectories:
            QVERIFY(QFileInfo(path).isDir());
            QVERIFY(QDir(path).isEmpty());
            break;
        }
    }
}

QTEST_GUILESS_MAIN(TestBadInputs)
#include "tst_badInputs.moc"
