// SPDX-License-Identifier: MPL-2.0
// relaxogram-refine on phantoms the simulator writes and the console run
// matches: what it writes and where, that the export and the accuracy tool
// read it, the truth of a noiseless phantom, each pixel's B1, the sequence
// the dictionary's description names, and what it refuses.

#include "base/vocabulary.h"
#include "maps/mapJournal.h"
#include "support/programRun.h"
#include "support/testFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Runs the refinement as a separate program on folders that the simulator and the matching have
// filled, and judges it by exit status, messages and the files it leaves. matchedPhantom() makes
// such a folder inside one temporary directory; initTestCase() makes the noiseless one, which
// later tests refine in place or copy. Refined maps are held against the truth folder through
// medianError(). The test of the readers uses the maps of the first test and makes them itself
// when they are missing, while the refusals work on copies.
const QString kHybrid = QString(SEQUENCE_DIR) + "/hybrid.json";

// The numbers of a map file, row after row.
std::vector<double> numbersOf(const QString &path)
{
    std::vector<double> values;
    for (const QByteArray &word : readFile(path).simplified().split(' '))
        if (!word.isEmpty())
            values.push_back(word.toDouble());
    return values;
}

// Takes a copy because sorting reorders it. For an even count the upper of the two middle values
// is used: of 256 errors it is v[128], the 129th smallest. An empty list gives 0 instead of an
// access past its end.
double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The median relative error of a map against the truth's.
double medianError(const QString &map, const QString &truth)
{
    // The median leaves room for a minority of pixels that cannot reach the truth, such as those
    // whose tissue lies outside the grid, without loosening the limit for the others.
    const std::vector<double> got = numbersOf(map), want = numbersOf(truth);
    std::vector<double> errors;
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i)
        errors.push_back(std::fabs(got[i] - want[i]) / std::fabs(want[i]));
    // Maps of different sizes are compared only up to the shorter one's end, so the result is
    // replaced by a huge error that fails a test for a small one.
    return got.size() == want.size() ? medianOf(errors) : 1e300;
}

QString mapOf(const QString &dir, MapId map) { return dir + "/" + kMaps[map].fileName; }

}  // namespace

class TestRefineTool : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refinesANoiselessPhantomToItsTruth();
    void theRefinedMapsAreMapsToEveryReader();
    void eachPixelIsFittedAtItsB1();
    void m0IsAParameterForADictionaryOfSeveral();
    void theSequenceMayComeFromTheDictionarysDescription();
    void refusesWhatItCannotRefine_data();
    void refusesWhatItCannotRefine();
    void aLinkInPlaceOfTheOutputFolderIsRefused();

private:
    // A phantom of the sequence on the simulator's coarse default grid, matched with M0 fitted
    // (or exactly, over the default grid's M0 values).
    QString matchedPhantom(const QString &name, const QStringList &extra, const QString &sequence = kHybrid,
                           const QString &m0 = "fit");

    // Everything the tests write lies in here, and it is deleted together with the test object.
    QTemporaryDir scratch_;
    // The folder initTestCase() fills. Later tests copy its top-level files, so a test may add
    // refined/ to it but must leave those files as they are.
    QString noiseless_;
};

// Simulates and then matches in the same folder, handing m0 to both programs so that dictionary
// and matching agree on it. A program that fails ends the whole run through qFatal(): the QVERIFY
// macros return without a value and so do not fit a function that returns a path.
QString TestRefineTool::matchedPhantom(const QString &name, const QStringList &extra, const QString &sequence,
                                       const QString &m0)
{
    const QString dir = scratch_.path() + "/" + name;
    // The size of 16 gives 16 rows of 16 pixels, the 256 that the tests count.
    QStringList args = {"--quiet", "--output", dir, "--sequence", sequence, "--match", m0, "--phantom", "16"};
    args += extra;
    const Outcome simulated = runProgram(SIMULATE_BINARY, args);
    if (simulated.status() != 0)
        qFatal("relaxogram-simulate: %s", simulated.err.constData());
    const Outcome matched = runProgram(RELAXOGRAM_BINARY, {"--directory", dir, "--m0", m0});
    if (matched.status() != 0)
        qFatal("relaxogram: %s", matched.err.constData());
    return dir;
}

void TestRefineTool::initTestCase()
{
    QVERIFY(scratch_.isValid());
    // Made once for all tests. If this function fails, QtTest runs none of the others, so they can
    // rely on the folder being there.
    noiseless_ = matchedPhantom("noiseless", {"--snr", "0"});
}

