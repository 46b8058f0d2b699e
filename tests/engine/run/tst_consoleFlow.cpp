// SPDX-License-Identifier: MPL-2.0
// The console run with a dictionary search of the caller's: a search that
// reads Database.txt in byte ranges, merges their reports and finds every
// winner itself gives the in-memory run's standard output, standard error,
// status and maps, byte for byte.
#include "run/bloch.h"
#include "run/consoleFlow.h"
#include "run/dictionarySearch.h"
#include "run/streamedSearch.h"
#include "support/consoleCapture.h"
#include "support/flowCases.h"
#include "support/testFiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Reads the dictionary in three byte ranges into a vector of its own and
// matches every whole pixel record with the plain search: what a program
// with a search of its own hands to the console run.
class RangedPlainSearch : public DictionarySearch {
    static constexpr double kNone[kEntrySize] = {};

public:
    DictionaryReading read(const std::string &path, bloch &engine) override
    {
        struct stat info {};
        const std::size_t size = ::stat(path.c_str(), &info) == 0 ? std::size_t(info.st_size) : 0;
        const std::size_t cuts[] = {0, size / 3, 2 * size / 3 + 1, kWholeFile};
        DictionaryReading result;
        for (std::size_t k = 0; k + 1 < 4; ++k) {
            ReaderOptions options;
            options.begin = cuts[k];
            options.end = cuts[k + 1];
            // A file that cannot be opened is read whole, for its own message.
            if (size == 0)
                options = ReaderOptions();
            const InputReading part = readInput(path, numbers_, options);
            if (k == 0)
                result.reading = part;
            else
                mergeRangeReport(result.reading.report, part.report);
            if (size == 0)
                break;
        }
        result.numbers = numbers_.size();
        found_.dictionaryNumbers = numbers_.size();
        const std::size_t entries = numbers_.size() / kEntrySize;
        const std::size_t records = engine.siemensData.size() / kRecordSize;
        for (std::size_t k = 0; k < records; ++k) {
            const PixelMatch m = matchPixelPlain(numbers_.data(), entries,
                                                 engine.siemensData.data() + k * kRecordSize);
            found_.matches.push_back(m);
            // Without a whole entry the run refuses before it looks at them.
            const double *winner = entries > 0 ? numbers_.data() + m.entry * kEntrySize : kNone;
            found_.entries.insert(found_.entries.end(), winner, winner + kEntrySize);
        }
        return result;
    }
    const FoundWinners *winners() const override { return &found_; }

private:
    NumberSequence numbers_;
    FoundWinners found_;
};

struct FlowRun {
    int status = -1;
    QByteArray out, err;
    QList<QByteArray> maps;
};

FlowRun runFlow(const QString &dir, DictionarySearch &search)
{
    for (const QString &name : mapNames())
        writeFile(dir + "/" + name, "7 7 \n");
    FlowRun run;
    {
        bloch engine;
        ConsoleCapture capture;
        run.status = runConsoleFlow(dir, engine, search);
        run.out = QByteArray::fromStdString(capture.out());
        run.err = QByteArray::fromStdString(capture.err());
    }
    // The run time is the one thing that may differ.
    const int at = run.out.indexOf("runtime: ");
    if (at >= 0)
        run.out.truncate(at);
    for (const QString &name : mapNames())
        run.maps << readFile(dir + "/" + name);
    return run;
}

}  // namespace

class TestConsoleFlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void searchOfTheCallersGivesTheConsoleRun_data();
    void searchOfTheCallersGivesTheConsoleRun();
    void streamedRunIsTheInMemoryRun_data();
    void streamedRunIsTheInMemoryRun();
    void cancelStopsTheStreamedSearch();
};

void TestConsoleFlow::searchOfTheCallersGivesTheConsoleRun_data() { addFlowCaseRows(); }

void TestConsoleFlow::searchOfTheCallersGivesTheConsoleRun()
{
    QFETCH(int, index);
    const FlowCase c = flowCases()[std::size_t(index)];
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(writeFlowCase(root.path(), c));
    InMemorySearch inMemory;
    const FlowRun expected = runFlow(root.path(), inMemory);
    RangedPlainSearch ranged;
    const FlowRun got = runFlow(root.path(), ranged);
    QCOMPARE(got.status, expected.status);
    QCOMPARE(got.err, expected.err);
    QCOMPARE(got.out, expected.out);
    QCOMPARE(got.maps, expected.maps);
    // The cases reach the matcher and its refusals alike.
    if (QByteArray(c.name) == "twins and ties far apart")
        QVERIFY(expected.status == 0 && expected.maps[0] != "7 7 \n");
}

void TestConsoleFlow::streamedRunIsTheInMemoryRun_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("blockBytes");
    const std::vector<FlowCase> cases = flowCases();
    for (std::size_t k = 0; k < cases.size(); ++k)
        for (int bytes : {23, 301, 4000, 0})
            QTest::newRow(qPrintable(bytes > 0 ? QString("%1, blocks of %2 bytes").arg(cases[k].name).arg(bytes)
                                               : QString("%1, a budget smaller than a line").arg(cases[k].name)))
                << int(k) << bytes;
}

// Blocks smaller than an entry (none of them holds a whole one), about one
// entry long (records spanning lines cut at every block) and of a dozen
// entries, and blocks of entries made from a budget of one byte (each of
// the reader's blocks matched on its own): the streamed run is the
// in-memory run, byte for byte.
void TestConsoleFlow::streamedRunIsTheInMemoryRun()
{
    QFETCH(int, index);
    QFETCH(int, blockBytes);
    const FlowCase c = flowCases()[std::size_t(index)];
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(writeFlowCase(root.path(), c));
    InMemorySearch inMemory;
    const FlowRun expected = runFlow(root.path(), inMemory);
    StreamedSearch streamed(blockBytes > 0 ? std::size_t(1) << 20 : 1, std::size_t(blockBytes));
    const FlowRun got = runFlow(root.path(), streamed);
    QCOMPARE(got.status, expected.status);
    QCOMPARE(got.err, expected.err);
    QCOMPARE(got.out, expected.out);
    QCOMPARE(got.maps, expected.maps);
    if (blockBytes > 0 && c.dictionary.size() > 20 * blockBytes && !c.pixels.isNull())
        QVERIFY2(streamed.blocks() > 5, qPrintable(QString::number(streamed.blocks())));
}

// The window's Cancel reaches a streamed search through the engine: it reads
// no block after the one it is in, matches none, and its reading says so.
void TestConsoleFlow::cancelStopsTheStreamedSearch()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const FlowCase c = flowCases()[1];
    QVERIFY(writeFlowCase(root.path(), c));
    bloch engine;
    QVERIFY(engine.readDataFile(utf8(root.path() + "/DicomData.txt"), engine.siemensData));
    StreamedSearch streamed(std::size_t(1) << 20, 301);
    const DictionaryReading whole = streamed.read(utf8(root.path() + "/Database.txt"), engine);
    QVERIFY(whole.reading.report.complete);
    QVERIFY(streamed.blocks() > 5);
    engine.requestCancel();
    const DictionaryReading cancelled = streamed.read(utf8(root.path() + "/Database.txt"), engine);
    QCOMPARE(streamed.blocks(), std::size_t(0));
    QVERIFY(!cancelled.reading.report.complete);
    QCOMPARE(cancelled.reading.report.error, std::string("cancelled"));
    QVERIFY(cancelled.reading.report.lines < whole.reading.report.lines);
}

QTEST_GUILESS_MAIN(TestConsoleFlow)
#include "tst_consoleFlow.moc"
