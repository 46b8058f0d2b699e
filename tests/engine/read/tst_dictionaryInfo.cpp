// SPDX-License-Identifier: MPL-2.0
// DatabaseInfo.txt: what the simulator writes reads back, and every way a
// description can be wrong is refused with its line.

#include "read/dictionaryInfo.h"

#include <QtTest>

namespace {

const char *const kGood = "# a comment\n"
                          "version 1\n"
                          "entries 30\n"
                          "bytes 7800\n"
                          "sequence hybrid.json\n"
                          "offresonance-sign determined\n"
                          "b1 0.9 0 10\n"
                          "b1 1 10 10\n"
                          "b1 1.1 20 10\n";

// kGood with one line replaced (or removed, with an empty replacement).
QByteArray goodWith(const QByteArray &line, const QByteArray &replacement)
{
    QByteArray text(kGood);
    const int at = text.indexOf(line);
    Q_ASSERT(at >= 0);
    return text.replace(at, line.size(), replacement);
}

}  // namespace

class TestDictionaryInfo : public QObject {
    Q_OBJECT

private slots:
    void writtenTextReadsBack();
    void goodFileReads();
    void badFilesAreRefusedWithTheirLine_data();
    void badFilesAreRefusedWithTheirLine();
    void fitsOnlyItsOwnDictionary();
    void nearestB1TakesTheHigherHalfWay();
};

void TestDictionaryInfo::writtenTextReadsBack()
{
    DictionaryInfo info;
    info.entries = 3184920;
    info.bytes = 825331209;
    info.sequence = "my\nsequence.json";  // a line end in a file name cannot break the format
    info.offresonanceSignKnown = false;
    info.b1 = {{0.7, 0, 1061640}, {0.725, 1061640, 1061640}, {1.3, 2123280, 1061640}};
    DictionaryInfo read;
    std::string error;
    QVERIFY2(parseDictionaryInfo(dictionaryInfoText(info), read, error), error.c_str());
    QCOMPARE(read.entries, info.entries);
    QCOMPARE(read.bytes, info.bytes);
    QCOMPARE(read.sequence, std::string("my sequence.json"));
    QVERIFY(!read.offresonanceSignKnown);
    QCOMPARE(read.b1.size(), info.b1.size());
    for (std::size_t n = 0; n < info.b1.size(); ++n) {
        QCOMPARE(read.b1[n].b1, info.b1[n].b1);
        QCOMPARE(read.b1[n].first, info.b1[n].first);
        QCOMPARE(read.b1[n].count, info.b1[n].count);
    }
    // Without a B1 dimension there is no b1 line.
    info.b1.clear();
    QVERIFY(!QString::fromStdString(dictionaryInfoText(info)).contains("b1"));
    QVERIFY(parseDictionaryInfo(dictionaryInfoText(info), read, error));
    QVERIFY(read.b1.empty());
}

void TestDictionaryInfo::goodFileReads()
{
    // CR LF line ends, tabs and runs of blanks between the words, no line end at the end.
    QByteArray text = QByteArray(kGood).replace("\n", "\r\n").replace("b1 1 10", "b1\t1   10");
    text.chop(2);
    DictionaryInfo info;
    std::string error;
    QVERIFY2(parseDictionaryInfo(text.toStdString(), info, error), error.c_str());
    QCOMPARE(info.b1.size(), std::size_t(3));
    QCOMPARE(info.b1[2].count, std::size_t(10));
    QCOMPARE(info.sequence, std::string("hybrid.json"));
}

