// SPDX-License-Identifier: MPL-2.0
// Parameter ranges and the dictionary file written from them.

#include "read/numberFileReader.h"
#include "simulate/acquisition.h"
#include "simulate/bssfp.h"
#include "simulate/dictionary.h"
#include "simulate/pairSignals.h"
#include "simulate/parameterGrid.h"
#include "simulate/sequenceFile.h"
#include "support/addressSpace.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A text that parseRange refuses gives an empty vector, not an error, so a mistyped range in a
// test surfaces as an axis without values or as a failed comparison.
std::vector<double> valuesOf(const std::string &text)
{
    ParameterRange range;
    std::string error;
    if (!parseRange(text, range, error))
        return {};
    return rangeValues(range);
}

// Many relaxation pairs, two rozptyl and three off-resonance values: enough
// work for several threads.
DictionaryGrid severalPairsGrid()
{
    DictionaryGrid grid;
    // Factor steps from 100 by 1.5 give eight T1 values, the last near 1709, as the next would
    // pass 2000. T2 gets twelve, the last near 865. With T2 kept below T1, that leaves 75 pairs.
    grid[T1Map] = valuesOf("100:2000:x1.5");
    grid[T2Map] = valuesOf("10:1000:x1.5");
    // Two rozptyl, three off-resonance and one M0 value make 6 entries for each pair kept, 450 in
    // the whole grid.
    grid[RozptylMap] = {0, 3};
    grid[OffresonanceMap] = {-5, 0, 5};
    grid[M0Map] = {1};
    return grid;
}

// A file that cannot be opened reads as empty bytes, so two missing files would compare equal.
// Tests that compare two dictionaries therefore check first that one of them is not empty.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

}  // namespace

// Checks the path from range text to grid, from grid to simulated curves, and from there to the
// text file and its description. Dictionaries are written into a temporary directory of each test,
// then read back as numbers and compared with curves simulated directly, or compared byte for byte
// with a second dictionary written another way. Qt Test runs the slots in the order they are
// declared, which the first one depends on.
class TestDictionary : public QObject {
    Q_OBJECT

private slots:
    // First: the C library keeps the stacks of ended threads for new ones,
    // and a limit on the address space cannot take those away.
    void threadsThatCannotStartLeaveTheDictionaryAsItIs();
    // Qt Test calls a slot ending in _data to fill a table, then runs the slot of the same name
    // once for each row. The two names must stay in step.
    void rangesGiveTheirValues_data();
    void rangesGiveTheirValues();
    void badRangesAreRefused_data();
    void badRangesAreRefused();
    void onlyPairsWithT2BelowT1AreKept();
    void dictionaryLinesReadBackToTheSimulatedCurves();
    void dictionaryDoesNotDependOnTheThreadCount();
    void unwritableDictionaryIsReported();
    void aLinkedDictionaryIsReplacedNotWrittenThrough();
    void phaseCycleShorthandKeepsItsCurvesBitForBit_data();
    void phaseCycleShorthandKeepsItsCurvesBitForBit();
    void dictionaryOfAMixedAcquisitionHoldsItsCurves();
    void b1IsTheOutermostLoopWithItsRanges();
    void descriptionFollowsTheDictionary();
};

void TestDictionary::rangesGiveTheirValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::vector<double>>("expected");
    QTest::newRow("a single value") << "1000" << std::vector<double>{1000};
    // Plain binary arithmetic gives 0.30000000000000004 for three steps of 0.1. The vectors are
    // compared with ==, so such a tail would fail this row.
    QTest::newRow("decimal steps stay short decimals") << "0:0.5:0.1" << std::vector<double>{0, 0.1, 0.2, 0.3, 0.4, 0.5};
    QTest::newRow("negative start") << "-28:28:28" << std::vector<double>{-28, 0, 28};
    // After 0, 4 and 8 the next step is 12, past the end. The end is a limit and is not added as a
    // value of its own.
    QTest::newRow("the end is left out when the steps miss it") << "0:10:4" << std::vector<double>{0, 4, 8};
    QTest::newRow("a factor multiplies") << "10:1000:x10" << std::vector<double>{10, 100, 1000};
    // 20 x 1.2 = 24 and 24 x 1.2 = 28.8; the next product, 34.56, is past 30.
    QTest::newRow("a factor with a rounded product") << "20:30:x1.2" << std::vector<double>{20, 24, 28.8};
}

