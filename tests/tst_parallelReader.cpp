// The block-parallel reader gives the numbers, line counts and cut-line
// warnings of a plain line-by-line reading, whatever the block and chunk sizes
// and the number of threads.
#include "lineParser.h"
#include "numberFileReader.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// What a reading yields apart from the token texts: the numbers of all lines in one row, and for
// the first cut lines their number, counted from 1, with the reason.
struct Reading {
    std::vector<double> numbers;
    std::size_t lines = 0;
    std::size_t cutLines = 0;
    std::vector<std::pair<std::size_t, ScanStatus>> firstCuts;
};

// One line at a time, in order: the reading the fast reader must equal.
Reading readLineByLine(const std::string &text)
{
    Reading r;
    // Only a byte order mark at the very start is skipped. compare() clamps its count to the text,
    // so a text of fewer than three bytes is simply unequal.
    std::size_t from = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // A line feed at the end opens no further line: "1\n" and "1" are both one line, and a byte
    // order mark alone is none.
    while (from < text.size()) {
        std::size_t lf = text.find('\n', from);
        if (lf == std::string::npos)
            lf = text.size();
        ++r.lines;
        const LineOutcome o = parseLine(text.data() + from, text.data() + lf, r.numbers);
        if (o.cut) {
            ++r.cutLines;
            // Every cut line is counted, but only the first kCutLinesKept are recorded.
            if (r.firstCuts.size() < kCutLinesKept)
                r.firstCuts.emplace_back(r.lines, o.why);
        }
        from = lf + 1;
    }
    return r;
}

// mixedText() picks from this table by index, so its bound of 21 must not exceed the number of
// entries. 9007199254740993 is 2^53 + 1, which lies halfway between two doubles and so tests the
// rounding.
const char *const kTokens[] = {"1",     "-2.5",  "+7",   "3.25e-3", ".5",    "5.",  "1e400",
                               "abc",   "1e",    "2E+",  "nan",     "1-2",   "1.5.5", "1,5",
                               "1e-400", "12abc", "0.1", "-0",      "9007199254740993",
                               "0.30000000000000004", "123456789012345678901234567890"};

// Random lines of tokens from the syntax's corner cases, with blanks, tabs,
// empty lines and CR LF line ends mixed in.
std::string mixedText(unsigned seed, std::size_t lines, std::size_t maxTokens)
{
    // The standard fixes the sequence of mt19937 for a given seed, and the remainders below use no
    // library distribution, so a failing text comes back on the next run.
    std::mt19937 random(seed);
    std::string text;
    for (std::size_t l = 0; l < lines; ++l) {
        // Zero tokens are possible, which gives the empty lines.
        const std::size_t n = random() % (maxTokens + 1);
        for (std::size_t t = 0; t < n; ++t) {
            // Bad tokens are rare, so most lines are long.
            const std::size_t pick = random() % 40;
            text += pick < 21 ? kTokens[pick] : std::to_string(double(random()) / 977.0);
            text += (random() % 5 == 0) ? "\t" : " ";
        }
        text += (random() % 3 == 0) ? "\r\n" : "\n";
    }
    return text;
}

// Seven lines of 3000 numbers, each line some tens of thousands of bytes, so that with blocks of
// 16 or 1000 bytes a single line runs through many blocks.
std::string longLines()
{
    std::string text;
    for (int l = 0; l < 7; ++l) {
        for (int k = 0; k < 3000; ++k)
            text += std::to_string(l * 3000 + k) + ".125 ";
        // All 3000 numbers before the bad token must survive, and the 5 behind it must not turn
        // up.
        if (l == 3)
            text += "oops 5";  // cut near the end of a long line
        text += '\n';
    }
    return text;
}

}  // namespace

class TestParallelReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sameAsLineByLine_data();
    void sameAsLineByLine();
    void severalMegabytesReadInSlices();
};

void TestParallelReader::sameAsLineByLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("mixed tokens, LF and CR LF lines")
        << QByteArray::fromStdString(mixedText(1, 400, 30));
    QTest::newRow("mixed tokens without a final line feed")
        << QByteArray::fromStdString(mixedText(2, 300, 12) + "4 5 6");
    // The literal is split because a hexadecimal escape takes in every hexadecimal digit that
    // follows: joined, the 1 would become part of the last escape.
    QTest::newRow("a byte order mark before the first line")
        << QByteArray::fromStdString("\xEF\xBB\xBF" "1 2 3\n4 5\n" + mixedText(3, 100, 10));
    QTest::newRow("a byte order mark alone") << QByteArray("\xEF\xBB\xBF");
    QTest::newRow("lines longer than a block") << QByteArray::fromStdString(longLines());
    QTest::newRow("only empty lines and blanks") << QByteArray("\n\n  \r\n\t\n");
    QTest::newRow("an empty file") << QByteArray();
    QTest::newRow("many cut lines: the first five in file order")
        << QByteArray::fromStdString(std::string(200, '\n') + "1 x\n2 y\n" + std::string(50, '\n')
                                     + "3 1e999\n4 z\n5 w\n6 v\n7 u\n");
}

