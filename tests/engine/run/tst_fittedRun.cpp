// SPDX-License-Identifier: MPL-2.0
// The console run with M0 fitted and the residual map: the maps are those of
// the plain loop of the definition, byte for byte; a dictionary streamed in
// blocks of a few entries gives the in-memory run's bytes; the residual map
// is written when asked for, kept in step once it is there, never through a
// link, and rolled back with the maps.
#include "base/directoryEntry.h"
#include "base/fileDescriptor.h"
#include "support/consoleFixture.h"
#include "support/fittedCases.h"
#include "maps/mapJournal.h"
#include "maps/mapText.h"
#include "maps/pixelTexts.h"
#include "match/fittedMatch.h"
#include "match/pixelMatch.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

QStringList allMapNames() { return mapNames() + QStringList{kResidualMap.fileName}; }

// The maps of a run by the plain loops, every value as the maps write it:
// by map name, the residual's among them.
QMap<QString, QByteArray> plainMaps(const FittedCase &c, MatchMode mode)
{
    const std::size_t entries = c.dictionary.size() / kEntrySize;
    const std::size_t count = c.pixels.size() / kRecordSize;
    const std::size_t rows = std::size_t(c.pixels[(count - 1) * kRecordSize + kRowCoordinateIndex]) + 1;
    const std::size_t columns = count / rows;
    QMap<QString, std::string> text;
    for (std::size_t k = 0; k < count; ++k) {
        const double *pixel = c.pixels.data() + k * kRecordSize;
        const PixelMatch match = mode == MatchMode::FittedM0
                                     ? matchPixelFitted(c.dictionary.data(), entries, pixel)
                                     : matchPixelPlain(c.dictionary.data(), entries, pixel);
        const double *winner = c.dictionary.data() + match.entry * kEntrySize;
        const double m = mode == MatchMode::FittedM0 ? fittedScaleOf(pixel, winner) : 1.0;
        const auto add = [&](const char *name, double value) {
            appendDefaultDouble(text[name], value);
            text[name] += (k + 1) % columns ? " " : " \n";
        };
        for (MapId p : kMapIds)
            add(kMaps[p].fileName, (p == M0Map ? m : 1.0) * winner[kMaps[p].entryIndex]);
        add(kResidualMap.fileName, residualOf(misfitAt(pixel, winner, m), sampleEnergy(pixel)));
    }
    QMap<QString, QByteArray> maps;
    for (auto it = text.begin(); it != text.end(); ++it)
        maps[it.key()] = QByteArray::fromStdString(it.value());
    return maps;
}

JournalEntry entryFor(const QString &dir, const QString &name, off_t size)
{
    struct stat info {};
    const int fd = ::open(QFile::encodeName(dir + "/" + name).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return {};
    const JournalEntry entry{name.toStdString(), info.st_dev, info.st_ino, birthTime(fd), size};
    ::close(fd);
    return entry;
}

}  // namespace

Q_DECLARE_METATYPE(FittedCase)
Q_DECLARE_METATYPE(FlowCase)

class TestFittedRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mapsAreThoseOfThePlainLoop_data();
    void mapsAreThoseOfThePlainLoop();
    void streamedInTinyBlocksIsTheInMemoryRun_data();
    void streamedInTinyBlocksIsTheInMemoryRun();
    void residualMapOnlyWhenAskedThenInStep();
    void residualMapIsNeverALink();
    void residualMapIsRolledBackWithTheMaps();
};

void TestFittedRun::mapsAreThoseOfThePlainLoop_data()
{
    QTest::addColumn<FittedCase>("data");
    QTest::addColumn<int>("mode");
    for (const FittedCase &c : fittedcases::fittedCases()) {
        QTest::newRow(qPrintable(QString("M0 fitted: ") + c.name)) << c << int(MatchMode::FittedM0);
        QTest::newRow(qPrintable(QString("M0 exact: ") + c.name)) << c << int(MatchMode::Exact);
    }
}

// The fitted M0 (the factor times the winner's M0) and the residual (the
// misfit over the energy; for the exact match the best sum over it) as the
// plain loops give them; the other maps the winner's parameters.
void TestFittedRun::mapsAreThoseOfThePlainLoop()
{
    QFETCH(FittedCase, data);
    QFETCH(int, mode);
    QTemporaryDir dir;
    QVERIFY(writeFlowCase(dir.path(), fittedcases::asFlowCase(data)));
    const Outcome run = runConsole(dir.path(), {{"--m0", matchModeName(MatchMode(mode)), "--residual"}});
    QCOMPARE(run.exitCode, 0);
    const QMap<QString, QByteArray> expected = plainMaps(data, MatchMode(mode));
    for (const QString &name : allMapNames())
        QVERIFY2(
            readFile(dir.filePath(name)) == expected[name],
            qPrintable(name + ":\n" + readFile(dir.filePath(name)) + "\nthe plain loop:\n" + expected[name]));
}

void TestFittedRun::streamedInTinyBlocksIsTheInMemoryRun_data()
{
    QTest::addColumn<FlowCase>("data");
    for (const FlowCase &c : flowCases())
        QTest::newRow(c.name) << c;
    for (const FittedCase &c : fittedcases::fittedCases())
        QTest::newRow(c.name) << fittedcases::asFlowCase(c);
}

