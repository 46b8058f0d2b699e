// SPDX-License-Identifier: MPL-2.0
// A file read in byte ranges cut at random points gives, range after range,
// the numbers of the whole file's reading, and the merged reports its report:
// lines, cut lines with their numbers and tokens, and errors. So does a
// reading that hands its numbers over run by run, each run with the report
// of the lines it ends with.
#include "read/numberFileReader.h"
#include "support/testFiles.h"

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

bool sameNumbers(const NumberSequence &a, const NumberSequence &b)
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
    void handedOverRunsAddUpToTheWholeFile_data();
    void handedOverRunsAddUpToTheWholeFile();
    void aConsumerStopsTheReading();
    void aStopRequestEndsTheReading();
    void lineNumbersCountFromTheRange();
    void aRangeNeedsARegularFile();
    void mergingStopsAtAnIncompleteRange();
};

static void addTexts()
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

void TestReaderRanges::rangesAddUpToTheWholeFile_data()
{
    addTexts();
}

void TestReaderRanges::rangesAddUpToTheWholeFile()
{
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + "/numbers.txt";
    QVERIFY(writeFile(path, text));
    NumberSequence whole;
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
        NumberSequence numbers;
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

void TestReaderRanges::handedOverRunsAddUpToTheWholeFile_data()
{
    addTexts();
    QTest::newRow("a bad token at every block's end")
        << QByteArray("1 2 x\n3 4 y\n5 6 z\n7 8 w\n9 10 v\n11 12 u\n13\n");
}

// Runs of every size, from a number at a time to more than the file holds,
// over blocks of every size: the runs, each after what the consumer left of
// the one before (part of a record), are the whole file's numbers, and each
// run's report is that of the lines it ends with. No run holds much more
// than it was asked to.
void TestReaderRanges::handedOverRunsAddUpToTheWholeFile()
{
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + "/numbers.txt";
    QVERIFY(writeFile(path, text));
    ReaderOptions small;
    small.threads = 3;
    small.blockSize = 64;
    small.chunkSize = 16;
    NumberSequence whole;
    const NumberFileReport wholeReport = readNumberFile(utf8(path), whole, small);
    QVERIFY(wholeReport.complete);
    // Where each line starts, for the report of the first lines.
    std::vector<std::size_t> lineStarts{0};
    std::size_t longestLine = 0;  // with its line feed
    for (int k = 0; k < text.size(); ++k)
        if (text[k] == '\n') {
            longestLine = std::max(longestLine, std::size_t(k) + 1 - lineStarts.back());
            lineStarts.push_back(std::size_t(k) + 1);
        }
    longestLine = std::max(longestLine, std::size_t(text.size()) - lineStarts.back());
    const auto firstLines = [&](std::size_t lines, NumberSequence &numbers) {
        ReaderOptions options = small;
        options.end = lines < lineStarts.size() ? lineStarts[lines] : kWholeFile;
        return options.end == 0 ? NumberFileReport() : readNumberFile(utf8(path), numbers, options);
    };

    for (std::size_t blockSize : {16, 23, 64, 1000})
        for (std::size_t handOverAt : {1, 5, 64, 100000}) {
            ReaderOptions options = small;
            options.blockSize = blockSize;
            options.handOverAt = handOverAt;
            NumberSequence taken;  // the numbers of the runs, but what is left of each
            std::size_t left = 0, runs = 0;
            options.handOver = [&](NumberSequence &numbers, const NumberFileReport &soFar) {
                ++runs;
                const QString where =
                    QString("run %1, blocks of %2, hand-overs at %3").arg(runs).arg(blockSize).arg(handOverAt);
                [&] { QVERIFY2(numbers.size() - left <= handOverAt + blockSize, qPrintable(where)); }();
                // The consumer takes all but a third of a record.
                const std::size_t keep = numbers.size() % 3;
                taken.insert(taken.end(), numbers.begin(), numbers.end() - std::ptrdiff_t(keep));
                NumberSequence rest(numbers.end() - std::ptrdiff_t(keep), numbers.end());
                numbers.swap(rest);
                left = keep;
                [&] { QCOMPARE(soFar.numbers, taken.size() + keep); }();
                NumberSequence expected;
                NumberFileReport lines = firstLines(soFar.lines, expected);
                if (longestLine <= blockSize) {  // every block ends at a line's end
                    lines.complete = soFar.complete;
                    lines.error = soFar.error;
                    [&] { QCOMPARE(describe(soFar), describe(lines)); }();
                } else if (soFar.lines > 0) {  // or inside the line begun last
                    NumberSequence before;
                    const NumberFileReport earlier = firstLines(soFar.lines - 1, before);
                    [&] {
                        QVERIFY2(before.size() <= soFar.numbers && soFar.numbers <= expected.size()
                                     && earlier.cutLines <= soFar.cutLines && soFar.cutLines <= lines.cutLines,
                                 qPrintable(where));
                    }();
                }
                return true;
            };
            NumberSequence target;
            const NumberFileReport report = readNumberFile(utf8(path), target, options);
            if (QTest::currentTestFailed())
                return;
            taken.insert(taken.end(), target.begin(), target.end());
            QVERIFY(sameNumbers(taken, whole));
            QCOMPARE(describe(report), describe(wholeReport));
            if (handOverAt < 64 && whole.size() > 2 * blockSize)
                QVERIFY(runs > 1);
        }
}

// A consumer that says stop ends the reading there: what was handed over is
// all it read, and its report says so.
void TestReaderRanges::aConsumerStopsTheReading()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + "/numbers.txt";
    QVERIFY(writeFile(path, QByteArray::fromStdString(mixedLines(3, 2000))));
    ReaderOptions options;
    options.blockSize = 256;
    options.handOverAt = 10;
    NumberFileReport atStop;
    std::size_t runs = 0;
    options.handOver = [&](NumberSequence &numbers, const NumberFileReport &soFar) {
        numbers.clear();
        atStop = soFar;
        return ++runs < 3;
    };
    NumberSequence target;
    const NumberFileReport report = readNumberFile(utf8(path), target, options);
    QCOMPARE(runs, std::size_t(3));
    QVERIFY(!report.complete);
    QCOMPARE(report.error, std::string("stopped"));
    QVERIFY(target.empty());
    QCOMPARE(report.numbers, atStop.numbers);
    QCOMPARE(report.lines, atStop.lines);
    QVERIFY(report.lines > 0 && report.lines < 2000);
}