void TestParallelReader::sameAsLineByLine()
{
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("numbers.txt").toStdString();
    {
        // Binary mode keeps the line ends as they are, and the inner scope closes the file so that
        // all bytes are written before it is read.
        std::ofstream out(path, std::ios::binary);
        out.write(text.constData(), text.size());
    }
    const Reading want = readLineByLine(text.toStdString());

    std::vector<double> defaultNumbers;
    // The line-by-line reading records no token texts, so those of this run with default options
    // serve as the measure for every other setting.
    const NumberFileReport defaultReport = readNumberFile(path, defaultNumbers);

    // A block of 16 bytes is shorter than the 30-digit token, so tokens as well as lines are split
    // between blocks.
    for (unsigned threads : {1u, 2u, 5u, 16u})
        for (std::size_t blockSize : {std::size_t(16), std::size_t(1000), std::size_t(65536)})
            for (std::size_t chunkSize : {std::size_t(1), std::size_t(37), std::size_t(0)}) {
                const QByteArray where = QString("threads %1, block %2, chunk %3")
                                             .arg(threads).arg(blockSize).arg(chunkSize)
                                             .toUtf8();
                std::vector<double> got = {42.0};  // the reader appends
                const NumberFileReport report =
                    readNumberFile(path, got, ReaderOptions{threads, blockSize, chunkSize});
                QVERIFY2(report.opened && report.complete, where);
                QVERIFY2(got.size() == want.numbers.size() + 1 && got[0] == 42.0, where);
                // An empty vector may have a null data(), which memcmp must not be given.
                // Comparing bytes also tells -0 from 0.
                QVERIFY2(want.numbers.empty()
                             || std::memcmp(got.data() + 1, want.numbers.data(),
                                            want.numbers.size() * sizeof(double)) == 0,
                         where);
                // Counts what this call added, without the 42 that was there before.
                QCOMPARE(report.numbers, want.numbers.size());
                QCOMPARE(report.lines, want.lines);
                QCOMPARE(report.cutLines, want.cutLines);
                QCOMPARE(report.firstCuts.size(), want.firstCuts.size());
                for (std::size_t c = 0; c < want.firstCuts.size(); ++c) {
                    QCOMPARE(report.firstCuts[c].line, want.firstCuts[c].first);
                    QVERIFY2(report.firstCuts[c].why == want.firstCuts[c].second, where);
                    QCOMPARE(report.firstCuts[c].token, defaultReport.firstCuts[c].token);
                }
            }
}

// Files of some megabytes are read by several threads at once, each a slice of
// the block; the slices must join without a gap or a repeat.
void TestParallelReader::severalMegabytesReadInSlices()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("large.txt").toStdString();
    const std::string text = mixedText(77, 60000, 20);
    // Makes sure the file does not fit into the 3 MiB block of the second setting below, so that
    // blocks have to be joined as well.
    QVERIFY(text.size() > (std::size_t(4) << 20));
    {
        std::ofstream out(path, std::ios::binary);
        out.write(text.data(), std::streamsize(text.size()));
    }
    const Reading want = readLineByLine(text);
    for (const ReaderOptions &options :
         {ReaderOptions{}, ReaderOptions{3, std::size_t(3) << 20, 100000},
          ReaderOptions{8, std::size_t(5) << 20, 0}}) {
        std::vector<double> got;
        const NumberFileReport report = readNumberFile(path, got, options);
        QVERIFY(report.complete);
        QCOMPARE(got.size(), want.numbers.size());
        // The sizes were found equal just above, so got.size() is a valid length for both sides.
        QVERIFY(std::memcmp(got.data(), want.numbers.data(), got.size() * sizeof(double)) == 0);
        QCOMPARE(report.lines, want.lines);
        QCOMPARE(report.cutLines, want.cutLines);
        QCOMPARE(report.firstCuts.size(), want.firstCuts.size());
        for (std::size_t c = 0; c < want.firstCuts.size(); ++c)
            QCOMPARE(report.firstCuts[c].line, want.firstCuts[c].first);
    }
}

QTEST_GUILESS_MAIN(TestParallelReader)
#include "tst_parallelReader.moc"