// A budget of 4 kB streams every dictionary of more than a dozen entries in
// blocks of a few lines, each block continuing the keys of the ones before.
void TestFittedRun::streamedInTinyBlocksIsTheInMemoryRun()
{
    QFETCH(FlowCase, data);
    QTemporaryDir dir;
    QVERIFY(writeFlowCase(dir.path(), data));
    const QStringList options{"--m0", "fit", "--residual"};
    const Outcome inMemory = runConsole(dir.path(), {options});
    const QList<QByteArray> expected = takeMaps(dir.path(), allMapNames());
    const Outcome streamed = runConsole(dir.path(), {options, "4K"});
    QVERIFY(streamed.finished);
    QCOMPARE(streamed.exitCode, inMemory.exitCode);
    QCOMPARE(streamed.err, inMemory.err);
    QCOMPARE(withoutRuntime(streamed.out), withoutRuntime(inMemory.out));
    QCOMPARE(takeMaps(dir.path(), allMapNames()), expected);
}

void TestFittedRun::residualMapOnlyWhenAskedThenInStep()
{
    QTemporaryDir dir;
    const FittedCase c = fittedcases::curvesAtFourM0();
    QVERIFY(writeFlowCase(dir.path(), fittedcases::asFlowCase(c)));
    QCOMPARE(runConsole(dir.path(), ConsoleOptions{}).exitCode, 0);
    QVERIFY(!QFile::exists(dir.filePath(kResidualMap.fileName)));
    const QByteArray t1 = readFile(dir.filePath("T1map.txt"));

    // Asked for: the residual of this run's rows; the maps gain theirs as ever.
    QCOMPARE(runConsole(dir.path(), {{"--residual"}}).exitCode, 0);
    const QByteArray residual = readFile(dir.filePath(kResidualMap.fileName));
    QCOMPARE(residual, plainMaps(c, MatchMode::Exact)[kResidualMap.fileName]);
    QCOMPARE(readFile(dir.filePath("T1map.txt")), t1 + t1);

    // Once there, a run without the option keeps it in step with the maps,
    // so that its last rows are always the last run's.
    QCOMPARE(runConsole(dir.path(), {{"--m0", "fit"}}).exitCode, 0);
    QCOMPARE(readFile(dir.filePath(kResidualMap.fileName)),
             residual + plainMaps(c, MatchMode::FittedM0)[kResidualMap.fileName]);
}

// A link planted as residual.txt is never written through: asked for, the run
// writes no map; not asked for, the run leaves it alone.
void TestFittedRun::residualMapIsNeverALink()
{
    QTemporaryDir root;
    const QString dir = root.filePath("data");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(writeFlowCase(dir, fittedcases::asFlowCase(fittedcases::powerOfTwoCopies())));
    QVERIFY(seedMaps(dir));
    const QString victim = root.filePath("thesis.tex");
    QVERIFY(writeFile(victim, "my thesis\n"));
    QVERIFY(QFile::link(victim, dir + "/" + kResidualMap.fileName));

    const Outcome asked = runConsole(dir, {{"--residual"}});
    QCOMPARE(asked.exitCode, 2);
    QVERIFY2(asked.err.contains("cannot open map file " + QFile::encodeName(dir) + "/residual.txt"),
             asked.err);
    for (const QString &name : mapNames())
        QCOMPARE(readFile(dir + "/" + name), seedRow());

    const Outcome plain = runConsole(dir, ConsoleOptions{});
    QCOMPARE(plain.exitCode, 0);
    QVERIFY2(!plain.err.contains("residual"), plain.err);
    QCOMPARE(readFile(victim), QByteArray("my thesis\n"));
    QVERIFY(QFileInfo(dir + "/" + kResidualMap.fileName).isSymLink());
}

// A run cut off while it wrote the maps left a journal that names the
// residual map too: the next run cuts it back with the five.
void TestFittedRun::residualMapIsRolledBackWithTheMaps()
{
    QTemporaryDir dir;
    QVERIFY(writeFlowCase(dir.path(), fittedcases::asFlowCase(fittedcases::powerOfTwoCopies())));
    QVERIFY(seedMaps(dir.path()));
    QVERIFY(writeFile(dir.filePath(kResidualMap.fileName), seedRow()));
    std::vector<JournalEntry> entries;
    for (const QString &name : allMapNames())
        entries.push_back(entryFor(dir.path(), name, off_t(seedRow().size())));
    const FileDescriptor folder(openDirectory(utf8(dir.path())));
    QCOMPARE(writeJournal(folder.get(), utf8(dir.path()), entries), std::string());
    for (const QString &name : allMapNames()) {
        QFile map(dir.filePath(name));
        QVERIFY(map.open(QIODevice::Append));
        map.write("1 2");  // the cut-off run's part of a row
    }

    const Outcome run = runConsole(dir.path(), {{"--m0", "fit"}});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!QFile::exists(dir.filePath(".relaxogram-journal")));
    const QMap<QString, QByteArray> rows = plainMaps(fittedcases::powerOfTwoCopies(), MatchMode::FittedM0);
    for (const QString &name : allMapNames())
        QCOMPARE(readFile(dir.filePath(name)), seedRow() + rows[name]);
}

QTEST_GUILESS_MAIN(TestFittedRun)
#include "tst_fittedRun.moc"
