// SPDX-License-Identifier: MPL-2.0
// The matcher run over a data directory: console text, map layout and values,
// appending, the refusals of unusable data and the reports of unwritable maps.
#include "maps/mapText.h"
#include "run/bloch.h"
#include "run/directorySteps.h"
#include "support/consoleCapture.h"
#include "support/consoleFixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <random>
#include <sstream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

// Takes an engine through creating the map files, loading the pixels and the dictionary and
// computing the maps, then compares the map files, both console streams, the returned result and
// the engine's own fields with expected values. run() does the four steps in the order they need;
// tests that look between the steps, or put data into the engine by hand, call the steps
// themselves. All file tests work in the directory that init() renews, since maps are appended to
// and rows of an earlier case would otherwise show up in the next. The last test needs no engine
// and holds the number format of the maps against a standard stream.
class TestMakeMaps : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void twoByTwoImage();
    void progressFollowsEachPixel();
    void secondRunAppends();
    void geometry_data();
    void geometry();
    void refusesUnusableData_data();
    void refusesUnusableData();
    void lockIsHeldFromCreationUntilWritten_data();
    void lockIsHeldFromCreationUntilWritten();
    void cancelEndsTheWaitForTheLock();
    void unwritableMapIsReported_data();
    void unwritableMapIsReported();
    void valuesAreWrittenAsAStreamWrites();

private:
    // Loads the directory into engine and runs the matcher.
    MapsResult run(bloch &engine, ConsoleCapture *console = nullptr);
    // Held by pointer so that init() can put a new directory in the place of the last one; null
    // until the first init().
    std::unique_ptr<QTemporaryDir> dir_;
};

// Qt Test calls this before each test function and again before each row of a data-driven one.
// Assigning the new directory destroys the old QTemporaryDir, which deletes its folder and the
// maps in it.
void TestMakeMaps::init() { dir_ = std::make_unique<QTemporaryDir>(); }

// Without a console from the caller the text goes to a capture that ends with this call, so a test
// that wants to read the output has to pass its own.
MapsResult TestMakeMaps::run(bloch &engine, ConsoleCapture *console)
{
    const std::string directory = utf8(dir_->path());
    const DataDirectory files(directory);
    std::unique_ptr<ConsoleCapture> own;
    if (!console)
        own = std::make_unique<ConsoleCapture>();
    // Creation comes first because it takes the directory's lock, which is then held while the
    // data are loaded and until computeMaps() is through.
    createMapFiles(directory);
    loadPixelRecords(engine, files);
    loadDictionary(engine, files);
    return computeMaps(engine, files);
}

void TestMakeMaps::twoByTwoImage()
{
    QVERIFY(writeTwoByTwo(dir_->path()));
    bloch engine;
    const std::string directory = utf8(dir_->path());
    const DataDirectory files(directory);
    createMapFiles(directory);
    {
        // Loading gets a capture of its own, which ends with this block, so that the exact
        // comparisons below see the text of computeMaps() alone.
        ConsoleCapture load;
        loadPixelRecords(engine, files);
        loadDictionary(engine, files);
    }
    ConsoleCapture console;
    const MapsResult result = computeMaps(engine, files);
    QVERIFY(result.ok());
    // Both sizes count whole entries and records, not numbers: four numbers would not fill even
    // one entry of 16 or one record of 13.
    QCOMPARE(console.err(), std::string("DatabaseDataSize = 4\nSiemensDataSize = 4\n"));
    // The percentage is that of the pixels done before each one starts, 0/4 to 3/4, so there is no
    // line for 100. Each ends in a carriage return, by which a terminal overwrites it with the
    // next. The runtime differs from run to run and is replaced before comparing.
    QCOMPARE(withoutRuntime(QByteArray::fromStdString(console.out())),
             QByteArray("SiemensDataXSize is: 2\nSiemensDataYSize is: 2\nT1 map making started.\n"
                        "0 % done \r25 % done \r50 % done \r75 % done \r"
                        "T1 map finished with runtime: <ms>\n"));
    for (const QString &name : mapNames())
        QCOMPARE(readFile(dir_->filePath(name)), expectedMap(name));
    // The match state is that of the last pixel.
    QCOMPARE(engine.T1, 200.0);
    // Eleven squared differences of 0.2 add up to about 0.44: bestSum is the bare sum, neither
    // averaged nor rooted. QCOMPARE allows doubles a tiny relative difference, so the last bits
    // need not agree.
    QCOMPARE(engine.M0, 1.0);
    double lastSum = 0.0;
    for (int i = 0; i < 11; ++i)
        lastSum += (1.0 - 1.2) * (1.0 - 1.2);
    QCOMPARE(engine.bestSum, lastSum);
}

