// SPDX-License-Identifier: MPL-2.0
// The block-parallel reader gives the numbers, line counts and cut-line
// warnings of a plain line-by-line reading, whatever the block and chunk sizes
// and the number of threads.
#include "base/interruption.h"
#include "base/workerPool.h"
#include "read/chunkParser.h"
#include "read/lineParser.h"
#include "read/numberFileReader.h"
#include "read/tokenText.h"
#include "support/addressSpace.h"
#include "support/testFiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Reading {
    std::vector<double> numbers;
    std::size_t lines = 0;
    std::size_t cutLines = 0;
    std::vector<std::pair<std::size_t, ScanStatus>> firstCuts;
    std::vector<std::string> shownTokens;  // of the first cuts, as the warnings show them
};

// One line at a time, in order: the reading the fast reader must equal.
Reading readLineByLine(const std::string &text)
{
    Reading r;
    std::size_t from = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (from < text.size()) {
        std::size_t lf = text.find('\n', from);
        if (lf == std::string::npos)
            lf = text.size();
        ++r.lines;
        const LineOutcome o = parseLine(text.data() + from, text.data() + lf, r.numbers);
        if (o.cut) {
            ++r.cutLines;
            if (r.firstCuts.size() < kCutLinesKept) {
                r.firstCuts.emplace_back(r.lines, o.why);
                r.shownTokens.push_back(shownToken(o.badToken, text.data() + lf));
            }
        }
        from = lf + 1;
    }
    return r;
}

const char *const kTokens[] = {"1",     "-2.5",  "+7",   "3.25e-3", ".5",    "5.",  "1e400",
                               "abc",   "1e",    "2E+",  "nan",     "1-2",   "1.5.5", "1,5",
                               "1e-400", "12abc", "0.1", "-0",      "9007199254740993",
                               "0.30000000000000004", "123456789012345678901234567890"};