void TestRefineTool::refinesANoiselessPhantomToItsTruth()
{
    // A snapshot of the name and content of each file at the top level, compared with a second one
    // after the run: an added, removed or altered file shows. Base64 turns the bytes into plain
    // text for the string, and QDir::Files leaves out folders, refined/ among them.
    QStringList before;
    for (const QString &name : QDir(noiseless_).entryList(QDir::Files))
        before << name + ":" + readFile(noiseless_ + "/" + name).toBase64();
    // Three threads cannot share 256 pixels evenly, so the run also covers an uneven split of the
    // work.
    const Outcome o = runProgram(REFINE_BINARY, {noiseless_, "--sequence", kHybrid, "--threads", "3"});
    QVERIFY2(o.status() == 0, o.err.constData());
    QVERIFY2(o.err.contains("relaxogram-refine: 256 pixels: "), o.err.constData());
    // It writes beneath refined/ alone.
    QStringList after;
    for (const QString &name : QDir(noiseless_).entryList(QDir::Files))
        after << name + ":" + readFile(noiseless_ + "/" + name).toBase64();
    QCOMPARE(after, before);

    const QString refined = noiseless_ + "/refined", truth = noiseless_ + "/truth";
    for (MapId map : {T1Map, T2Map}) {
        // The matched maps must be off by more than 1 % first. Had the grid held the truth
        // already, a small error after the refinement would prove nothing.
        const double matchedError = medianError(mapOf(noiseless_, map), mapOf(truth, map));
        const double refinedError = medianError(mapOf(refined, map), mapOf(truth, map));
        QVERIFY2(matchedError > 0.01, qPrintable(QString::number(matchedError)));
        // The maps hold six digits.
        QVERIFY2(refinedError < 2e-6, qPrintable(QString("%1: %2").arg(kMaps[map].title).arg(refinedError)));
    }
    const std::vector<double> status = numbersOf(refined + "/fit-status.txt");
    QCOMPARE(status.size(), std::size_t(256));
    for (double s : status)
        QVERIFY(s == 0.0 || s == 1.0 || s == 2.0);
    // More than 200 of the 256 and not all of them, since the pixels of a tube beyond the grid end
    // at a bound.
    QVERIFY(std::count(status.begin(), status.end(), 0.0) > 200);
    // The residual of a fit to the truth is nothing.
    QVERIFY(medianOf(numbersOf(refined + "/residual.txt")) < 1e-12);
    // The rows are counted by their line ends, because numbersOf() would not notice rows that had
    // run together.
    QCOMPARE(readFile(refined + "/T1map.txt").count('\n'), 16);
}

void TestRefineTool::theRefinedMapsAreMapsToEveryReader()
{
    // QtTest can run a single function by name; the maps of the first test are then missing and
    // are made here.
    const QString refined = noiseless_ + "/refined";
    if (!QFile::exists(refined + "/T1map.txt")) {  // run on its own
        const Outcome o = runProgram(REFINE_BINARY, {noiseless_, "--sequence", kHybrid});
        QVERIFY2(o.status() == 0, o.err.constData());
    }
    // The refined folder is handed over just as a matched one would be, which is the point of the
    // test: the export puts its files beneath it.
    const Outcome exported = runProgram(EXPORT_BINARY, {"--quiet", refined});
    QVERIFY2(exported.status() == 0, exported.err.constData());
    for (const char *name : {"T1map.png", "T1map.nii.gz", "residual.png", "overview.png"})
        QVERIFY2(QFile::exists(refined + "/export/" + name), name);
    const Outcome accuracy = runProgram(ACCURACY_BINARY, {refined, "--truth", noiseless_ + "/truth"});
    QVERIFY2(accuracy.status() == 0, accuracy.err.constData());
    // A row for the filler and each of the 16 tubes; the filler's errors are
    // nothing (tube 1 lies beyond this grid and stops at its bound).
    int tubes = 0;
    bool fillerExact = false;
    for (const QByteArray &line : accuracy.out.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        // A row of the table is known by the percent sign that ends its fifth word; headings and
        // other lines are passed over. The size is tested first, so that words[4] and words[5]
        // exist.
        if (words.size() < 6 || !words[4].endsWith('%'))
            continue;
        ++tubes;
        // The comparison is with the printed text, so it shows an error that rounds to nothing at
        // one decimal, not one of exactly zero.
        if (words[0] == "filler")
            fillerExact = words[4] == "0.0%" && words[5] == "0.0%";
    }
    QCOMPARE(tubes, 17);
    QVERIFY2(fillerExact, accuracy.out.constData());
}