void TestMakeMaps::progressFollowsEachPixel()
{
    QVERIFY(writeTwoByTwo(dir_->path()));
    bloch engine;
    std::vector<double> t1AtEachSignal;
    // The slot reads T1 at the moment of the signal, which needs a direct call; a queued one would
    // wait for an event loop that this test does not run.
    connect(&engine, &bloch::progressAdvanced, this, [&] { t1AtEachSignal.push_back(engine.T1); });
    QVERIFY(run(engine).ok());
    // One signal before the first pixel, then one after each, in pixel order.
    QCOMPARE(t1AtEachSignal, (std::vector<double>{0, 1234567, 100, 400, 200}));
}

// The second run has an engine of its own, so its rows come from data loaded afresh and not from
// what the first run left in memory. Only T2map.txt has a row beforehand; it must stay in front of
// both runs' rows.
void TestMakeMaps::secondRunAppends()
{
    QVERIFY(writeTwoByTwo(dir_->path()));
    QVERIFY(writeFile(dir_->filePath("T2map.txt"), "earlier row \n"));
    bloch first;
    QVERIFY(run(first).ok());
    bloch second;
    QVERIFY(run(second).ok());
    for (const QString &name : mapNames()) {
        const QByteArray earlier = name == "T2map.txt" ? "earlier row \n" : "";
        QCOMPARE(readFile(dir_->filePath(name)), earlier + expectedMap(name) + expectedMap(name));
    }
}

void TestMakeMaps::geometry_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("rowsPerCoordinate");  // records that share one row coordinate
    QTest::addColumn<int>("expectedRows");
    QTest::addColumn<int>("expectedColumns");

    QTest::newRow("single pixel") << 1 << 1 << 1 << 1;
    QTest::newRow("1000 records over rows 0 to 9") << 1000 << 100 << 10 << 100;
    QTest::newRow("single row") << 7 << 7 << 1 << 7;
}

void TestMakeMaps::geometry()
{
    QFETCH(int, records);
    QFETCH(int, rowsPerCoordinate);
    QFETCH(int, expectedRows);
    QFETCH(int, expectedColumns);

    QByteArray pixels;
    // The last number counts on through all records instead of starting again in each row: record
    // 999 of the 1000 has row 9 and 999 behind it, yet 100 columns are expected. The shape comes
    // from the row coordinates and the record count alone: 9 - 0 + 1 = 10 rows, 1000 / 10 = 100
    // columns.
    for (int k = 0; k < records; ++k) {
        pixels += QByteArray("1 ").repeated(11);
        pixels += QByteArray::number(k / rowsPerCoordinate) + " " + QByteArray::number(k) + "\n";
    }
    // With a single dictionary entry every pixel has the same winner, so the whole T1 map is made
    // of that entry's 5.
    QVERIFY(writeDataDirectory(dir_->path(), dictionaryText({{1, {5, 6, 7, 8, 9}}}), pixels));

    bloch engine;
    // The underscore is needed: Qt defines the plain word as a keyword macro.
    int signals_ = 0;
    connect(&engine, &bloch::progressAdvanced, this, [&] { ++signals_; });
    ConsoleCapture console;
    QVERIFY(run(engine, &console).ok());
    QVERIFY(console.out().find("SiemensDataXSize is: " + std::to_string(expectedColumns) + "\n"
                               "SiemensDataYSize is: " + std::to_string(expectedRows) + "\n")
            != std::string::npos);
    QCOMPARE(signals_, 1 + expectedRows * expectedColumns);
    const QList<QByteArray> lines = readFile(dir_->filePath("T1map.txt")).split('\n');
    // Every row ends in a newline, so splitting gives one empty piece after the last row. Every
    // value, the last of a row too, is followed by a space.
    QCOMPARE(lines.size(), expectedRows + 1);
    QCOMPARE(lines.last(), QByteArray());
    for (int r = 0; r < expectedRows; ++r)
        QCOMPARE(lines[r], QByteArray("5 ").repeated(expectedColumns));
}


