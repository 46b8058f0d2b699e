// SPDX-License-Identifier: MPL-2.0
// Reading number files: the console messages, the line rules, the byte order
// mark, the warnings for cut lines and partial records.
#include "run/bloch.h"
#include "run/directorySteps.h"
#include "support/consoleCapture.h"
#include "support/testFiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <vector>

// Runs the engine's file reading on inputs written to a temporary directory, then checks the
// stored numbers, the return value and the text sent to standard output and standard error. Where
// an input file is needed, a test writes it first, then sets up an engine and a ConsoleCapture, so
// the captured text comes from the calls under test. The cases in files_data() reach files()
// through QTest's data table, and the metatype declared here lets a NumberSequence be a column of
// it.
Q_DECLARE_METATYPE(NumberSequence)

class TestReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void files_data();
    void files();
    void missingFileLeavesTargetAndSaysFailed();
    void directoryIsNotAFile();
    void appendsAfterWhatIsHeld();
    void cutLinesAreNamedWithTheirLineNumbers();
    void manyCutLinesEndInACount();
    void longLineAcrossReadBlocks();
    void partialRecordsAreWarnedAbout();
    void crLfFilesAreReadSilently();

private:
    // Dereferences dir_, so it may be called only once init() has run.
    QString path(const char *name) const { return dir_->filePath(name); }
    std::unique_ptr<QTemporaryDir> dir_;
};

// Qt Test calls this before each test function and each data row. Replacing the pointer deletes
// the previous directory with its files, so absent.txt is truly absent and no row sees another's
// in.txt.
void TestReader::init() { dir_ = std::make_unique<QTemporaryDir>(); }

void TestReader::files_data()
{
    // Column names and types must match the QFETCH lines in files(), which look them up at run
    // time.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<NumberSequence>("expected");

    QTest::newRow("two lines read as one series") << QByteArray("1 2\n3\n")
                                                  << NumberSequence{1, 2, 3};
    QTest::newRow("a bad token ends only its own line") << QByteArray("0.1 abc 0.2\n7\n")
                                                        << NumberSequence{0.1, 7};
    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows: unsplit, the 1 would become part of the last escape.
    QTest::newRow("byte order mark is skipped")
        << QByteArray("\xEF\xBB\xBF" "1 2\n3\n") << NumberSequence{1, 2, 3};
    QTest::newRow("byte order mark alone") << QByteArray("\xEF\xBB\xBF")
                                           << NumberSequence{};
    QTest::newRow("byte order mark only counts at the start")
        << QByteArray("1\n\xEF\xBB\xBF" "2\n3") << NumberSequence{1, 3};
    QTest::newRow("CR LF line ends") << QByteArray("1 2\r\n3 4\r\n")
                                     << NumberSequence{1, 2, 3, 4};
    QTest::newRow("last line without line feed") << QByteArray("1\n2 3")
                                                 << NumberSequence{1, 2, 3};
    QTest::newRow("empty and blank lines") << QByteArray("\n \n\t\n5\n\n")
                                           << NumberSequence{5};
    QTest::newRow("empty file") << QByteArray() << NumberSequence{};
    QTest::newRow("overflow drops its line only") << QByteArray("1 1e400 2\n3\n")
                                                  << NumberSequence{1, 3};
}

void TestReader::files()
{
    QFETCH(QByteArray, content);
    QFETCH(NumberSequence, expected);
    QVERIFY(writeFile(path("in.txt"), content));
    bloch engine;
    ConsoleCapture console;
    QVERIFY(engine.readDataFile(utf8(path("in.txt")), engine.siemensData));
    QCOMPARE(engine.siemensData, expected);
    // Compares the whole of standard output, so rows with cut lines must not print anything extra
    // there.
    QCOMPARE(QString::fromStdString(console.out()),
             "Reading file " + path("in.txt") + "\n");
}

