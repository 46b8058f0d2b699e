// SPDX-License-Identifier: MPL-2.0
// The program's names for its files and the orders in which a run touches
// the maps: they must agree with the dictionary layout and with what users'
// directories and scripts have always seen.
#include "base/vocabulary.h"
#include "run/bloch.h"
#include "run/directorySteps.h"
#include "support/consoleCapture.h"
#include "support/consoleFixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <limits>

namespace {

// Turns an order of map ids into file names by looking each one up in kMaps, so that orders can be
// compared with literal names and searched for in error messages.
std::vector<std::string> fileNames(const MapOrder &order)
{
    std::vector<std::string> names;
    for (MapId map : order)
        names.push_back(kMaps[map].fileName);
    return names;
}

// Builds the smallest pixel data with separate first and last rows: two records, zero except for
// their row coordinates. With 13 numbers to a record the second coordinate lies at 13 + 11 = 24,
// which is the size 26 less 2; a change of the record layout must be followed here.
NumberSequence pixelRows(double first, double last)
{
    NumberSequence pixels(2 * kRecordSize, 0.0);
    pixels[kRowCoordinateIndex] = first;
    pixels[pixels.size() - 2] = last;
    return pixels;
}

}  // namespace

// The expected names, indices and orders are written out as literals rather than taken from the
// constants under test, so that changing a constant fails here until the literal is changed too.
// The remaining tests follow the same constants into the code that uses them: the dictionary text,
// the opening of the maps and the count of rows.
class TestVocabulary : public QObject {
    Q_OBJECT

private slots:
    void inputs()
    {
        QCOMPARE(std::string(kPixelInput.fileName), std::string("DicomData.txt"));
        QCOMPARE(kPixelInput.recordSize, std::size_t(13));
        QCOMPARE(std::string(kDictionaryInput.fileName), std::string("Database.txt"));
        QCOMPARE(kDictionaryInput.recordSize, std::size_t(16));
        // Counted from zero, so this is the last but one of a record's 13 numbers, which pixelRows
        // relies on.
        QCOMPARE(kRowCoordinateIndex, std::size_t(11));
    }

    void maps_data()
    {
        QTest::addColumn<int>("map");
        QTest::addColumn<QString>("fileName");
        // The five maps take the last places of a 16-number entry, 11 to 15.
        QTest::addColumn<int>("entryIndex");
        QTest::addColumn<QString>("baseName");
        QTest::newRow("T1") << int(T1Map) << "T1map.txt" << 11 << "T1map";
        QTest::newRow("T2") << int(T2Map) << "T2map.txt" << 12 << "T2map";
        QTest::newRow("rozptyl") << int(RozptylMap) << "rozptyl.txt" << 13 << "rozptyl";
        QTest::newRow("off-resonance") << int(OffresonanceMap) << "OffresonanceMapa.txt" << 14
                                       << "OffresonanceMapa";
        QTest::newRow("M0") << int(M0Map) << "M0mapa.txt" << 15 << "M0mapa";
    }
    void maps()
    {
        QFETCH(int, map);
        QFETCH(QString, fileName);
        QFETCH(int, entryIndex);
        QFETCH(QString, baseName);
        const MapInfo &info = kMaps[std::size_t(map)];
        QCOMPARE(QString(info.fileName), fileName);
        QCOMPARE(int(info.entryIndex), entryIndex);
        QCOMPARE(QString(info.baseName), baseName);
        // The path array is indexed by map id, like kMaps, and the directory is joined to the name
        // by one slash.
        QCOMPARE(mapPathsIn("D")[MapId(map)], "D/" + fileName.toStdString());
    }

    // The entry index of every map picks the value the fixture writes for it.
    void entryIndicesFollowTheDictionaryLayout()
    {
        // Five different values, so that an index pointing at a neighbouring place reads a wrong
        // number instead of passing by chance.
        const FixtureEntry entry{7, {101, 102, 103, 104, 105}};
        const QList<QByteArray> words = dictionaryText({entry}).simplified().split(' ');
        // The size is compared first, so that the indices below are known to be checked against a
        // whole entry and nothing more.
        QCOMPARE(std::size_t(words.size()), kEntrySize);
        for (std::size_t m = 0; m < kMapCount; ++m)
            QCOMPARE(words[int(kMaps[m].entryIndex)].toDouble(), entry.parameters[m]);
    }