void TestDictionary::rangesGiveTheirValues()
{
    QFETCH(QString, text);
    QFETCH(std::vector<double>, expected);
    QCOMPARE(valuesOf(text.toStdString()), expected);
}

void TestDictionary::badRangesAreRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("a word") << "many";
    QTest::newRow("two parts") << "1:2";
    QTest::newRow("end below start") << "10:5:1";
    // With a step of zero the values would never move on towards the end; a factor of one has the
    // same effect.
    QTest::newRow("zero step") << "0:10:0";
    QTest::newRow("factor of one") << "1:10:x1";
    // Zero times any factor stays zero, so a multiplied range must start above it.
    QTest::newRow("factor from zero") << "0:10:x2";
    // This text is well formed: it is refused for its length, 1,000,001 values with both ends
    // counted.
    QTest::newRow("a million values") << "0:1:0.000001";
    // The last number must use up its whole part of the text; a unit after it is an error, not
    // ignored.
    QTest::newRow("trailing text") << "0:10:1ms";
}

// A refusal has two halves: the false result and a message for the user. Either one missing fails
// the row.
void TestDictionary::badRangesAreRefused()
{
    QFETCH(QString, text);
    ParameterRange range;
    std::string error;
    QVERIFY(!parseRange(text.toStdString(), range, error));
    QVERIFY(!error.empty());
}

void TestDictionary::onlyPairsWithT2BelowT1AreKept()
{
    DictionaryGrid grid;
    grid[T1Map] = {50, 100};
    grid[T2Map] = {20, 50, 80};
    const auto pairs = relaxationPairs(grid);
    // T1 is the outer loop and T2 the inner one. The pair 50/50 is absent because T2 must be
    // strictly below T1. Entry numbers in the file follow from this order.
    const std::vector<std::pair<double, double>> expected = {{50, 20}, {100, 20}, {100, 50}, {100, 80}};
    QCOMPARE(pairs, expected);
}

// Fixes the layout of an entry, 16 numbers: the eleven samples at 0 to 10, then T1, T2, rozptyl,
// off-resonance and M0 at 11 to 15. It also fixes the loop order, with M0 running fastest and the
// pair slowest.
void TestDictionary::dictionaryLinesReadBackToTheSimulatedCurves()
{
    QTemporaryDir dir;
    DictionaryGrid grid;
    grid[T1Map] = {300, 900};
    grid[T2Map] = {40, 400};
    grid[RozptylMap] = {0, 5};
    grid[OffresonanceMap] = {-10, 10};
    grid[M0Map] = {0.9, 1.1};
    const Sequence seq{5.0, 20.0};
    const std::string path = dir.filePath("Database.txt").toStdString();
    std::string error;
    QVERIFY(writeDictionary(path, seq, grid, 2, nullptr, error));

    NumberSequence numbers;
    QVERIFY(readNumberFile(path, numbers).complete);
    // Two T1 and two T2 values make four pairs, but 300/400 is dropped for its T2 above T1. Three
    // pairs with 2 x 2 x 2 combinations give 24 entries.
    const std::size_t entries = 3 * 2 * 2 * 2;  // (300,40) (900,40) (900,400)
    QCOMPARE(numbers.size(), entries * 16);
    // Entry 5: T1 300 / T2 40 is pair 0; rozptyl 5, off-resonance -10, M0 1.1.
    const double *e = &numbers[5 * 16];
    // Each pair has 8 entries, so entry 5 lies in pair 0. Within it 5 = 1 x 4 + 0 x 2 + 1: second
    // rozptyl, first off-resonance, second M0.
    QCOMPARE(e[11], 300.0);
    QCOMPARE(e[12], 40.0);
    QCOMPARE(e[13], 5.0);
    QCOMPARE(e[14], -10.0);
    QCOMPARE(e[15], 1.1);
    const Curve curve = bssfpCurve(seq, Tissue{300, 40, 5, -10, 1.1});
    for (std::size_t i = 0; i < kPhaseCycles; ++i)
        QCOMPARE(e[i], curve[i]);  // exact: written with round-trip precision
    // The last entry is the last pair's last combination.
    const double *last = &numbers[(entries - 1) * 16];
    QCOMPARE(std::vector<double>(last + 11, last + 16), (std::vector<double>{900, 400, 5, 10, 1.1}));
}