void TestReader::missingFileLeavesTargetAndSaysFailed()
{
    bloch engine;
    // Starts with numbers in the target, so that clearing it before the file is opened would show.
    engine.databaseData = {1, 2};
    ConsoleCapture console;
    QVERIFY(!engine.readDataFile(utf8(path("absent.txt")), engine.databaseData));
    QCOMPARE(engine.databaseData, (NumberSequence{1, 2}));
    QCOMPARE(QString::fromStdString(console.out()), "Reading file " + path("absent.txt") + "\n");
    const QString err = QString::fromStdString(console.err());
    QVERIFY2(err.startsWith("FAILED\n"), qPrintable(err));
    QVERIFY2(err.contains(path("absent.txt")) && err.contains("No such file"), qPrintable(err));
}

void TestReader::directoryIsNotAFile()
{
    // On Linux a directory can be opened for reading and only the read itself fails, so checking
    // the open alone would not catch this case.
    QVERIFY(QDir(dir_->path()).mkdir("sub"));
    bloch engine;
    ConsoleCapture console;
    QVERIFY(!engine.readDataFile(utf8(path("sub")), engine.siemensData));
    QVERIFY(engine.siemensData.empty());
    QVERIFY(QString::fromStdString(console.err()).startsWith("FAILED\n"));
}

void TestReader::appendsAfterWhatIsHeld()
{
    QVERIFY(writeFile(path("in.txt"), "4 5\n"));
    bloch engine;
    ConsoleCapture console;
    QVERIFY(engine.readDataFile(utf8(path("in.txt")), engine.siemensData));
    // The second read goes into the same target, which must grow from 4 5 to 4 5 4 5 rather than
    // be replaced.
    QVERIFY(engine.readDataFile(utf8(path("in.txt")), engine.siemensData));
    QCOMPARE(engine.siemensData, (NumberSequence{4, 5, 4, 5}));
    QVERIFY(engine.databaseData.empty());
    // A caller's own std::vector is appended to the same way.
    std::vector<double> own{7};
    QVERIFY(engine.readDataFile(utf8(path("in.txt")), own));
    QCOMPARE(own, (std::vector<double>{7, 4, 5}));
    QVERIFY(!engine.readDataFile(utf8(path("absent.txt")), own));
    QCOMPARE(own, (std::vector<double>{7, 4, 5}));
}

void TestReader::cutLinesAreNamedWithTheirLineNumbers()
{
    QVERIFY(writeFile(path("in.txt"), "1 2\n3 x4 5\n6\n7 1e999\n"));
    bloch engine;
    ConsoleCapture console;
    QVERIFY(engine.readDataFile(utf8(path("in.txt")), engine.siemensData));
    QCOMPARE(engine.siemensData, (NumberSequence{1, 2, 3, 6, 7}));
    const std::string file = utf8(path("in.txt"));
    QCOMPARE(console.err(),
             "Warning: " + file + ", line 2: \"x4\" is not a number; the rest of the line is ignored.\n"
             "Warning: " + file + ", line 4: \"1e999\" is out of range; the rest of the line is ignored.\n");
}

void TestReader::manyCutLinesEndInACount()
{
    QByteArray content;
    for (int i = 0; i < 12; ++i)
        content += "1 bad\n";
    QVERIFY(writeFile(path("in.txt"), content));
    bloch engine;
    ConsoleCapture console;
    QVERIFY(engine.readDataFile(utf8(path("in.txt")), engine.siemensData));
    QCOMPARE(engine.siemensData.size(), std::size_t(12));
    const QStringList lines = QString::fromStdString(console.err()).split('\n', Qt::SkipEmptyParts);
    // Five lines are named and one closing line counts the rest: 12 - 5 = 7.
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines[0].contains(", line 1: \"bad\""));
    QVERIFY(lines[4].contains(", line 5: "));
    QVERIFY2(lines[5].endsWith(": 7 more lines cut short by a bad token."), qPrintable(lines[5]));
}

