// A file read in byte ranges cut at random points gives, range after range,
// the numbers of the whole file's reading, and the merged reports its report:
// lines, cut lines with their numbers and tokens, and errors.
#include "numberFileReader.h"
#include "testFiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Lines of numbers with bad tokens, CR LF and LF ends, blank and empty lines.
std::string mixedLines(unsigned seed, std::size_t lines)
{
    static const char *const tokens[] = {"1", "-2.5", "3.25e-3", ".5", "1e400", "abc", "2E+",
                                         "0.30000000000000004", "-0", "nan"};
    std::mt19937 random(seed);
    std::string text;
    for (std::size_t l = 0; l < lines; ++l) {
        const std::size_t n = random() % 12;
        for (std::size_t t = 0; t < n; ++t) {
            const std::size_t pick = random() % 30;
            text += pick < 10 ? tokens[pick] : std::to_string(double(random()) / 977.0);
            text += random() % 4 == 0 ? "\t" : " ";
        }
        text += random() % 3 == 0 ? "\r\n" : "\n";
    }
    return text;
}

std::string longLine(std::size_t numbers)
{
    std::string text = "5 6\n";
    for (std::size_t k = 0; k < numbers; ++k)
        text += std::to_string(k) + (k == numbers / 2 ? " bad " : " ");
    return text + "\n7 8\n";
}

bool sameNumbers(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size()
           && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

QString describe(const NumberFileReport &r)
{
    QString s = QString("opened %1, complete %2, error '%3', %4 numbers, %5 lines, %6 cut:")
                    .arg(r.opened)
                    .arg(r.complete)
                    .arg(QString::fromStdString(r.error))
                    .arg(r.numbers)
                    .arg(r.lines)
                    .arg(r.cutLines);
    for (const CutLine &c : r.firstCuts)
        s += QString(" %1 %2 '%3'").arg(c.line).arg(int(c.why)).arg(QString::fromStdString(c.token));
    return s;
}

}  // namespace

class TestReaderRanges : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rangesAddUpToTheWholeFile_data();
    void rangesAddUpToTheWholeFile();
    void lineNumbersCountFromTheRange();
    void aRangeNeedsARegularFile();
};

void TestReaderRanges::rangesAddUpToTheWholeFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("mixed lines, bad tokens, CR LF")
        << QByteArray::fromStdString(mixedLines(1, 400));
    QTest::newRow("a byte order mark, no final line feed")
        << QByteArray::fromStdString("\xEF\xBB\xBF" + mixedLines(2, 60) + "1 2 3");
    QTest::newRow("a byte order mark before a bad token")
        << QByteArray("\xEF\xBB\xBFx 1\n2 3\n");
    QTest::newRow("a long line across many cuts") << QByteArray::fromStdString(longLine(3000));
    QTest::newRow("only line feeds") << QByteArray("\n\n\n\n");
    QTest::newRow("one line, no line feed") << QByteArray("1 2 3");
    QTest::newRow("empty") << QByteArray();
}

void TestReaderRanges::rangesAddUpToTheWholeFile()
{
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + "/numbers.txt";
    QVERIFY(writeFile(path, text));
    std::vector<double> whole;
    ReaderOptions small;
    small.blockSize = 64;
    small.chunkSize = 16;
    small.threads = 3;
    const NumberFileReport wholeReport = readNumberFile(utf8(path), whole, small);
    QVERIFY(wholeReport.complete);

    std::mt19937 random(unsigned(text.size()));
    for (int trial = 0; trial < 40; ++trial) {
        // Cut points anywhere, repeated (empty ranges) and past the end.
        std::vector<std::size_t> cuts;
        const std::size_t n = 1 + random() % 12;
        for (std::size_t k = 0; k < n; ++k)
            cuts.push_back(random() % (std::size_t(text.size()) + 8));
        if (trial % 4 == 0)
            cuts.push_back(cuts.front());
        std::sort(cuts.begin(), cuts.end());
        cuts.push_back(kWholeFile);
        std::vector<double> numbers;
        NumberFileReport merged;
        std::size_t begin = 0;
        for (std::size_t k = 0; k < cuts.size(); ++k) {
            ReaderOptions options = small;
            options.begin = begin;
            options.end = cuts[k];
            options.blockSize = trial % 2 ? 0 : 16 + random() % 64;
            const NumberFileReport part = readNumberFile(utf8(path), numbers, options);
            QVERIFY2(part.complete, qPrintable(describe(part)));
            if (k == 0)
                merged = part;
            else
                mergeRangeReport(merged, part);
            begin = cuts[k];
        }
        QVERIFY(sameNumbers(numbers, whole));
        QCOMPARE(describe(merged), describe(wholeReport));
    }
}

// A range that begins inside a line starts at the next line, and its report
// counts lines from there; the line that runs past the range's end is read whole.
void TestReaderRanges::lineNumbersCountFromTheRange()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + "/numbers.txt";
    QVERIFY(writeFile(path, "1 2\n3 x 4\n5 6 7\n8\n"));
    std::vector<double> numbers;
    ReaderOptions options;
    options.begin = 1;  // inside "1 2": the range starts at "3 x 4"
    options.end = 11;   // inside "5 6 7", which is read to its end
    const NumberFileReport report = readNumberFile(utf8(path), numbers, options);
    QVERIFY(report.complete);
    QCOMPARE(numbers, (std::vector<double>{3, 5, 6, 7}));
    QCOMPARE(report.lines, std::size_t(2));
    QCOMPARE(report.firstCuts.size(), std::size_t(1));
    QCOMPARE(report.firstCuts[0].line, std::size_t(1));
    QCOMPARE(report.firstCuts[0].token, std::string("x"));

    // Ends at line starts: the line at `begin` is the range's, the one at `end` is not.
    numbers.clear();
    options.begin = 4;
    options.end = 10;
    QVERIFY(readNumberFile(utf8(path), numbers, options).complete);
    QCOMPARE(numbers, (std::vector<double>{3}));
}

void TestReaderRanges::aRangeNeedsARegularFile()
{
    int fds[2];
    QVERIFY(::pipe(fds) == 0);
    QVERIFY(::write(fds[1], "1 2\n", 4) == 4);
    ::close(fds[1]);
    std::vector<double> numbers;
    ReaderOptions options;
    options.begin = 2;
    const NumberFileReport report =
        readNumberFile("/proc/self/fd/" + std::to_string(fds[0]), numbers, options);
    ::close(fds[0]);
    QVERIFY(report.opened);
    QVERIFY(!report.complete);
    QVERIFY(numbers.empty());
    QCOMPARE(report.error, std::string("a byte range can only be read from a regular file"));
}

QTEST_APPLESS_MAIN(TestReaderRanges)
#include "tst_readerRanges.moc"