void TestDictionary::dictionaryDoesNotDependOnTheThreadCount()
{
    QTemporaryDir dir;
    const DictionaryGrid grid = severalPairsGrid();
    const Sequence seq;
    std::string error;
    std::size_t calls = 0, lastDone = 0;
    QVERIFY(writeDictionary(dir.filePath("one.txt").toStdString(), seq, grid, 1, nullptr, error));
    // Seven threads may finish pairs in any order, yet the file must have the same bytes as the
    // one from a single thread, so lines have to be written in grid order.
    QVERIFY(writeDictionary(dir.filePath("many.txt").toStdString(), seq, grid, 7,
                            [&](std::size_t done, std::size_t) {
                                ++calls;
                                // Progress must count up by exactly one from call to call, with no
                                // number skipped, repeated or out of order, whichever thread
                                // finished the pair.
                                QCOMPARE(done, lastDone + 1);
                                lastDone = done;
                            },
                            error));
    // Progress is counted in relaxation pairs, not in entries: 75 calls for this grid, not 450.
    QCOMPARE(calls, relaxationPairs(grid).size());
    const QByteArray one = fileBytes(dir.filePath("one.txt"));
    QVERIFY(!one.isEmpty());
    QCOMPARE(fileBytes(dir.filePath("many.txt")), one);
}

// Under a limit that leaves no room for a thread's stack the calling thread
// simulates every pair itself, into the same file.
void TestDictionary::threadsThatCannotStartLeaveTheDictionaryAsItIs()
{
#ifdef RELAXOGRAM_SANITIZED
    QSKIP("AddressSanitizer reserves far more address space than the limit allows");
#endif
    QTemporaryDir dir;
    const DictionaryGrid grid = severalPairsGrid();
    const Sequence seq;
    const std::string limited = dir.filePath("limited.txt").toStdString();
    std::string error;
    rlimit old{};
    QCOMPARE(::getrlimit(RLIMIT_AS, &old), 0);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without special rights.
    rlimit tight = old;
    // The shift makes 768 KiB. The limit is set relative to the address space already in use,
    // which leaves the calling thread a little room to work in.
    tight.rlim_cur = addressSpaceInUse() + (std::size_t(768) << 10);  // less than one thread's stack
    QCOMPARE(::setrlimit(RLIMIT_AS, &tight), 0);
    // The result is kept and checked only after the old limit is back. A failing QVERIFY returns
    // from the function at once and would leave the limit on for the tests that follow.
    const bool written = writeDictionary(limited, seq, grid, 8, nullptr, error);
    QCOMPARE(::setrlimit(RLIMIT_AS, &old), 0);
    QVERIFY2(written, error.c_str());
    QVERIFY(writeDictionary(dir.filePath("one.txt").toStdString(), seq, grid, 1, nullptr, error));
    const QByteArray one = fileBytes(dir.filePath("one.txt"));
    QVERIFY(!one.isEmpty());
    QCOMPARE(fileBytes(QString::fromStdString(limited)), one);
}

void TestDictionary::unwritableDictionaryIsReported()
{
    DictionaryGrid grid;
    grid[T1Map] = {100};
    // T2 10 is below T1 100, so the grid has a valid pair and the failure comes from the path, not
    // from an empty grid. The message must name that path.
    grid[T2Map] = {10};
    grid[RozptylMap] = grid[OffresonanceMap] = grid[M0Map] = {0};
    std::string error;
    QVERIFY(!writeDictionary("/nonexistent-directory/Database.txt", Sequence{}, grid, 1, nullptr, error));
    QVERIFY(error.find("/nonexistent-directory/Database.txt") != std::string::npos);
}