void TestRefineTool::eachPixelIsFittedAtItsB1()
{
    // The dictionary's B1 values lie 0.1 apart, while the phantom's field runs from 0.83 to 1.17.
    // Its pixels thus fall between those values, and a fit at the nearest of them would not reach
    // the truth.
    const QString dir = matchedPhantom("b1",
                                       {"--snr", "0", "--b1", "0.8:1.2:0.1", "--b1-field", "0.83:1.17"});
    QVERIFY(QFile::exists(dir + "/B1map.txt"));
    const Outcome o = runProgram(REFINE_BINARY, {dir, "--sequence", kHybrid});
    QVERIFY2(o.status() == 0, o.err.constData());
    // Read before the second run, which writes its maps to the same refined/ folder.
    const double atB1 = medianError(mapOf(dir + "/refined", T1Map), mapOf(dir + "/truth", T1Map));
    QVERIFY2(atB1 < 2e-6, qPrintable(QString::number(atB1)));
    // Without the map every pixel is modelled at the nominal flip angles.
    QVERIFY(QFile::rename(dir + "/B1map.txt", dir + "/B1map.away"));
    const Outcome nominal = runProgram(REFINE_BINARY, {dir, "--sequence", kHybrid});
    QVERIFY2(nominal.status() == 0, nominal.err.constData());
    const double atNominal = medianError(mapOf(dir + "/refined", T1Map), mapOf(dir + "/truth", T1Map));
    // A lower limit this time, 500 times the upper limit above: it shows that the first run owed
    // its accuracy to B1map.txt.
    QVERIFY2(atNominal > 1e-3, qPrintable(QString::number(atNominal)));
}

void TestRefineTool::m0IsAParameterForADictionaryOfSeveral()
{
    // The default grid's M0 values (0.85 to 1.05) hold the phantom's: the
    // fit then takes M0 as a parameter within them by default, and finds it.
    const QString dir = matchedPhantom("exact", {"--snr", "0"}, kHybrid, "exact");
    // The verbose output is asked for because the maps cannot tell the two ways of treating M0
    // apart: both arrive at the same truth.
    const Outcome o = runProgram(REFINE_BINARY, {dir, "--sequence", kHybrid, "--verbose"});
    QVERIFY2(o.status() == 0, o.err.constData());
    QVERIFY2(o.out.contains("M0 fitted as a parameter"), o.out.constData());
    for (MapId map : {T1Map, T2Map, M0Map}) {
        const double error = medianError(mapOf(dir + "/refined", map), mapOf(dir + "/truth", map));
        QVERIFY2(error < 2e-6, qPrintable(QString("%1: %2").arg(kMaps[map].title).arg(error)));
    }
    // Asked for, M0 in closed form: the same truth.
    const Outcome fitted = runProgram(REFINE_BINARY, {dir, "--sequence", kHybrid, "--m0", "fit", "--verbose"});
    QVERIFY2(fitted.status() == 0, fitted.err.constData());
    QVERIFY2(fitted.out.contains("M0 in closed form"), fitted.out.constData());
    // These are the maps of the second run, which replaced those checked in the loop above.
    const double error = medianError(mapOf(dir + "/refined", M0Map), mapOf(dir + "/truth", M0Map));
    QVERIFY2(error < 2e-6, qPrintable(QString::number(error)));
}

void TestRefineTool::theSequenceMayComeFromTheDictionarysDescription()
{
    // The inversion-recovery train's description names its sequence file.
    const QString ir = QString(SEQUENCE_DIR) + "/ir-bssfp.json";
    // The simulator gets the sequence by its full path, but the description is expected to hold
    // the bare file name.
    const QString dir = matchedPhantom("ir", {"--snr", "0"}, ir);
    QVERIFY(readFile(dir + "/DatabaseInfo.txt").contains("sequence ir-bssfp.json"));
    // With no --sequence the tool looks for the named file in the phantom's folder, where it is
    // not yet. Copying it there is all that changes before the run that succeeds.
    const Outcome missing = runProgram(REFINE_BINARY, {dir});
    QCOMPARE(missing.status(), 1);
    QVERIFY2(missing.err.contains("names the sequence \"ir-bssfp.json\", which is not in"),
             missing.err.constData());
    QVERIFY(QFile::copy(ir, dir + "/ir-bssfp.json"));
    const Outcome o = runProgram(REFINE_BINARY, {dir});
    QVERIFY2(o.status() == 0, o.err.constData());
    // Its samples cannot tell the sign of off-resonance; T1 and T2 they tell.
    for (MapId map : {T1Map, T2Map}) {
        const double error = medianError(mapOf(dir + "/refined", map), mapOf(dir + "/truth", map));
        QVERIFY2(error < 2e-6, qPrintable(QString("%1: %2").arg(kMaps[map].title).arg(error)));
    }
}