// Random lines of tokens from the syntax's corner cases, with blanks, tabs,
// empty lines and CR LF line ends mixed in.
std::string mixedText(unsigned seed, std::size_t lines, std::size_t maxTokens)
{
    std::mt19937 random(seed);
    std::string text;
    for (std::size_t l = 0; l < lines; ++l) {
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

std::string longLines()
{
    std::string text;
    for (int l = 0; l < 7; ++l) {
        for (int k = 0; k < 3000; ++k)
            text += std::to_string(l * 3000 + k) + ".125 ";
        if (l == 3)
            text += "oops 5";  // cut near the end of a long line
        text += '\n';
    }
    return text;
}

// Reads path with options into a target that already holds `before` numbers
// and compares everything with the line-by-line reading of text; names the
// first difference, or returns an empty string. With staleRoom the target's
// room past them holds old numbers already, as memory handed out again does:
// the target grows over it without clearing it, so a place the reader
// skipped would show one of them.
QByteArray differenceFromLineByLine(const std::string &path, const std::string &text,
                                    const ReaderOptions &options, std::size_t before = 1,
                                    bool staleRoom = false)
{
    const Reading want = readLineByLine(text);
    NumberSequence got;
    if (staleRoom) {
        got.assign(before + want.numbers.size() + 4096, 1234.5);
        got.resize(0);
    }
    got.resize(before);
    for (std::size_t i = 0; i < before; ++i)
        got[i] = -double(i) - 0.5;
    const NumberFileReport report = readNumberFile(path, got, options);
    const QByteArray where = QString(" (threads %1, block %2, chunk %3)")
                                 .arg(options.threads).arg(options.blockSize).arg(options.chunkSize)
                                 .toUtf8();
    if (!report.opened || !report.complete)
        return "not read to its end" + where;
    for (std::size_t i = 0; i < before; ++i)
        if (got[i] != -double(i) - 0.5)
            return "the numbers held before were changed" + where;
    if (got.size() != before + want.numbers.size() || report.numbers != want.numbers.size())
        return QString("%1 numbers instead of %2").arg(got.size() - before).arg(want.numbers.size())
                   .toUtf8() + where;
    if (!want.numbers.empty()
        && std::memcmp(got.data() + before, want.numbers.data(), want.numbers.size() * sizeof(double)) != 0)
        return "numbers differ" + where;
    if (report.lines != want.lines || report.cutLines != want.cutLines
        || report.firstCuts.size() != want.firstCuts.size())
        return QString("%1 lines, %2 cut, instead of %3 and %4")
                   .arg(report.lines).arg(report.cutLines).arg(want.lines).arg(want.cutLines)
                   .toUtf8() + where;
    for (std::size_t c = 0; c < want.firstCuts.size(); ++c) {
        if (report.firstCuts[c].line != want.firstCuts[c].first
            || report.firstCuts[c].why != want.firstCuts[c].second)
            return QString("cut %1 at line %2 instead of %3").arg(c).arg(report.firstCuts[c].line)
                       .arg(want.firstCuts[c].first).toUtf8() + where;
        if (report.firstCuts[c].token != want.shownTokens[c])
            return QByteArray::fromStdString("cut token \"" + report.firstCuts[c].token + "\" instead of \""
                                             + want.shownTokens[c] + "\"") + where;
    }
    return {};
}

// Small texts whose lines, records and bad tokens fall on every chunk and
// block boundary when they are read with every small chunk and block size.
void addBoundaryRows()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("records spanning chunk cuts")
        << QByteArray("0.25 1 2 3 4 5 6 7 8 9 10 1200 45 0 -20 0.8\n"
                      "0.5 11 12.125 13 14 15 16 17 18 19 20 300 40 1 5 1\n"
                      "1e-3 2 3\n4 5 6 7 8 9 10 11 12 13 14 15 16\n");
    QTest::newRow("cut lines at chunk starts and ends")
        << QByteArray("x 1 2\n3 4 y\n5 z\n6\nw\n7 8 1e999\n9\n");
    QTest::newRow("empty lines and empty chunks") << QByteArray("\n\n\n1\n\n\n\n2\n\n");
    QTest::newRow("a long line over several chunks and blocks, cut in its middle")
        << QByteArray("1 2\n" + QByteArray("3.5 ").repeated(20) + "bad " + QByteArray("4 ").repeated(20)
                      + "\n5 6\n" + QByteArray("7 ").repeated(30) + "\n8");
    QTest::newRow("a number longer than a block")
        << QByteArray("1 12345678901234567890123456789012345678901234567890.5 2\n3\n");
    QTest::newRow("a bad token that a block end would shorten")
        << QByteArray("1 2 3 4 5 abcdefghijklmnopqrstuvwxyz0123456789 9\n10\n");
    QTest::newRow("a last line without a line feed") << QByteArray("1 2\n3 4 5 6 7 8 9 10 11");
    QTest::newRow("a byte order mark, then a long first line")
        << QByteArray("\xEF\xBB\xBF" + QByteArray("1.25 ").repeated(12) + "\n2\n");
    QTest::newRow("CR LF lines, a cut one among them")
        << QByteArray("1 2\r\n\r\n3 4,5\r\n6\r\n" + QByteArray("7 ").repeated(15) + "\r\n");
    QTest::newRow("signs and points that start the next number")
        << QByteArray("1-2-3 1.5.5.5 -.5+.5\n" + QByteArray("9-").repeated(20) + "9\n");
}

// Writes text into a FIFO at path from a thread of its own, as a pipe would.
class FifoWriter {
public:
    FifoWriter(const std::string &path, std::string text)
        : thread_([path, text = std::move(text)] {
              const int fd = ::open(path.c_str(), O_WRONLY);
              if (fd < 0)
                  return;
              std::size_t done = 0;
              while (done < text.size()) {  // in small pieces, so reads come back short
                  const ssize_t n = ::write(fd, text.data() + done, std::min<std::size_t>(7, text.size() - done));
                  if (n <= 0)
                      break;
                  done += std::size_t(n);
              }
              ::close(fd);
          })
    {
    }
    ~FifoWriter() { thread_.join(); }

private:
    std::thread thread_;
};

}  // namespace

class TestParallelReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // First: the C library keeps the stacks of ended threads for new ones,
    // and a limit on the address space cannot take those away.
    void threadsThatCannotStartLeaveTheReadingToTheCaller();
    void sameAsLineByLine_data();
    void sameAsLineByLine();
    void severalMegabytesReadInSlices();
    void longTokensAreCut();
    void everyChunkAndBlockBoundary_data() { addBoundaryRows(); }
    void everyChunkAndBlockBoundary();
    void pipesReadLikeFiles_data() { addBoundaryRows(); }
    void pipesReadLikeFiles();
    void placedAfterNumbersHeldAcrossPages();
    void stopsWhenTheRunIsInterrupted();
    void readsOnAPoolItIsGiven();
};

// On a pool it is given, busy with a job of its own that holds workers for
// a while (a match while the next block is read), the reader gives the same
// numbers, taking the threads that come free.
void TestParallelReader::readsOnAPoolItIsGiven()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("numbers.txt").toStdString();
    const std::string text = mixedText(31, 20000, 24);
    QVERIFY(writeFile(QString::fromStdString(path), QByteArray::fromStdString(text)));
    for (unsigned threads : {1u, 4u}) {
        WorkerPool pool(threads);
        std::atomic<bool> release{false};
        const auto busy = pool.start(2, [&](std::size_t) {
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        });
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            release = true;
        });
        ReaderOptions options{0, std::size_t(64) << 10, 4096};
        options.pool = &pool;
        const QByteArray problem = differenceFromLineByLine(path, text, options, 3);
        releaser.join();
        busy->waitForAll();
        QVERIFY2(problem.isEmpty(), problem.constData());
    }
}