void TestMakeMaps::refusesUnusableData_data()
{
    QTest::addColumn<std::vector<double>>("dictionary");
    QTest::addColumn<std::vector<double>>("pixels");
    // A part of the expected problem text, enough to tell which check refused the data.
    QTest::addColumn<QString>("why");

    const std::vector<double> entry(16, 1.0);
    // Thirteen numbers: eleven samples, the row coordinate at index 11 and one more coordinate,
    // which stays 0 here.
    auto record = [](double row) {
        std::vector<double> r(11, 1.0);
        r.push_back(row);
        r.push_back(0);
        return r;
    };
    auto join = [](std::vector<double> a, const std::vector<double> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const double inf = std::numeric_limits<double>::infinity();

    // Both inputs are empty and the dictionary's complaint is the one expected, so its check has
    // to come before that of the pixels.
    QTest::newRow("nothing loaded") << std::vector<double>{} << std::vector<double>{}
                                    << "fewer than one whole entry";
    QTest::newRow("fifteen dictionary numbers") << std::vector<double>(15, 1.0) << record(0)
                                                << "holds 15 numbers, fewer than one whole entry";
    QTest::newRow("twelve pixel numbers") << entry << std::vector<double>(12, 1.0)
                                          << "hold 12 numbers, fewer than one whole pixel record";
    // The row count is the last record's row minus the first's plus one: 0 - 1 + 1 = 0 here, and 0
    // - 5 + 1 = -4 in the next case.
    QTest::newRow("row count of zero") << entry << join(record(1), record(0))
                                       << "give a row count of 0";
    QTest::newRow("negative row count") << entry << join(record(5), record(0))
                                        << "give a row count of -4";
    // -0.5 - 0 + 1 = 0.5, which is above zero as a double but becomes 0 as a whole number, so the
    // test for a usable count must hold after truncation.
    QTest::newRow("row count below one truncates to zero")
        << entry << join(record(0), record(-0.5)) << "give a row count of 0";
    // Converting an infinite or NaN double to an integer is undefined in C++, so these two have to
    // be caught while the count is still a double.
    QTest::newRow("infinite row coordinate") << entry << join(record(0), record(inf))
                                             << "give no finite row count";
    QTest::newRow("NaN row coordinate") << entry << join(record(0), record(std::nan("")))
                                        << "give no finite row count";
    // 3e9 - 0 + 1 = 3000000001 does not fit a 32-bit int and must be refused before it is
    // converted to one.
    QTest::newRow("row count beyond 32 bits") << entry << join(record(0), record(3e9))
                                              << "more than 2147483647";
    // 5 - 0 + 1 = 6 rows from two records would leave less than one pixel per row.
    QTest::newRow("fewer records than rows") << entry << join(record(0), record(5))
                                             << "2 pixel records are fewer than the 6 map rows";

    // Numbers that do not describe an image listed row by row.
    std::vector<double> tenOverThreeRows;
    // Rows of four, four and two records. Dividing 10 by 3 would give 3 columns with one record
    // left over; the message speaks of the 4 that the first row really has.
    for (double row : {0, 0, 0, 0, 1, 1, 1, 1, 2, 2})
        tenOverThreeRows = join(tenOverThreeRows, record(row));
    QTest::newRow("10 records over rows 0 to 2 are not whole rows")
        << entry << tenOverThreeRows
        << "10 pixel records do not fill the 3 map rows that the row coordinates (first 0, last 2) "
           "give with rows of equal length; pixel record 10 ends the last row, row 2, after 2 of 4 "
           "pixels";
    // Four records over two rows fit by number, two per row, so only a check of each record's own
    // row finds the wrong order.
    QTest::newRow("records out of row order")
        << entry << join(join(record(0), record(1)), join(record(0), record(1)))
        << "the pixel records are not listed row by row; pixel record 2 holds the pixel of row 1 "
           "where row 0 was due, with 2 pixels per row from row 0";
    // 2 * 13 + 1 = 27 numbers: a remainder behind whole records is refused, not dropped. The
    // dictionary case below does the same with 16 + 1 = 17.
    std::vector<double> pixelsAndOne = join(record(0), record(0));
    pixelsAndOne.push_back(1.0);
    QTest::newRow("a number after the last pixel record")
        << entry << pixelsAndOne
        << "the pixel data hold 27 numbers, not a whole number of pixel records of 13 numbers";
    std::vector<double> entryAndOne = entry;
    entryAndOne.push_back(1.0);
    QTest::newRow("a number after the last dictionary entry")
        << entryAndOne << record(0)
        << "the dictionary holds 17 numbers, not a whole number of dictionary entries of 16 numbers";
}

void TestMakeMaps::refusesUnusableData()
{
    QFETCH(std::vector<double>, dictionary);
    QFETCH(std::vector<double>, pixels);
    QFETCH(QString, why);

    // The one file in the directory, and the only one the listing at the end may show. That
    // listing leaves out dot files such as the lock, because QDir::Files without QDir::Hidden
    // skips them.
    QVERIFY(writeFile(dir_->filePath("M0mapa.txt"), "kept \n"));
    bloch engine;
    // The numbers go straight into the engine, past the loaders, so it is computeMaps() itself
    // that has to refuse them.
    engine.databaseData.assign(dictionary.begin(), dictionary.end());
    engine.siemensData.assign(pixels.begin(), pixels.end());
    int signals_ = 0;
    connect(&engine, &bloch::progressAdvanced, this, [&] { ++signals_; });
    ConsoleCapture console;
    const DataDirectory files(utf8(dir_->path()));
    const MapsResult result = computeMaps(engine, files);

    QCOMPARE(int(result.status), int(MapsResult::Status::Refused));
    QVERIFY2(QString::fromStdString(result.problem).contains(why), result.problem.c_str());
    QVERIFY2(QString::fromStdString(console.err()).contains("Error: No maps were made: "),
             console.err().c_str());
    QVERIFY(console.out().find("T1 map making started.") == std::string::npos);
    QCOMPARE(signals_, 0);
    // No map was opened: none was created, the existing one is as it was.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), QStringList{"M0mapa.txt"});
    QCOMPARE(readFile(dir_->filePath("M0mapa.txt")), QByteArray("kept \n"));
}

// Whether another process could take the directory's lock now.
static bool lockIsFree(const QString &dir)
{
    // flock() locks belong to the open file, not to the process, so a descriptor opened here
    // competes with the engine's just as another process would.
    const int fd = ::open(QFile::encodeName(dir + "/.relaxogram-lock").constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A lock file that cannot be opened counts as not free.
    if (fd < 0)
        return false;
    // LOCK_NB makes a held lock an immediate failure; without it this call would wait for the
    // engine, which runs in this same thread.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);  // a lock taken here goes with its descriptor
    return free;
}

// The window's path as much as the console's: the lock is taken when the maps
// are created and let go once they are written, or once the data are refused.
void TestMakeMaps::lockIsHeldFromCreationUntilWritten_data()
{
    QTest::addColumn<QByteArray>("pixels");
    QTest::addColumn<bool>("written");
    QTest::newRow("maps written") << pixelText(twoByTwo()) << true;
    // A record of row 5 ahead of the image's own breaks the listing by rows. The loaders take it,
    // so the refusal comes only in computeMaps(), with the lock already held.
    QTest::newRow("data refused") << QByteArray("1 1 1 1 1 1 1 1 1 1 1 5 0\n") + pixelText(twoByTwo())
                                  << false;
}

void TestMakeMaps::lockIsHeldFromCreationUntilWritten()
{
    QFETCH(QByteArray, pixels);
    QFETCH(bool, written);
    QVERIFY(writeDataDirectory(dir_->path(), dictionaryText(fourEntries()), pixels));
    const std::string directory = utf8(dir_->path());
    const DataDirectory files(directory);
    bloch engine;
    ConsoleCapture console;
    createMapFiles(directory);
    QVERIFY(!lockIsFree(dir_->path()));
    loadPixelRecords(engine, files);
    loadDictionary(engine, files);
    QVERIFY(!lockIsFree(dir_->path()));
    QCOMPARE(computeMaps(engine, files).ok(), written);
    // The engine is still alive here, so the lock must have been let go by computeMaps() and not
    // by the engine's destructor.
    QVERIFY(lockIsFree(dir_->path()));
    // A journal that stayed behind would make the next run cut the maps back, so none may be left
    // after either outcome.
    QVERIFY(!QFile::exists(dir_->filePath(".relaxogram-journal")));
}

// Another run holds the directory (here a lock of this test's own): creating
// the maps does not wait, the matcher does, says so once, and a cancel from
// another thread, as the window sends it, ends the wait with no map touched.
void TestMakeMaps::cancelEndsTheWaitForTheLock()
{
    QVERIFY(writeTwoByTwo(dir_->path()));
    QVERIFY(writeFile(dir_->filePath("T1map.txt"), "kept \n"));
    const int other = ::open(QFile::encodeName(dir_->filePath(".relaxogram-lock")).constData(),
                             O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(other >= 0);
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);

    const std::string directory = utf8(dir_->path());
    const DataDirectory files(directory);
    bloch engine;
    ConsoleCapture console;
    createMapFiles(directory);  // returns at once
    loadPixelRecords(engine, files);
    loadDictionary(engine, files);
    // computeMaps() blocks this thread while it waits, so the cancel has to come from another one.
    // The 300 ms give it time to reach the wait and print its message first.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        engine.requestCancel();
    });
    const MapsResult result = computeMaps(engine, files);
    // Joined before the first check: a failing QCOMPARE returns from the function, and destroying
    // a thread that is still joinable ends the whole program.
    canceller.join();
    ::close(other);

    QCOMPARE(int(result.status), int(MapsResult::Status::Cancelled));
    QVERIFY2(result.problem.find("cancelled while it waited for another run") != std::string::npos,
             result.problem.c_str());
    QCOMPARE(QString::fromStdString(console.err()).count("Waiting: another run is writing the maps in "
                                                         + dir_->path()),
             1);
    QCOMPARE(readFile(dir_->filePath("T1map.txt")), QByteArray("kept \n"));
    QCOMPARE(readFile(dir_->filePath("T2map.txt")), QByteArray());
}