// A stop asked for between blocks (a window's Cancel) ends the reading at
// the next block, incomplete, with the numbers read so far.
void TestReaderRanges::aStopRequestEndsTheReading()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + "/numbers.txt";
    QVERIFY(writeFile(path, QByteArray::fromStdString(mixedLines(4, 2000))));
    ReaderOptions options;
    options.blockSize = 256;
    std::size_t asked = 0;
    options.stopRequested = [&] { return ++asked == 3; };
    NumberSequence target;
    const NumberFileReport report = readNumberFile(utf8(path), target, options);
    QCOMPARE(asked, std::size_t(3));
    QVERIFY(!report.complete);
    QCOMPARE(report.error, std::string("cancelled"));
    QCOMPARE(report.numbers, target.size());
    QVERIFY(report.lines > 0 && report.lines < 2000);

    // Never asked to stop: the whole file, as without the question.
    options.stopRequested = [] { return false; };
    NumberSequence whole, plain;
    QVERIFY(readNumberFile(utf8(path), whole, options).complete);
    QVERIFY(readNumberFile(utf8(path), plain).complete);
    QCOMPARE(whole, plain);
}

// A range that begins inside a line starts at the next line, and its report
// counts lines from there; the line that runs past the range's end is read whole.
void TestReaderRanges::lineNumbersCountFromTheRange()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.path() + "/numbers.txt";
    QVERIFY(writeFile(path, "1 2\n3 x 4\n5 6 7\n8\n"));
    NumberSequence numbers;
    ReaderOptions options;
    options.begin = 1;  // inside "1 2": the range starts at "3 x 4"
    options.end = 11;   // inside "5 6 7", which is read to its end
    const NumberFileReport report = readNumberFile(utf8(path), numbers, options);
    QVERIFY(report.complete);
    QCOMPARE(numbers, (NumberSequence{3, 5, 6, 7}));
    QCOMPARE(report.lines, std::size_t(2));
    QCOMPARE(report.firstCuts.size(), std::size_t(1));
    QCOMPARE(report.firstCuts[0].line, std::size_t(1));
    QCOMPARE(report.firstCuts[0].token, std::string("x"));

    // Ends at line starts: the line at `begin` is the range's, the one at `end` is not.
    numbers.clear();
    options.begin = 4;
    options.end = 10;
    QVERIFY(readNumberFile(utf8(path), numbers, options).complete);
    QCOMPARE(numbers, (NumberSequence{3}));
}

void TestReaderRanges::aRangeNeedsARegularFile()
{
    int fds[2];
    QVERIFY(::pipe(fds) == 0);
    QVERIFY(::write(fds[1], "1 2\n", 4) == 4);
    ::close(fds[1]);
    NumberSequence numbers;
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

// A range that could not be read to its end ends the whole: its reason is
// the whole file's, and the ranges after it are not taken in, as a reading
// of the whole file would have stopped there. (Ranks of an MPI run read
// consecutive ranges; a failing middle rank must be the one named.)
void TestReaderRanges::mergingStopsAtAnIncompleteRange()
{
    NumberFileReport first, middle, last;
    first.opened = first.complete = true;
    first.numbers = 16;
    first.lines = 2;
    middle.opened = true;
    middle.error = "rank 1: not enough memory to read its part";
    middle.numbers = 5;
    middle.lines = 1;
    last.opened = last.complete = true;
    last.numbers = 32;
    last.lines = 4;
    last.cutLines = 1;
    last.firstCuts = {{2, ScanStatus::NotANumber, "x"}};

    NumberFileReport whole = first;
    mergeRangeReport(whole, middle);
    mergeRangeReport(whole, last);
    QVERIFY(!whole.complete);
    QCOMPARE(whole.error, middle.error);
    QCOMPARE(whole.numbers, std::size_t(21));
    QCOMPARE(whole.lines, std::size_t(3));
    QCOMPARE(whole.cutLines, std::size_t(0));
    QVERIFY(whole.firstCuts.empty());
}

QTEST_GUILESS_MAIN(TestReaderRanges)
#include "tst_readerRanges.moc"