// A run asked to stop (Ctrl-C under the interruption guard) stops reading
// after the round in progress: incomplete, with the numbers read so far.
// In a child process, since the request stays for the rest of the process.
void TestParallelReader::stopsWhenTheRunIsInterrupted()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("numbers.txt").toStdString();
    const std::string text = mixedText(5, 20000, 24);
    QVERIFY(writeFile(QString::fromStdString(path), QByteArray::fromStdString(text)));
    const std::size_t whole = readLineByLine(text).numbers.size();
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const InterruptionGuard guard;
        ::raise(SIGINT);
        NumberSequence got;
        const NumberFileReport report = readNumberFile(path, got, {4, 4096, 512});
        const bool stopped = !report.complete && report.error == "interrupted"
                             && report.numbers == got.size() && got.size() < whole;
        ::_exit(stopped ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

// Under a limit that leaves room for the file's numbers but for no thread's
// stack, the calling thread reads the whole file itself.
void TestParallelReader::threadsThatCannotStartLeaveTheReadingToTheCaller()
{
#ifdef RELAXOGRAM_SANITIZED
    QSKIP("AddressSanitizer reserves far more address space than the limit allows");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("numbers.txt").toStdString();
    const std::string text = mixedText(21, 600, 16);
    QVERIFY(writeFile(QString::fromStdString(path), QByteArray::fromStdString(text)));
    const Reading want = readLineByLine(text);
    NumberSequence got;
    got.reserve(want.numbers.size() + 1);
    rlimit old{};
    QCOMPARE(::getrlimit(RLIMIT_AS, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = addressSpaceInUse() + (std::size_t(768) << 10);  // less than one thread's stack
    QCOMPARE(::setrlimit(RLIMIT_AS, &tight), 0);
    const unsigned started = WorkerPool(8).threads();  // the limit holds back every worker
    const NumberFileReport report = readNumberFile(path, got, {8, 4096, 512});
    QCOMPARE(::setrlimit(RLIMIT_AS, &old), 0);
    QCOMPARE(started, 1u);
    QVERIFY2(report.complete, report.error.c_str());
    QCOMPARE(got.size(), want.numbers.size());
    QVERIFY(std::memcmp(got.data(), want.numbers.data(), got.size() * sizeof(double)) == 0);
    QCOMPARE(report.lines, want.lines);
    QCOMPARE(report.cutLines, want.cutLines);
}

void TestParallelReader::everyChunkAndBlockBoundary()
{
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("numbers.txt").toStdString();
    QVERIFY(writeFile(QString::fromStdString(path), text));
    const std::size_t longest = std::size_t(text.size()) + 2;
    for (unsigned threads : {1u, 4u})
        for (std::size_t block = 16; block <= std::min<std::size_t>(longest, 48); ++block)
            for (std::size_t chunk = 1; chunk <= std::min<std::size_t>(longest, 40); ++chunk) {
                const QByteArray problem =
                    differenceFromLineByLine(path, text.toStdString(), {threads, block, chunk});
                QVERIFY2(problem.isEmpty(), problem.constData());
            }
    const QByteArray problem = differenceFromLineByLine(path, text.toStdString(), {3, 1 << 16, 0});
    QVERIFY2(problem.isEmpty(), problem.constData());
}

// A pipe cannot be read at offsets: the reader keeps the unfinished line of
// one block for the next itself.
void TestParallelReader::pipesReadLikeFiles()
{
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("pipe").toStdString();
    QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    for (unsigned threads : {1u, 3u})
        for (std::size_t block : {std::size_t(16), std::size_t(23), std::size_t(40), std::size_t(0)})
            for (std::size_t chunk : {std::size_t(1), std::size_t(5), std::size_t(0)}) {
                const FifoWriter writer(path, text.toStdString());
                const QByteArray problem =
                    differenceFromLineByLine(path, text.toStdString(), {threads, block, chunk});
                QVERIFY2(problem.isEmpty(), problem.constData());
            }
}

// Megabytes in small blocks and chunks: many rounds, each placing its numbers
// after those of the round before, over page boundaries of the target, which
// already holds numbers that must stay, and room with old numbers in it.
void TestParallelReader::placedAfterNumbersHeldAcrossPages()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("numbers.txt").toStdString();
    const std::string text = mixedText(11, 20000, 24);
    QVERIFY(writeFile(QString::fromStdString(path), QByteArray::fromStdString(text)));
    for (bool staleRoom : {false, true})
        for (std::size_t before : {std::size_t(0), std::size_t(511), std::size_t(512), std::size_t(513)})
            for (const ReaderOptions &options :
                 {ReaderOptions{4, std::size_t(64) << 10, 4096}, ReaderOptions{7, std::size_t(1) << 20, 0},
                  ReaderOptions{2, 100000, 333}}) {
                const QByteArray problem = differenceFromLineByLine(path, text, options, before, staleRoom);
                QVERIFY2(problem.isEmpty(), problem.constData());
            }
}

void TestParallelReader::sameAsLineByLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("mixed tokens, LF and CR LF lines")
        << QByteArray::fromStdString(mixedText(1, 400, 30));
    QTest::newRow("mixed tokens without a final line feed")
        << QByteArray::fromStdString(mixedText(2, 300, 12) + "4 5 6");
    QTest::newRow("a byte order mark before the first line")
        << QByteArray::fromStdString("\xEF\xBB\xBF" "1 2 3\n4 5\n" + mixedText(3, 100, 10));
    QTest::newRow("a byte order mark alone") << QByteArray("\xEF\xBB\xBF");
    QTest::newRow("lines longer than a block") << QByteArray::fromStdString(longLines());
    QTest::newRow("only empty lines and blanks") << QByteArray("\n\n  \r\n\t\n");
    QTest::newRow("an empty file") << QByteArray();
    QTest::newRow("tokens of 4096 characters are numbers, longer ones are cut")
        << QByteArray("1 " + QByteArray(4095, '0') + "1 2\n3 " + QByteArray(4096, '0') + "1 4\n"
                      + QByteArray(4097, '7') + "\n5 " + QByteArray(100000, '9') + " 6\n7\n");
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
        std::ofstream out(path, std::ios::binary);
        out.write(text.constData(), text.size());
    }
    const Reading want = readLineByLine(text.toStdString());

    NumberSequence defaultNumbers;
    const NumberFileReport defaultReport = readNumberFile(path, defaultNumbers);

    for (unsigned threads : {1u, 2u, 5u, 16u})
        for (std::size_t blockSize : {std::size_t(16), std::size_t(1000), std::size_t(65536)})
            for (std::size_t chunkSize : {std::size_t(1), std::size_t(37), std::size_t(0)}) {
                const QByteArray where = QString("threads %1, block %2, chunk %3")
                                             .arg(threads).arg(blockSize).arg(chunkSize)
                                             .toUtf8();
                NumberSequence got = {42.0};  // the reader appends
                const NumberFileReport report =
                    readNumberFile(path, got, ReaderOptions{threads, blockSize, chunkSize});
                QVERIFY2(report.opened && report.complete, where);
                QVERIFY2(got.size() == want.numbers.size() + 1 && got[0] == 42.0, where);
                QVERIFY2(want.numbers.empty()
                             || std::memcmp(got.data() + 1, want.numbers.data(),
                                            want.numbers.size() * sizeof(double)) == 0,
                         where);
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

// A token is a number only up to kLongestToken characters; a longer one cuts
// its line as too long, is shown shortened, and is never held whole: the
// reading fits in 64 MB more address space, where a block that grew to hold
// the 50 MB token would not. (Blocks of 4 kB and less read without the
// limit: their first rounds guess room for far more numbers than the file
// holds.)
void TestParallelReader::longTokensAreCut()
{
#ifdef RELAXOGRAM_SANITIZED
    QSKIP("AddressSanitizer reserves far more address space than the limit allows");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("numbers.txt").toStdString();
    const QByteArray text = "1 " + QByteArray(kLongestToken - 1, '0') + "2 3\n4 "
                            + QByteArray(kLongestToken, '0') + "5 6\n" + QByteArray(50 << 20, '1')
                            + " 7\n8\n";
    QVERIFY(writeFile(QString::fromStdString(path), text));
    for (std::size_t block : {std::size_t(16), std::size_t(4096), std::size_t(5000), std::size_t(65536),
                              std::size_t(0)}) {
        NumberSequence got;
        rlimit old{};
        QCOMPARE(::getrlimit(RLIMIT_AS, &old), 0);
        rlimit tight = old;
        tight.rlim_cur = block != 0 && block <= 4096 ? old.rlim_cur
                                                     : addressSpaceInUse() + (std::size_t(64) << 20);
        QCOMPARE(::setrlimit(RLIMIT_AS, &tight), 0);
        NumberFileReport report;
        bool shortage = false;
        try {
            report = readNumberFile(path, got, {2, block, 0});
        } catch (const std::bad_alloc &) {
            shortage = true;
        }
        QCOMPARE(::setrlimit(RLIMIT_AS, &old), 0);
        QVERIFY2(!shortage, qPrintable(QString("block %1: out of memory").arg(block)));
        QVERIFY2(report.complete, report.error.c_str());
        QCOMPARE(std::vector<double>(got.begin(), got.end()), (std::vector<double>{1, 2, 3, 4, 8}));
        QCOMPARE(report.lines, std::size_t(4));
        QCOMPARE(report.cutLines, std::size_t(2));
        QCOMPARE(report.firstCuts.size(), std::size_t(2));
        QCOMPARE(report.firstCuts[0].line, std::size_t(2));
        QVERIFY(report.firstCuts[0].why == ScanStatus::TooLong);
        QCOMPARE(report.firstCuts[0].token, std::string(kTokenShown, '0') + "...");
        QCOMPARE(report.firstCuts[1].line, std::size_t(3));
        QVERIFY(report.firstCuts[1].why == ScanStatus::TooLong);
        QCOMPARE(report.firstCuts[1].token, std::string(kTokenShown, '1') + "...");
    }
    QCOMPARE(std::string(scanProblem(ScanStatus::TooLong)), std::string("is too long for a number"));
}

// Files of some megabytes are read by several threads at once, each a slice of
// the block; the slices must join without a gap or a repeat.
void TestParallelReader::severalMegabytesReadInSlices()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("large.txt").toStdString();
    const std::string text = mixedText(77, 60000, 20);
    QVERIFY(text.size() > (std::size_t(4) << 20));
    {
        std::ofstream out(path, std::ios::binary);
        out.write(text.data(), std::streamsize(text.size()));
    }
    const Reading want = readLineByLine(text);
    for (const ReaderOptions &options :
         {ReaderOptions{}, ReaderOptions{3, std::size_t(3) << 20, 100000},
          ReaderOptions{8, std::size_t(5) << 20, 0}}) {
        NumberSequence got;
        const NumberFileReport report = readNumberFile(path, got, options);
        QVERIFY(report.complete);
        QCOMPARE(got.size(), want.numbers.size());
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