// A line longer than the reader's block, with a bad token near its end.
void TestReader::longLineAcrossReadBlocks()
{
    QByteArray line;
    const int count = 1200000;  // about 8 MB
    line.reserve(count * 7 + 16);
    for (int i = 0; i < count; ++i)
        line += "0.0625 ";
    line += "q 9\n2\n";
    QVERIFY(writeFile(path("in.txt"), "1\n" + line));
    bloch engine;
    ConsoleCapture console;
    QVERIFY(engine.readDataFile(utf8(path("in.txt")), engine.siemensData));
    // The 1 of the first line, the repeated values and the final 2 make count + 2; the 9 after q
    // is dropped.
    QCOMPARE(engine.siemensData.size(), std::size_t(count + 2));
    QCOMPARE(engine.siemensData.front(), 1.0);
    // Index 0 holds the 1 of the first line, so index count is the last 0.0625 before the bad
    // token.
    QCOMPARE(engine.siemensData[count], 0.0625);
    QCOMPARE(engine.siemensData.back(), 2.0);
    QVERIFY(QString::fromStdString(console.err()).contains(", line 2: \"q\""));
}

void TestReader::partialRecordsAreWarnedAbout()
{
    QByteArray pixels;
    // 27 = 2 * 13 + 1, so two pixel records are whole and one number is left over.
    for (int i = 0; i < 27; ++i)
        pixels += "1 ";
    QVERIFY(writeFile(path("DicomData.txt"), pixels));
    // 32 numbers are two whole entries of 16, so the exact comparison below also shows that the
    // dictionary adds no warning.
    QVERIFY(writeFile(path("Database.txt"), QByteArray("1 ").repeated(32)));
    bloch engine;
    const DataDirectory files(utf8(dir_->path()));
    ConsoleCapture console;
    QVERIFY(loadPixelRecords(engine, files));
    QVERIFY(loadDictionary(engine, files));
    QCOMPARE(console.err(), "Warning: " + files.dicomData
                                + " holds 27 numbers, not a whole number of pixel records of 13 "
                                  "numbers; 1 number is left over.\n");
    QCOMPARE(engine.siemensDataSize(), std::size_t(2));
}

// A carriage return before each line feed is white space: no warning, no
// cut line, nothing on standard error, the numbers of the LF file.
void TestReader::crLfFilesAreReadSilently()
{
    const QByteArray entry = "0.25 0.5 1 2 3 4 5 6 7 8 9 1200 45 0 -20 0.8";
    // The empty line between entries becomes a lone carriage return before its line feed in the CR
    // LF copy, so that case is covered too.
    const QByteArray lf = entry + "\n\n" + entry + "\n" + entry;
    QByteArray crLf = lf;
    crLf.replace("\n", "\r\n");
    crLf += "\r";  // a last line that ends in a carriage return alone
    QVERIFY(writeFile(path("Database.txt"), crLf));
    // Exactly 13 numbers, one whole record, so no partial record warning can disturb the check for
    // silence.
    QVERIFY(writeFile(path("DicomData.txt"), QByteArray("1 2 3 4 5 6 7 8 9 10 11 0 0\r\n")));
    QVERIFY(writeFile(path("lf.txt"), lf));
    bloch engine;
    const DataDirectory files(utf8(dir_->path()));
    ConsoleCapture console;
    QVERIFY(loadPixelRecords(engine, files));
    QVERIFY(loadDictionary(engine, files));
    std::vector<double> fromLf;  // a sequence of the caller's own
    QVERIFY(engine.readDataFile(utf8(path("lf.txt")), fromLf));
    // Checked after all three reads, so the LF file must be silent as well.
    QCOMPARE(console.err(), std::string());
    // Three entries of 16 numbers.
    QCOMPARE(engine.databaseData.size(), std::size_t(48));
    QCOMPARE(std::vector<double>(engine.databaseData.begin(), engine.databaseData.end()), fromLf);
    QCOMPARE(engine.siemensDataSize(), std::size_t(1));
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestReader)
#include "tst_reader.moc"