void TestMakeMaps::unwritableMapIsReported_data()
{
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<bool>("link");  // a link to /dev/full, else a directory in the way
    QTest::addColumn<QString>("reason");

    // The reason is the system's own text for EISDIR, the error of opening a directory for
    // writing.
    QTest::newRow("a directory where T2map.txt should be") << "T2map.txt" << false << "Is a directory";
    QTest::newRow("a directory where T1map.txt should be") << "T1map.txt" << false << "Is a directory";
    // A link is never followed, wherever it points.
    if (QFile::exists("/dev/full"))
        QTest::newRow("rozptyl.txt a link to a full disk")
            << "rozptyl.txt" << true << "it is a symbolic link, which is never followed";
}

// A map that cannot be opened is named before the matching, and no map gets
// a row: the run leaves all of its rows or none.
void TestMakeMaps::unwritableMapIsReported()
{
    QFETCH(QString, blocked);
    QFETCH(bool, link);
    QFETCH(QString, reason);
    QVERIFY(writeTwoByTwo(dir_->path()));
    const QString blockedPath = dir_->filePath(blocked);
    if (link)
        QVERIFY(QFile::link("/dev/full", blockedPath));
    else
        QVERIFY(QDir(dir_->path()).mkdir(blocked));

    bloch engine;
    int signals_ = 0;
    connect(&engine, &bloch::progressAdvanced, this, [&] { ++signals_; });
    ConsoleCapture console;
    // run() meets the blocked path already in createMapFiles(), but the test gets to know of it
    // through the result of computeMaps().
    const MapsResult result = run(engine, &console);

    QCOMPARE(int(result.status), int(MapsResult::Status::WriteFailed));
    QCOMPARE(result.problem, "No maps were made: cannot open map file " + utf8(blockedPath) + ": "
                                 + utf8(reason) + ".");
    QVERIFY2(console.err().find("Error: " + result.problem + "\n") != std::string::npos,
             console.err().c_str());
    QCOMPARE(signals_, 0);
    QVERIFY(console.out().find("T1 map making started.") == std::string::npos);
    for (const QString &name : mapNames())
        if (name != blocked)
            QCOMPARE(readFile(dir_->filePath(name)), QByteArray());
}

