// SPDX-License-Identifier: MPL-2.0
// The console program on a data directory with a B1 map and a dictionary of
// several B1 values: every pixel's maps are those of a run of its own B1
// value's block alone, in memory and streamed in tiny blocks, on one thread
// and many, exact and with M0 fitted, the residual map too. A directory
// without the map runs as before, byte for byte; a map that does not fit is
// refused before any map is touched, naming why.
#include "support/b1Cases.h"
#include "support/consoleFixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList mapsOf(const QStringList &options)
{
    return options.contains("--residual") ? mapNames() + QStringList{"residual.txt"} : mapNames();
}

// The line a run prints for the case's B1: how many pixels lie beyond the
// dictionary's values, counted here from the values themselves.
QByteArray b1Line(const B1Case &c)
{
    std::size_t beyond = 0;
    for (double v : c.pixelB1)
        beyond += v < c.values.front() || v > c.values.back();
    const bool one = c.values.size() == 1;
    QByteArray line =
        one ? "B1: each pixel is matched against the entries of the dictionary's one B1 value ("
                  + QByteArray::number(c.values.front()) + "); "
            : "B1: each pixel is matched against the entries of the nearest of the dictionary's "
                  + QByteArray::number(qulonglong(c.values.size())) + " B1 values ("
                  + QByteArray::number(c.values.front()) + " to " + QByteArray::number(c.values.back())
                  + "); ";
    const QByteArray them = one ? " it" : " them";
    if (beyond == 0)
        return line + "none of the " + QByteArray::number(qulonglong(c.pixelB1.size()))
               + " pixels lies beyond" + them + ".";
    const auto [low, high] = std::minmax_element(c.pixelB1.begin(), c.pixelB1.end());
    return line + QByteArray::number(qulonglong(beyond)) + " of the "
           + QByteArray::number(qulonglong(c.pixelB1.size())) + " pixels " + (beyond == 1 ? "lies" : "lie")
           + " beyond" + them + " (the map's B1 runs from " + QByteArray::number(*low) + " to "
           + QByteArray::number(*high) + (one ? ") and take it." : ") and take the nearest end's.");
}

const B1Case &firstCase()
{
    static const std::vector<B1Case> cases = b1Cases();
    return cases[0];
}

}  // namespace

class TestB1Run : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(scratch_.isValid()); }
    void eachPixelItsOwnB1_data();
    void eachPixelItsOwnB1();
    void withoutTheMapAsBefore_data();
    void withoutTheMapAsBefore();
    void aMapThatDoesNotFitIsRefused_data();
    void aMapThatDoesNotFitIsRefused();
    void aFifoIsNotWaitedOn();

private:
    QString dir() const { return scratch_.path() + "/data"; }
    void fresh() const
    {
        QDir(dir()).removeRecursively();
        QVERIFY(QDir().mkpath(dir()));
    }
    QTemporaryDir scratch_;
};

void TestB1Run::eachPixelItsOwnB1_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("memory");
    QTest::addColumn<QString>("threads");
    const std::vector<B1Case> cases = b1Cases();
    const QStringList fitted{"--m0", "fit", "--residual"};
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const QByteArray name = cases[k].name;
        QTest::newRow(name + ", in memory") << int(k) << QStringList() << QString() << QString();
        QTest::newRow(name + ", one thread") << int(k) << QStringList() << QString() << "1";
        QTest::newRow(name + ", streamed in 4 kB") << int(k) << QStringList() << "4K" << QString();
        QTest::newRow(name + ", residual map")
            << int(k) << QStringList{"--residual"} << QString() << QString();
        QTest::newRow(name + ", M0 fitted") << int(k) << fitted << QString() << QString();
        QTest::newRow(name + ", M0 fitted, streamed in 4 kB") << int(k) << fitted << "4K"
                                                              << "3";
    }
}

// The maps against the definition: each pixel's values from a run (of the
// same options, in memory) of its nearest B1 value's block alone.
void TestB1Run::eachPixelItsOwnB1()
{
    QFETCH(int, index);
    QFETCH(QStringList, options);
    QFETCH(QString, memory);
    QFETCH(QString, threads);
    const B1Case c = b1Cases()[std::size_t(index)];
    const QStringList maps = mapsOf(options);
    const std::vector<QByteArray> expected = expectedB1Maps(
        c, dir(), maps, [&](const QString &d) { return runConsole(d, {options}).status() == 0; });
    QCOMPARE(expected.size(), std::size_t(maps.size()));

    fresh();
    QVERIFY(writeB1Case(dir(), c));
    const Outcome o = runConsole(dir(), {options, memory, threads});
    QVERIFY2(o.status() == 0, o.err.constData());
    QVERIFY2(o.out.contains("Reading file " + dir().toUtf8() + "/B1map.txt\n" + b1Line(c) + "\n"),
             o.out.constData());
    const QList<QByteArray> got = readMaps(dir(), maps);
    for (int m = 0; m < maps.size(); ++m)
        QVERIFY2(got[m] == expected[std::size_t(m)],
                 qPrintable(maps[m] + ":\n" + got[m] + "\nexpected:\n" + expected[std::size_t(m)]));
    // The case tells the ranges apart: over every entry, T1 comes out otherwise.
    if (c.values.size() > 1) {
        QVERIFY(QFile::remove(dir() + "/B1map.txt"));
        QCOMPARE(runConsole(dir(), {options}).status(), 0);
        QVERIFY(readFile(dir() + "/T1map.txt") != expected[0]);
    }
}