    void historicOrders_data()
    {
        // A position in the array orders of historicOrders; the rows here and that array must keep
        // the same sequence.
        QTest::addColumn<int>("which");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("creation") << 0
                                  << QStringList{"T1map.txt", "T2map.txt", "rozptyl.txt", "M0mapa.txt",
                                                 "OffresonanceMapa.txt"};
        QTest::newRow("open") << 1
                              << QStringList{"T1map.txt", "rozptyl.txt", "OffresonanceMapa.txt",
                                             "T2map.txt", "M0mapa.txt"};
        QTest::newRow("write") << 2
                               << QStringList{"T1map.txt", "T2map.txt", "rozptyl.txt",
                                              "OffresonanceMapa.txt", "M0mapa.txt"};
    }
    void historicOrders()
    {
        QFETCH(int, which);
        QFETCH(QStringList, names);
        // The three orders hold the same maps and differ only in sequence: creation and write swap
        // the last two, while open puts rozptyl and off-resonance before T2.
        const MapOrder orders[] = {kCreationOrder, kOpenOrder, kWriteOrder};
        QStringList actual;
        for (const std::string &name : fileNames(orders[which]))
            actual << QString::fromStdString(name);
        QCOMPARE(actual, names);
    }

    // A run that can open none of the maps names them in its open order, and
    // the five-path call sends every path to its own map.
    void runOpensTheMapsInTheirOrder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeTwoByTwo(dir.path()));
        for (const QString &name : mapNames())
            QVERIFY(QDir(dir.path()).mkdir(name));  // a directory cannot be opened as a map
        const DataDirectory files(dir.path().toStdString());
        bloch engine;
        std::string err;
        {
            // The capture lives only in this block, so its text is copied to err before the block
            // ends.
            ConsoleCapture console;
            QVERIFY(loadPixelRecords(engine, files));
            QVERIFY(loadDictionary(engine, files));
            const MapPaths &m = files.maps;
            // The arguments end with M0 and T2, whereas the maps are opened with T2 before M0.
            // Passing the paths in open order would swap these two files.
            engine.makeMaps(m[T1Map], m[RozptylMap], m[OffresonanceMap], m[M0Map], m[T2Map]);
            err = console.err();
        }
        std::vector<std::size_t> at;
        for (const std::string &name : fileNames(kOpenOrder)) {
            // Directory, name and colon are all part of the search, so only the message about
            // exactly this map's path matches.
            const std::size_t found = err.find("cannot open map file " + files.directory + "/" + name + ":");
            QVERIFY2(found != std::string::npos, name.c_str());
            at.push_back(found);
        }
        // The offsets were gathered in open order, so they ascend only if the messages were
        // printed in that order.
        QVERIFY(std::is_sorted(at.begin(), at.end()));
    }

    // The expected count is last - first + 1, cut toward zero after the addition. Rows 0 to 2.75
    // give 3.75 and so 3, and 0 to -0.5 gives 0.5 and so 0; cutting the difference first would
    // make the latter 1.
    void rowRule_data()
    {
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("last");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<double>("count");
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("rows 0 to 3") << 0.0 << 3.0 << int(MapRows::Usable) << 4.0;
        QTest::newRow("one row") << 5.0 << 5.0 << int(MapRows::Usable) << 1.0;
        QTest::newRow("fraction truncated") << 0.0 << 2.75 << int(MapRows::Usable) << 3.0;
        QTest::newRow("last before first") << 4.0 << 2.0 << int(MapRows::BelowOne) << -1.0;
        QTest::newRow("below one after truncation") << 0.0 << -0.5 << int(MapRows::BelowOne) << 0.0;
        // The count is only a filler here; rowRule does not compare it for this verdict.
        QTest::newRow("infinite") << 0.0 << inf << int(MapRows::NotFinite) << 0.0;
        // 2147483646 + 1 is the largest signed 32-bit number and still usable; one row more is
        // refused. A double holds both counts exactly.
        QTest::newRow("at the 32-bit limit") << 0.0 << 2147483646.0 << int(MapRows::Usable) << 2147483647.0;
        QTest::newRow("past the 32-bit limit") << 0.0 << 2147483647.0 << int(MapRows::AboveLimit)
                                               << 2147483648.0;
    }
    void rowRule()
    {
        QFETCH(double, first);
        QFETCH(double, last);
        QFETCH(int, verdict);
        QFETCH(double, count);
        const MapRows rows = mapRows(pixelRows(first, last));
        QCOMPARE(int(rows.verdict), verdict);
        // Both coordinates are reported as read, even when the verdict refuses them.
        QCOMPARE(rows.first, first);
        QCOMPARE(rows.last, last);
        if (verdict != MapRows::NotFinite)
            QCOMPARE(rows.count, count);
    }

    void rowRuleNeedsARecord()
    {
        QCOMPARE(int(mapRows(NumberSequence(kRecordSize - 1, 1.0)).verdict), int(MapRows::NoRecord));
        // A single record is both first and last, so the count is 1 - 1 + 1 = 1, while one number
        // fewer leaves no whole record.
        QCOMPARE(int(mapRows(NumberSequence(kRecordSize, 1.0)).verdict), int(MapRows::Usable));
    }
};

// Runs without a GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(TestVocabulary)
#include "tst_vocabulary.moc"