// The maps' number format against the standard stream's own default output.
void TestMakeMaps::valuesAreWrittenAsAStreamWrites()
{
    // A stream's default is six significant digits, and these values lie at its turning points:
    // 123456 stays as it is, 1234567 becomes 1.23457e+06, 999999.5 rounds up to 1e+06, 0.0001
    // stays plain and 0.00001 becomes 1e-05. With them come negative zero and the smallest and
    // largest doubles.
    std::vector<double> values = {0,       -0.0,      1200,    0.5,        1234567, 0.00001,
                                  0.0001,  999999.5,  1e-300,  -2.5e+300,  123456,  1e6,
                                  0.1 + 0.2, 4.9e-324, 1.7976931348623157e308, 100.0 / 3};
    // The seed is fixed, so a failure comes back on the next run of the same build.
    std::mt19937_64 random(42);
    for (int i = 0; i < 20000; ++i) {
        double v;
        // Random bits read as a double reach every exponent, very small and very large ones alike;
        // the patterns that are infinite or NaN are left out.
        const std::uint64_t bits = random();
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v))
            values.push_back(v);
        // Values of everyday size as well, which random bits seldom give: a whole number from
        // -1000000 to 999999 times a power of two from -40 to 19.
        values.push_back(std::ldexp(double(random() % 2000000) - 1e6, int(random() % 60) - 40));
    }
    for (double v : values) {
        std::ostringstream stream;
        stream << v;
        std::string ours;
        appendDefaultDouble(ours, v);
        QCOMPARE(ours, stream.str());
    }

    // The same text through the cache of repeated values: the values in
    // runs, repeated from a small set whose bits share a slot, and the
    // random ones, among them -0.0 after 0 and back.
    std::vector<double> sequence;
    // 16 is the number of values listed by hand at the top; one added there is drawn here only if
    // this number grows too.
    for (int i = 0; i < 4000; ++i)
        sequence.push_back(values[std::size_t(random() % 16)]);
    // Each value comes one to three times in a row, so the cache meets both a new value and an
    // immediate repeat.
    for (double v : values)
        sequence.insert(sequence.end(), std::size_t(1 + random() % 3), v);
    // Cycles through 0, 32, 64 up to 192, so no value follows itself and each returns only after
    // six others, which may have taken its slot.
    for (std::uint64_t k = 0; k < 200; ++k)
        sequence.push_back(double(k % 7) * 32.0);
    // One cache serves the whole sequence, so texts kept from earlier values are still in it later
    // on. 0 and -0.0 compare equal but print as 0 and -0, so a cache that matched by value instead
    // of by bits would fail here.
    DefaultDoubleTexts cached;
    std::string viaCache, direct;
    for (double v : sequence) {
        cached.append(viaCache, v);
        appendDefaultDouble(direct, v);
    }
    QCOMPARE(viaCache, direct);
}

QTEST_GUILESS_MAIN(TestMakeMaps)
#include "tst_makeMaps.moc"