void TestB1Run::withoutTheMapAsBefore_data()
{
    QTest::addColumn<QByteArray>("description");  // null: none
    QTest::addColumn<bool>("withMap");
    QTest::addColumn<QByteArray>("warning");  // empty: none
    const B1Case &c = firstCase();
    QTest::newRow("a description with b1 lines, no B1 map") << b1Description(c) << false << QByteArray();
    QByteArray noB1 = b1Description(c);
    noB1 = noB1.left(noB1.indexOf("b1 "));
    QTest::newRow("a B1 map, a description without b1 lines")
        << noB1 << true << QByteArray(" is not used: the dictionary has no B1 dimension (");
    QTest::newRow("a B1 map, no description")
        << QByteArray() << true
        << QByteArray(" is not used: the dictionary has no B1 dimension (there is no ");
}

// Without the map, or with one that the dictionary cannot use, the run
// prints and writes what it does on the directory of the two inputs alone;
// an unusable map adds one warning.
void TestB1Run::withoutTheMapAsBefore()
{
    QFETCH(QByteArray, description);
    QFETCH(bool, withMap);
    QFETCH(QByteArray, warning);
    const B1Case &c = firstCase();
    fresh();
    QVERIFY(writeFile(dir() + "/Database.txt", b1DictionaryText(c)));
    QVERIFY(writeFile(dir() + "/DicomData.txt", c.pixels));
    const Outcome before = runConsole(dir(), ConsoleOptions{});
    QCOMPARE(before.status(), 0);
    const QList<QByteArray> expected = readMaps(dir());
    fresh();
    QVERIFY(writeFile(dir() + "/Database.txt", b1DictionaryText(c)));
    QVERIFY(writeFile(dir() + "/DicomData.txt", c.pixels));
    if (!description.isNull())
        QVERIFY(writeFile(dir() + "/DatabaseInfo.txt", description));
    if (withMap)
        QVERIFY(writeFile(dir() + "/B1map.txt", b1MapText(c.pixelB1)));
    const Outcome o = runConsole(dir(), ConsoleOptions{});
    QCOMPARE(o.status(), 0);
    QCOMPARE(withoutRuntime(o.out), withoutRuntime(before.out));
    QCOMPARE(readMaps(dir()), expected);
    if (warning.isEmpty()) {
        QCOMPARE(o.err, before.err);
        return;
    }
    QCOMPARE(o.err.count("Warning: "), before.err.count("Warning: ") + 1);
    QCOMPARE(o.err.count("B1map.txt"), 1);
    QVERIFY2(o.err.contains("Warning: " + dir().toUtf8() + "/B1map.txt" + warning), o.err.constData());
}