void TestRefineTool::refusesWhatItCannotRefine_data()
{
    // The setup names a change made to the copied folder, empty for none; args follow the folder
    // on the command line; message is a part of the error output.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("no sequence") << "" << QStringList{} << "no sequence to model the samples with";
    QTest::newRow("a journal") << "journal" << QStringList{"--sequence", kHybrid}
                               << "was cut off while it wrote the maps (or is writing them now)";
    QTest::newRow("an unknown M0 mode") << "" << QStringList{"--sequence", kHybrid, "--m0", "free"}
                                        << "--m0: \"free\" is neither exact nor fit";
    QTest::newRow("maps of another size") << "short maps" << QStringList{"--sequence", kHybrid}
                                          << "T1map.txt holds 2 rows, fewer than the 16 of the image";
    QTest::newRow("a linked dictionary") << "linked dictionary" << QStringList{"--sequence", kHybrid}
                                         << "Database.txt is a symbolic link, which is not followed";
    // Opened without blocking: a pipe with no writer is refused at once.
    QTest::newRow("the pixels a named pipe") << "pixels a fifo" << QStringList{"--sequence", kHybrid}
                                             << "DicomData.txt is a named pipe, not a regular file";
}

void TestRefineTool::refusesWhatItCannotRefine()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // The hash gives each combination of setup and arguments its own folder. QFile::copy() does
    // not overwrite, so a folder used twice would fail the copies below.
    const QString dir = scratch_.path() + "/refuse-" + QString::number(qHash(setup + args.join(' ')));
    QVERIFY(QDir().mkpath(dir));
    // Only files are copied. A refined/ folder left by an earlier test stays behind, which the
    // last check of this function depends on.
    for (const QString &name : QDir(noiseless_).entryList(QDir::Files))
        QVERIFY(QFile::copy(noiseless_ + "/" + name, dir + "/" + name));
    // A journal of one byte is enough for the refusal; its content need not make sense.
    if (setup == "journal")
        QVERIFY(writeFile(QString::fromStdString(journalPath(dir.toStdString())), "x"));
    if (setup == "short maps")
        for (MapId map : kMapIds)
            QVERIFY(writeFile(mapOf(dir, map), "1 2 \n3 4 \n"));
    if (setup == "linked dictionary") {
        // The dictionary is moved away and linked back, so the link leads to a good file and the
        // refusal can only be about the link itself.
        QVERIFY(QFile::rename(dir + "/Database.txt", scratch_.path() + "/elsewhere.txt"));
        QVERIFY(QFile::link(scratch_.path() + "/elsewhere.txt", dir + "/Database.txt"));
    }
    if (setup == "pixels a fifo") {
        // The file has to go first, as mkfifo() fails on a path that exists.
        QVERIFY(QFile::remove(dir + "/DicomData.txt"));
        QCOMPARE(::mkfifo(QFile::encodeName(dir + "/DicomData.txt").constData(), 0600), 0);
    }
    const Outcome o = runProgram(REFINE_BINARY, QStringList{dir} + args, 60000);
    QCOMPARE(o.status(), 1);
    QVERIFY2(o.err.contains(message.toUtf8()), o.err.constData());
    // A refusal must come before the output folder is made.
    QVERIFY(!QFile::exists(dir + "/refined"));
}

void TestRefineTool::aLinkInPlaceOfTheOutputFolderIsRefused()
{
    const QString dir = scratch_.path() + "/linked-output";
    QVERIFY(QDir().mkpath(dir));
    for (const QString &name : QDir(noiseless_).entryList(QDir::Files))
        QVERIFY(QFile::copy(noiseless_ + "/" + name, dir + "/" + name));
    // The link leads to a real folder that holds a file with the name of a map. Following the link
    // would overwrite that file or put others beside it, and both are checked at the end.
    const QString victim = scratch_.path() + "/victim";
    QVERIFY(QDir().mkpath(victim));
    QVERIFY(writeFile(victim + "/T1map.txt", "keep me\n"));
    QVERIFY(QFile::link(victim, dir + "/refined"));
    const Outcome o = runProgram(REFINE_BINARY, {dir, "--sequence", kHybrid});
    QCOMPARE(o.status(), 1);
    QVERIFY2(o.err.contains("refined"), o.err.constData());
    QCOMPARE(readFile(victim + "/T1map.txt"), QByteArray("keep me\n"));
    // Hidden files are listed too, so a temporary file left under a dotted name would show.
    QCOMPARE(QDir(victim).entryList(QDir::Files | QDir::Hidden), QStringList{"T1map.txt"});
}

QTEST_GUILESS_MAIN(TestRefineTool)
#include "tst_refineTool.moc"