void TestDictionary::aLinkedDictionaryIsReplacedNotWrittenThrough()
{
    QTemporaryDir dir;
    const QString original = dir.filePath("original.txt");
    const QString linked = dir.filePath("Database.txt");
    QFile file(original);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("the user's own dictionary\n");
    file.close();
    // A hard link gives one file two names. Opening the second name and truncating it would
    // destroy the contents seen under the first, so the writer has to put a new file in its place.
    QCOMPARE(::link(original.toLocal8Bit().constData(), linked.toLocal8Bit().constData()), 0);

    DictionaryGrid grid;
    grid[T1Map] = {100};
    grid[T2Map] = {10};
    grid[RozptylMap] = grid[OffresonanceMap] = grid[M0Map] = {1};
    std::string error;
    QVERIFY2(writeDictionary(linked.toStdString(), Sequence{}, grid, 1, nullptr, error), error.c_str());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("the user's own dictionary\n"));
    QFile written(linked);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll().count('\n'), 1);  // one entry
    // The side file must not remain beside the finished dictionary.
    QVERIFY(!QFile::exists(linked + ".partial"));
}

void TestDictionary::phaseCycleShorthandKeepsItsCurvesBitForBit_data()
{
    QTest::addColumn<double>("tr");
    QTest::addColumn<double>("flip");
    QTest::addColumn<double>("rozptyl");
    QTest::addColumn<double>("offresonance");
    QTest::newRow("the default sequence, one isochromat") << 5.0 << 15.0 << 0.0 << 7.0;
    QTest::newRow("the default sequence, a spread") << 5.0 << 15.0 << 4.0 << -13.0;
    QTest::newRow("the benchmark's 35 degrees") << 5.0 << 35.0 << 2.5 << 21.0;
    QTest::newRow("a longer TR") << 7.3 << 50.0 << 8.0 << 0.0;
}

void TestDictionary::phaseCycleShorthandKeepsItsCurvesBitForBit()
{
    // --tr and --flip stand for this acquisition; its dictionaries and
    // phantoms must hold exactly the numbers bssfpCurve gives.
    QFETCH(double, tr);
    QFETCH(double, flip);
    QFETCH(double, rozptyl);
    QFETCH(double, offresonance);
    const Sequence seq{tr, flip};
    for (const auto &[t1, t2] : std::vector<std::pair<double, double>>{{2430, 1420}, {815, 62.7}, {48.7, 5.9}}) {
        const Tissue tissue{t1, t2, rozptyl, offresonance, 0.93};
        // The general acquisition path is compared with both forms of bssfpCurve: here the one
        // that takes only sequence and tissue, below the one given an EchoSeries built beforehand
        // for the pair.
        QCOMPARE(PairSignals(phaseCycledBssfp(seq), t1, t2).curve(tissue), bssfpCurve(seq, tissue));
        QCOMPARE(PairSignals(phaseCycledBssfp(seq), t1, t2).curve(tissue),
                 bssfpCurve(EchoSeries(seq, t1, t2), seq, tissue));
    }
    DictionaryGrid grid;
    grid[T1Map] = {300};
    grid[T2Map] = {40};
    grid[RozptylMap] = {rozptyl};
    grid[OffresonanceMap] = {offresonance};
    grid[M0Map] = {0.9, 1.0};
    // The text is compared as well: the overload taking a Sequence and the one taking an
    // Acquisition must give the same lines, here one for each of the two M0 values.
    QCOMPARE(dictionaryLinesForPair(seq, grid, 300, 40), dictionaryLinesForPair(phaseCycledBssfp(seq), grid, 300, 40));
}