void TestB1Run::aMapThatDoesNotFitIsRefused_data()
{
    QTest::addColumn<QByteArray>("map");          // B1map.txt's text
    QTest::addColumn<QByteArray>("description");  // DatabaseInfo.txt's text; null: the case's
    QTest::addColumn<QString>("linked");          // a file linked to instead of being written
    QTest::addColumn<QByteArray>("error");
    const B1Case &c = firstCase();
    const QByteArray map = b1MapText(c.pixelB1);
    const QByteArray none;
    const auto withValue = [&](int line, const QByteArray &value) {
        QList<QByteArray> lines = map.split('\n');
        lines[line - 1] = value;
        return lines.join('\n');
    };
    QTest::newRow("a value too few") << map.left(map.lastIndexOf('\n', map.size() - 2) + 1) << none
                                     << QString() << QByteArray("B1map.txt holds 41 B1 values, but ");
    QTest::newRow("a value too many")
        << map + "1\n"
        << none << QString() << QByteArray("B1map.txt holds 43 B1 values, but ");
    QTest::newRow("an empty map") << QByteArray("") << none << QString()
                                  << QByteArray("B1map.txt holds 0 B1 values, but ");
    QTest::newRow("zero") << withValue(5, "0") << none << QString()
                          << QByteArray("B1map.txt, line 5: B1 0 is not a finite number above 0");
    QTest::newRow("a negative value")
        << withValue(7, "-0.9") << none << QString()
        << QByteArray("B1map.txt, line 7: B1 -0.9 is not a finite number above 0");
    QTest::newRow("infinity") << withValue(3, "inf") << none << QString()
                              << QByteArray("B1map.txt, line 3: \"inf\" is not a number");
    QTest::newRow("NaN") << withValue(42, "nan") << none << QString()
                         << QByteArray("B1map.txt, line 42: \"nan\" is not a number");
    QTest::newRow("a value beyond the doubles")
        << withValue(2, "1e999") << none << QString() << QByteArray("B1map.txt, line 2: ");
    QTest::newRow("a word") << withValue(9, "1 abc") << none << QString()
                            << QByteArray("B1map.txt, line 9: \"abc\" ");
    QTest::newRow("larger than a map of the records can be")
        << map + QByteArray(2 << 20, ' ') << none << QString()
        << QByteArray("B1map.txt cannot be read: it is larger than ");
    QTest::newRow("a link to a good map")
        << map << none << QString("B1map.txt") << QByteArray("B1map.txt cannot be read: ");
    QTest::newRow("a link to the good description")
        << map << none << QString("DatabaseInfo.txt") << QByteArray("DatabaseInfo.txt cannot be read: ");
    QTest::newRow("a description larger than a megabyte")
        << map << b1Description(c) + QByteArray(2 << 20, '#') << QString()
        << QByteArray("DatabaseInfo.txt cannot be read: it is larger than ");
    QByteArray otherBytes = b1Description(c);
    otherBytes.replace("\nbytes ", "\nbytes 1");
    QTest::newRow("a description of another dictionary")
        << map << otherBytes << QString() << QByteArray("DatabaseInfo.txt does not describe ");
    QTest::newRow("a description that does not read")
        << map << QByteArray("version 1\nentries x\n") << QString() << QByteArray("DatabaseInfo.txt, line 2");
}

// Status 2, the reason named as every refusal before the matching names it
// (when found, then in the run's closing error), and every map as it was:
// nothing is matched with a B1 map that does not fit.
void TestB1Run::aMapThatDoesNotFitIsRefused()
{
    QFETCH(QByteArray, map);
    QFETCH(QByteArray, description);
    QFETCH(QString, linked);
    QFETCH(QByteArray, error);
    const B1Case &c = firstCase();
    fresh();
    QVERIFY(writeB1Case(dir(), c));
    QVERIFY(writeFile(dir() + "/B1map.txt", map));
    if (!description.isNull())
        QVERIFY(writeFile(dir() + "/DatabaseInfo.txt", description));
    if (!linked.isEmpty()) {
        const QString target = scratch_.path() + "/outside-" + linked;
        QVERIFY(QFile::rename(dir() + "/" + linked, target));
        QVERIFY(QFile::link(target, dir() + "/" + linked));
    }
    QVERIFY(seedMaps(dir()));
    const Outcome o = runConsole(dir(), ConsoleOptions{});
    QCOMPARE(o.status(), 2);
    QVERIFY2(o.err.contains("Error: ") && o.err.contains(error) && o.err.contains("No maps were made: "),
             o.err.constData());
    QCOMPARE(o.err.count("Error: "), 2);
    QCOMPARE(o.err.count(error), 2);
    QVERIFY(o.err.endsWith("\n") && o.err.contains("Error: the run did not complete. No maps were made: "));
    if (error.contains("B1 values, but "))
        QVERIFY2(o.err.contains("DicomData.txt holds 42 pixel records"), o.err.constData());
    for (const QString &name : mapNames())
        QCOMPARE(readFile(dir() + "/" + name), seedRow());
}

// A pipe planted as the B1 map is refused at once, not read from.
void TestB1Run::aFifoIsNotWaitedOn()
{
    fresh();
    QVERIFY(writeB1Case(dir(), firstCase()));
    QVERIFY(QFile::remove(dir() + "/B1map.txt"));
    QCOMPARE(::mkfifo(QFile::encodeName(dir() + "/B1map.txt").constData(), 0600), 0);
    QVERIFY(seedMaps(dir()));
    const Outcome o = runConsole(dir(), ConsoleOptions{});
    QCOMPARE(o.status(), 2);
    QVERIFY2(o.err.contains("B1map.txt cannot be read: "), o.err.constData());
    for (const QString &name : mapNames())
        QCOMPARE(readFile(dir() + "/" + name), seedRow());
}

QTEST_GUILESS_MAIN(TestB1Run)
#include "tst_b1Run.moc"