void TestDictionaryInfo::badFilesAreRefusedWithTheirLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << QByteArray("\n# nothing\n")
                           << "the file is empty: it must start with \"version 1\"";
    QTest::newRow("another version") << goodWith("version 1", "version 2")
                                     << "line 2: the file must start with";
    QTest::newRow("no version") << goodWith("version 1\n", "")
                                << "line 2: the file must start with \"version 1\"";
    QTest::newRow("an unknown key") << goodWith("sequence", "seqence") << "line 5: unknown key \"seqence\"";
    QTest::newRow("entries twice") << goodWith("bytes 7800\n", "bytes 7800\nentries 30\n")
                                   << "line 5: \"entries\" is given twice";
    QTest::newRow("no entries") << goodWith("entries 30\n", "") << "\"entries\" is missing";
    QTest::newRow("no byte count") << goodWith("bytes 7800\n", "") << "\"bytes\" is missing";
    QTest::newRow("no sign") << goodWith("offresonance-sign determined\n", "")
                             << "\"offresonance-sign\" is missing";
    QTest::newRow("a negative count")
        << goodWith("entries 30", "entries -30") << "line 3: \"entries\" takes the number of entries";
    QTest::newRow("a count in exponent form")
        << goodWith("entries 30", "entries 3e1") << "line 3: \"entries\"";
    QTest::newRow("a count beyond 64 bits")
        << goodWith("bytes 7800", "bytes 18446744073709551616") << "line 4: \"bytes\" takes the size";
    QTest::newRow("a sign of neither kind")
        << goodWith("determined", "unknown")
        << "line 6: \"offresonance-sign\" is \"determined\" or \"undetermined\"";
    QTest::newRow("a B1 of 0") << goodWith("b1 0.9 0", "b1 0 0")
                               << "line 7: \"b1\" takes a positive B1 value";
    QTest::newRow("a negative B1") << goodWith("b1 0.9 0", "b1 -0.9 0") << "line 7: \"b1\" takes";
    QTest::newRow("a B1 of nan") << goodWith("b1 0.9 0", "b1 nan 0") << "line 7: \"b1\" takes";
    QTest::newRow("a B1 of inf") << goodWith("b1 0.9 0", "b1 inf 0") << "line 7: \"b1\" takes";
    QTest::newRow("a B1 line short of its count")
        << goodWith("b1 1 10 10", "b1 1 10") << "line 8: \"b1\" takes";
    QTest::newRow("B1 values out of order")
        << goodWith("b1 1 10", "b1 0.8 10")
        << "line 8: B1 0.8 does not come after B1 0.9: the B1 values must increase";
    QTest::newRow("a B1 value twice")
        << goodWith("b1 1 10", "b1 0.9 10") << "line 8: B1 0.9 does not come after";
    QTest::newRow("a gap between ranges")
        << goodWith("b1 1 10 10", "b1 1 11 9")
        << "line 8: the entries of B1 1 start at 11, not at 10 where those of";
    QTest::newRow("overlapping ranges") << goodWith("b1 1 10 10", "b1 1 9 11") << "start at 9, not at 10";
    QTest::newRow("a first range not at 0")
        << goodWith("b1 0.9 0 10", "b1 0.9 1 9") << "start at 1, not at 0";
    QTest::newRow("an empty range") << goodWith("b1 1.1 20 10", "b1 1.1 20 0")
                                    << "line 9: B1 1.1 has no entries";
    QTest::newRow("ranges short of the entries")
        << goodWith("b1 1.1 20 10", "b1 1.1 20 9") << "the B1 ranges end at entry 29, not at the 30 entries";
    QTest::newRow("ranges beyond the entries")
        << goodWith("b1 1.1 20 10", "b1 1.1 20 11") << "the B1 ranges end at entry 31";
    QTest::newRow("a range beyond any dictionary")
        << goodWith("b1 1.1 20 10", "b1 1.1 20 18446744073709551615")
        << "line 9: the entries of B1 1.1 run beyond";
}

void TestDictionaryInfo::badFilesAreRefusedWithTheirLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    DictionaryInfo info;
    info.entries = 12345;
    std::string error;
    QVERIFY(!parseDictionaryInfo(text.toStdString(), info, error));
    QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
    QCOMPARE(info.entries, std::size_t(12345));  // left as it was
}

void TestDictionaryInfo::fitsOnlyItsOwnDictionary()
{
    DictionaryInfo info;
    std::string error;
    QVERIFY(parseDictionaryInfo(kGood, info, error));
    QVERIFY(dictionaryInfoFits(info, 7800, 30, error));
    QVERIFY(!dictionaryInfoFits(info, 7801, 30, error));
    QVERIFY2(QString::fromStdString(error).contains("a Database.txt of 7800 bytes, but this one has 7801"),
             error.c_str());
    QVERIFY(!dictionaryInfoFits(info, 7800, 31, error));
    QVERIFY2(QString::fromStdString(error).contains("it describes 30 entries, but Database.txt holds 31"),
             error.c_str());
}

void TestDictionaryInfo::nearestB1TakesTheHigherHalfWay()
{
    // Values whose midpoints are exact in binary.
    DictionaryInfo info;
    info.entries = 30;
    info.b1 = {{0.75, 0, 10}, {1.0, 10, 10}, {1.25, 20, 10}};
    const struct {
        double b1;
        std::size_t first;
    } cases[] = {{0.5, 0}, {0.75, 0}, {0.87, 0}, {0.875, 10}, {1.1, 10}, {1.125, 20}, {1.25, 20}, {3.0, 20}};
    for (const auto &c : cases)
        QVERIFY2(nearestB1Range(info, c.b1).first == c.first, qPrintable(QString::number(c.b1)));
}

QTEST_GUILESS_MAIN(TestDictionaryInfo)
#include "tst_dictionaryInfo.moc"