void TestDictionary::dictionaryOfAMixedAcquisitionHoldsItsCurves()
{
    Acquisition a;
    for (std::size_t i = 0; i < kPhaseCycles; ++i) {
        AcquisitionSample &s = a.samples[i];
        // Samples 0 to 2 are spoiled, 3 to 6 bSSFP and 7 to 10 inversion-recovery bSSFP, so one
        // entry mixes the three kinds. Flip angles, phase increments and echo numbers differ from
        // sample to sample, so that swapped samples would show.
        s.kind = i < 3 ? SampleKind::Spgr : i < 7 ? SampleKind::Bssfp : SampleKind::IrBssfp;
        s.flipAngleDeg = 5.0 + 4.0 * double(i);
        s.trMs = 5.0;
        s.teMs = i < 3 ? 2.0 : 2.5;
        s.phaseIncrementRad = 0.5 * double(i);
        s.trainEcho = int(i) * 3;
    }
    DictionaryGrid grid;
    grid[T1Map] = {500, 1500};
    grid[T2Map] = {50};
    grid[RozptylMap] = {0, 6};
    grid[OffresonanceMap] = {-9, 4};
    grid[M0Map] = {0.9, 1.1};
    QTemporaryDir dir;
    const std::string path = dir.filePath("Database.txt").toStdString();
    std::string error;
    QVERIFY(writeDictionary(path, a, grid, 3, nullptr, error));
    NumberSequence numbers;
    QVERIFY(readNumberFile(path, numbers).complete);
    QCOMPARE(numbers.size(), std::size_t(2 * 8 * 16));
    // Two different sixteens meet here: the 2 x 8 entries of this grid, and the 16 numbers of an
    // entry that scale the index below.
    for (std::size_t e = 0; e < 16; ++e) {
        const double *entry = &numbers[e * 16];
        // The tissue is rebuilt from the entry's own last five numbers, so the check holds without
        // repeating the loop order; only the split by T1 is tested separately.
        const Tissue t{entry[11], entry[12], entry[13], entry[14], entry[15]};
        QCOMPARE(t.t1Ms, e < 8 ? 500.0 : 1500.0);
        const Curve expected = acquisitionCurve(a, t);
        for (std::size_t i = 0; i < kPhaseCycles; ++i)
            QCOMPARE(entry[i], expected[i]);
    }
}

void TestDictionary::b1IsTheOutermostLoopWithItsRanges()
{
    DictionaryPlan plan;
    std::string error;
    QVERIFY(readSequenceFile(SEQUENCE_DIR "/hybrid.json", plan.acquisition, error));
    plan.grid = severalPairsGrid();
    plan.b1 = {0.8, 1.0, 1.15};
    plan.sequence = "hybrid.json";
    QTemporaryDir dir;
    QVERIFY2(writeDictionaryFiles(dir.path().toStdString(), plan, 4, nullptr, error), error.c_str());
    const QByteArray dictionary = fileBytes(dir.filePath("Database.txt"));
    // The B1 1 block is the dictionary of the nominal flip angles, byte for byte.
    const std::string nominal = dir.filePath("nominal.txt").toStdString();
    QVERIFY(writeDictionary(nominal, plan.acquisition, plan.grid, 2, nullptr, error));
    const QByteArray plain = fileBytes(QString::fromStdString(nominal));
    // entryCount covers the grid without B1, so it is the length of one B1 block: 450 entries.
    const std::size_t block = entryCount(plan.grid);
    QList<QByteArray> lines = dictionary.split('\n');
    // The file ends with a newline, so the split leaves an empty last piece that is not an entry.
    lines.removeLast();
    QCOMPARE(std::size_t(lines.size()), 3 * block);
    QByteArray middle;
    // B1 1.0 is the second of the three values, so its block is entries 450 to 899. The newlines
    // taken out by the split are put back for the byte comparison.
    for (std::size_t e = block; e < 2 * block; ++e)
        middle += lines[int(e)] + '\n';
    QCOMPARE(middle, plain);
    // Every block holds the grid's entries at its B1, by the entries' own
    // parameters: the flip angles scaled, nothing else.
    NumberSequence numbers;
    QVERIFY(readNumberFile(dir.filePath("Database.txt").toStdString(), numbers).complete);
    // One entry in seven is simulated again, to save time. Seven shares no factor with the 6
    // combinations of a pair, so the samples still move through each rozptyl and off-resonance
    // value.
    for (std::size_t b = 0; b < 3; ++b)
        for (std::size_t e = b * block; e < (b + 1) * block; e += 7) {
            const double *entry = &numbers[e * 16];
            const Curve expected = acquisitionCurve(
                scaledFlipAngles(plan.acquisition, plan.b1[b]),
                Tissue{entry[11], entry[12], entry[13], entry[14], entry[15]});
            for (std::size_t i = 0; i < kPhaseCycles; ++i)
                QCOMPARE(entry[i], expected[i]);
        }
    // The description lists the three ranges and the dictionary's size.
    DictionaryInfo info;
    QVERIFY2(parseDictionaryInfo(fileBytes(dir.filePath("DatabaseInfo.txt")).toStdString(), info, error),
             error.c_str());
    // The description is checked against the real file size in bytes and the number of entries,
    // which ties it to this one dictionary.
    QVERIFY2(dictionaryInfoFits(info, std::uint64_t(dictionary.size()), 3 * block, error), error.c_str());
    QCOMPARE(info.b1.size(), std::size_t(3));
    for (std::size_t b = 0; b < 3; ++b) {
        QCOMPARE(info.b1[b].b1, plan.b1[b]);
        // Ranges are counted in entries, not bytes, and follow each other without gaps: they start
        // at 0, 450 and 900.
        QCOMPARE(info.b1[b].first, b * block);
        QCOMPARE(info.b1[b].count, block);
    }
    QCOMPARE(info.sequence, std::string("hybrid.json"));
    QVERIFY(info.offresonanceSignKnown);
}

// Takes one directory through a series of writes, each starting from what the last one left there,
// so the order of the steps matters.
void TestDictionary::descriptionFollowsTheDictionary()
{
    DictionaryPlan plan;
    plan.acquisition = phaseCycledBssfp(Sequence{});
    plan.grid = severalPairsGrid();
    QTemporaryDir dir;
    std::string error;
    const std::string directory = dir.path().toStdString();
    // Nothing to say beyond the entries: no description, the dictionary of writeDictionary.
    QVERIFY(writeDictionaryFiles(directory, plan, 2, nullptr, error));
    QVERIFY(!QFile::exists(dir.filePath("DatabaseInfo.txt")));
    const QByteArray plain = fileBytes(dir.filePath("Database.txt"));
    QVERIFY(writeDictionary(dir.filePath("other.txt").toStdString(), plan.acquisition, plan.grid, 1, nullptr,
                            error));
    QCOMPARE(plain, fileBytes(dir.filePath("other.txt")));
    // A sign the samples do not tell is said even without a B1 dimension.
    plan.offresonanceSignKnown = false;
    QVERIFY(writeDictionaryFiles(directory, plan, 2, nullptr, error));
    DictionaryInfo info;
    QVERIFY(parseDictionaryInfo(fileBytes(dir.filePath("DatabaseInfo.txt")).toStdString(), info, error));
    QVERIFY(!info.offresonanceSignKnown);
    QVERIFY(info.b1.empty());
    QCOMPARE(fileBytes(dir.filePath("Database.txt")), plain);
    // A dictionary written later without one takes the earlier description with it.
    plan.offresonanceSignKnown = true;
    // The description from the step before is still in the directory. Left there, it would go on
    // describing a dictionary that has been replaced.
    QVERIFY(writeDictionaryFiles(directory, plan, 2, nullptr, error));
    QVERIFY(!QFile::exists(dir.filePath("DatabaseInfo.txt")));
    // A description that is a link is replaced, never written through.
    const QString victim = dir.filePath("victim.txt");
    // The temporary QFile closes at the end of the statement and leaves an empty file, so anything
    // written through the link would show up in it.
    QVERIFY(QFile(victim).open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(victim, dir.filePath("DatabaseInfo.txt")));
    // A B1 list with the single value 1 still calls for a description, so this write has to deal
    // with the link.
    plan.b1 = {1.0};
    QVERIFY2(writeDictionaryFiles(directory, plan, 2, nullptr, error), error.c_str());
    QCOMPARE(fileBytes(victim), QByteArray());
    QVERIFY(!QFileInfo(dir.filePath("DatabaseInfo.txt")).isSymLink());
    QVERIFY(parseDictionaryInfo(fileBytes(dir.filePath("DatabaseInfo.txt")).toStdString(), info, error));
    QCOMPARE(info.b1.size(), std::size_t(1));
}

// The test needs no display, so it runs without a GUI application. The moc file is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestDictionary)
#include "tst_dictionary.moc"
