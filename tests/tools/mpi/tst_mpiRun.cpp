// SPDX-License-Identifier: MPL-2.0
// relaxogram-mpi against the console run: for every data set, every rank
// count and both ways of sharing, the same standard output, standard error,
// exit status and maps, byte for byte. Also a rank killed during the run, a
// rank under an address-space limit, the engine's warnings said once, and a
// data directory with a planted journal or a linked map.

#include "base/workerThreads.h"
#include "support/b1Cases.h"
#include "support/consoleFixture.h"
#include "support/fittedCases.h"
#include "support/flowCases.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <functional>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const QString kMpiBinary = QStringLiteral(MPI_BINARY);
const QString kMpiexec = QStringLiteral(MPIEXEC_BINARY);

QStringList launcherArguments(int ranks)
{
    QStringList arguments{"--oversubscribe", "-np", QString::number(ranks)};
    if (::geteuid() == 0)
        arguments.prepend("--allow-run-as-root");
    return arguments;
}

// Both programs run with the same environment, in which Qt has nothing to
// say about it.
QProcessEnvironment environment()
{
    static const QTemporaryDir runtime;  // made private to its owner, as Qt wants it
    QProcessEnvironment env = programEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    // Open MPI's session directories go there too: launchers of other test
    // runs on the machine clean up a shared /tmp/ompi.* under each other.
    env.insert("TMPDIR", runtime.path());
    // One thread per rank keeps the many small jobs of this test light; so
    // do Open MPI's plain transport on one machine and no pause before it
    // ends the other ranks of a job whose rank 0 returned a non-zero status.
    env.insert("RELAXOGRAM_THREADS", "1");
    env.insert("OMPI_MCA_pml", "ob1");
    env.insert("OMPI_MCA_odls_base_sigkill_timeout", "0");
#ifdef RELAXOGRAM_SANITIZED
    // Open MPI keeps memory until the process ends; address and
    // undefined-behaviour checks stay on.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + (env.contains("ASAN_OPTIONS") ? ":" : "")
                                   + "detect_leaks=0");
#endif
    return env;
}

Outcome runMpi(const QString &dir, int ranks, const QString &shard, int timeoutMs = 120000,
               const QStringList &options = {})
{
    return runProgram(kMpiexec,
                      launcherArguments(ranks)
                          + QStringList{kMpiBinary, "--directory", dir, "--shard", shard} + options,
                      timeoutMs, environment());
}

// Standard error without the notices that the launcher adds, before or
// after the program's lines, when a rank ends with a non-zero status: blocks
// of lines between two rules of dashes.
QByteArray withoutLauncherNotices(const QByteArray &err)
{
    static const QRegularExpression notice("-{20,}\n(?:(?!-{20,}\n)[^\n]*\n)*?-{20,}\n");
    QString text = QString::fromUtf8(err);
    QRegularExpressionMatchIterator blocks = notice.globalMatch(text);
    QString kept;
    int at = 0;
    while (blocks.hasNext()) {
        const QRegularExpressionMatch block = blocks.next();
        // The launcher says "returned a non-zero exit code" and, when it wins
        // the race with the job's end, also "exited with non-zero status".
        const QString said = block.captured();
        if (!said.contains("exit code", Qt::CaseInsensitive)
            && !said.contains("non-zero status", Qt::CaseInsensitive))
            continue;
        kept += text.mid(at, block.capturedStart() - at);
        at = block.capturedEnd();
    }
    return (kept + text.mid(at)).toUtf8();
}

QByteArray entryLine(const std::vector<double> &samples, const std::vector<double> &parameters)
{
    QByteArray line;
    for (double v : samples)
        line += QByteArray::number(v, 'g', 17) + ' ';
    for (double v : parameters)
        line += QByteArray::number(v, 'g', 17) + ' ';
    return line;
}

std::vector<double> level(double v) { return std::vector<double>(11, v); }

// Pixels at the given levels, `columns` per row.
QByteArray pixelsAt(const std::vector<double> &levels, int columns)
{
    QByteArray text;
    for (std::size_t k = 0; k < levels.size(); ++k) {
        text += entryLine(level(levels[k]), {});
        text += QByteArray::number(qulonglong(k / std::size_t(columns))) + ' '
                + QByteArray::number(qulonglong(k % std::size_t(columns))) + '\n';
    }
    return text;
}

// Twelve entries at three levels: entries k, k + 3, k + 6 and k + 9 are
// equal, so every pixel ties among four entries on as many ranks.
QByteArray tiedEntries(int numbersPerLine)
{
    QByteArray numbers;
    for (int k = 0; k < 12; ++k)
        numbers += entryLine(level(0.5 * (k % 3)), {100.0 + k, 10.0 + k, 1, -1.0 * k, 1000})
                   + "\n";
    if (numbersPerLine == 0)  // one entry per line
        return numbers;
    // Records spread over lines of numbersPerLine numbers, cut anywhere.
    const QList<QByteArray> words = numbers.simplified().split(' ');
    QByteArray text;
    for (int i = 0; i < words.size(); ++i)
        text += words[i] + ((i + 1) % numbersPerLine == 0 ? "\n" : " ");
    return text + "\n";
}

const std::vector<double> kTiePixels = {0.1, 0.6, 1.2, 0, 0.5, 1, 0.2, 0.4, 0.9, 0.05, 0.55, 2};

// The console run on the directory as prepare() leaves it, with options,
// ends with status; relaxogram-mpi on one to five ranks, sharing the
// dictionary or the pixels, on the directory prepared again, prints and
// writes (maps) the same bytes.
void expectConsoleBytes(const QString &dir, const std::function<void()> &prepare, const QStringList &options,
                        const QStringList &maps, int status)
{
    prepare();
    const Outcome expected =
        runProgram(RELAXOGRAM_BINARY, QStringList{"--directory", dir} + options, 120000, environment());
    QCOMPARE(expected.exitCode, status);
    std::vector<QByteArray> expectedMaps;
    for (const QString &name : maps)
        expectedMaps.push_back(readFile(dir + "/" + name));
    for (const QString shard : {"dictionary", "pixels"})
        for (int ranks = 1; ranks <= 5; ++ranks) {
            const QByteArray what = shard.toUtf8() + " shards, " + QByteArray::number(ranks) + " ranks";
            prepare();
            const Outcome got = runMpi(dir, ranks, shard, 120000, options);
            QVERIFY2(got.exitCode == status, what + "\n" + got.err);
            QVERIFY2(withoutRuntime(got.out) == withoutRuntime(expected.out),
                     what + ":\n" + got.out + "\nexpected:\n" + expected.out);
            QVERIFY2(withoutLauncherNotices(got.err) == expected.err,
                     what + ":\n" + got.err + "\nexpected:\n" + expected.err);
            for (std::size_t m = 0; m < expectedMaps.size(); ++m)
                QVERIFY2(readFile(dir + "/" + maps[int(m)]) == expectedMaps[m], what + ": " + maps[int(m)].toUtf8());
        }
}

}  // namespace

class TestMpiRun : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sameAsTheConsoleRun_data();
    void sameAsTheConsoleRun();
    void fittedSameAsTheConsoleRun_data();
    void fittedSameAsTheConsoleRun();
    void b1SameAsTheConsoleRun_data();
    void b1SameAsTheConsoleRun();
    void helpIsPrintedOnce();
    void anEngineWarningIsPrintedOnce_data();
    void anEngineWarningIsPrintedOnce();
    void aBadShardIsRejected();
    void aBadM0IsRejected();
    void aKilledRankFailsTheJobWithTheMapsUntouched();
    void untrustedDirectoryAsTheConsoleRunSees_data();
    void untrustedDirectoryAsTheConsoleRunSees();
    void aRankUnderAnAddressSpaceLimit_data();
    void aRankUnderAnAddressSpaceLimit();
    void threadsBeyondTheRanksCpus_data();
    void threadsBeyondTheRanksCpus();

private:
    QTemporaryDir scratch_;
};

void TestMpiRun::initTestCase()
{
    QVERIFY(scratch_.isValid());
    QVERIFY2(QFileInfo(kMpiexec).isExecutable(), qPrintable(kMpiexec));
}

void TestMpiRun::sameAsTheConsoleRun_data()
{
    QTest::addColumn<QByteArray>("database");  // null for none
    QTest::addColumn<QByteArray>("pixels");    // null for none

    // The cases of every search that does not hold the dictionary whole.
    for (const FlowCase &c : flowCases())
        QTest::newRow(c.name) << c.dictionary << c.pixels;

    // And those of the cuts between ranks.
    const QByteArray tiePixels = pixelsAt(kTiePixels, 4);
    QTest::newRow("one number per line, entries across every cut") << tiedEntries(1) << tiePixels;
    {
        // A line of entry 0 padded far beyond the others: the ranks whose
        // bytes lie inside it start no line and hold no entry; others hold
        // only the tail of one.
        QByteArray d = entryLine(level(0.1), {1, 1, 1, 1, 1}) + QByteArray(4000, ' ') + "\n";
        d += tiedEntries(9);
        QTest::newRow("ranks without a whole entry") << d << tiePixels;
    }
    QTest::newRow("more ranks than entries")
        << entryLine(level(0), {1, 2, 3, 4, 5}) + "\n" + entryLine(level(1), {6, 7, 8, 9, 10})
        << pixelsAt({0.2, 0.7, 0.5, 0.4}, 2);
    QTest::newRow("a single entry") << entryLine(level(3), {1, 2, 3, 4, 5}) + "\n"
                                    << pixelsAt({0.2, 0.7}, 1);
    {
        // Entries a last bit apart, and equal values written differently.
        QByteArray d;
        const double x = 0.3;
        d += entryLine(level(std::nextafter(x, 1.0)), {1, 1, 1, 1, 1}) + "\n";
        d += entryLine(level(x), {2, 2, 2, 2, 2}) + "\n";
        d += entryLine(level(std::nextafter(x, 0.0)), {3, 3, 3, 3, 3}) + "\n";
        d += "0.5 5e-1 0.50 .5 5.0e-1 0.5 0.5 0.5 0.5 0.5 0.5 4 4 4 4 4\n";
        d += entryLine(level(std::nextafter(0.5, 1.0)), {5, 5, 5, 5, 5}) + "\n";
        d += "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 6 6 6 6 6\n";
        const std::vector<double> p = {x, std::nextafter(x, 1.0), std::nextafter(x, 0.0),
                                       0.5, std::nextafter(0.5, 1.0), 0.4};
        QTest::newRow("last-bit twins, one value written five ways") << d << pixelsAt(p, 3);
    }
    {
        // Differences that overflow: some pixels have no finite sum at all
        // and keep entry 0, others only one.
        QByteArray d;
        d += entryLine(level(1e308), {1, 1, 1, 1, 1}) + "\n";
        d += entryLine(level(-1e308), {2, 2, 2, 2, 2}) + "\n";
        d += entryLine(level(1e308), {3, 3, 3, 3, 3}) + "\n";
        d += entryLine(level(1.3e154), {4, 4, 4, 4, 4}) + "\n";
        const std::vector<double> p = {-1e308, 1e308, -1.7e308, 0, 1.2e154, 1.7e308};
        QTest::newRow("pixels without any finite sum keep entry 0") << d << pixelsAt(p, 2);
    }
    {
        QByteArray p = tiePixels;
        p.replace(" 1 1\n", " 0 1\n");
        QTest::newRow("refused: pixels out of row order") << tiedEntries(0) << p;
    }
}

void TestMpiRun::sameAsTheConsoleRun()
{
    QFETCH(QByteArray, database);
    QFETCH(QByteArray, pixels);
    // Every run sees the same path, so that the messages naming it agree.
    const QString dir = scratch_.path() + "/data";
    const auto prepare = [&] {
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(writeFlowCase(dir, {"", database, pixels}));
        QVERIFY(seedMaps(dir));
    };
    prepare();
    const Outcome expected = runProgram(RELAXOGRAM_BINARY, {"--directory", dir}, 120000, environment());
    QVERIFY(expected.finished);
    QCOMPARE(expected.exitStatus, QProcess::NormalExit);
    std::vector<QByteArray> expectedMaps;
    for (const QString &name : mapNames())
        expectedMaps.push_back(readFile(dir + "/" + name));

    for (const QString shard : {"dictionary", "pixels"}) {
        for (int ranks : {1, 2, 3, 5}) {
            const QByteArray what = shard.toUtf8() + " shards, " + QByteArray::number(ranks) + " ranks";
            prepare();
            const Outcome got = runMpi(dir, ranks, shard);
            QVERIFY2(got.finished, what);
            QVERIFY2(got.exitCode == expected.exitCode,
                     what + ": status " + QByteArray::number(got.exitCode) + "\n" + got.err);
            QVERIFY2(withoutRuntime(got.out) == withoutRuntime(expected.out),
                     what + ":\n" + got.out + "\nexpected:\n" + expected.out);
            QVERIFY2(withoutLauncherNotices(got.err) == expected.err,
                     what + ":\n" + got.err + "\nexpected:\n" + expected.err);
            for (std::size_t m = 0; m < expectedMaps.size(); ++m)
                QVERIFY2(readFile(dir + "/" + mapNames()[int(m)]) == expectedMaps[m],
                         what + ": " + mapNames()[int(m)].toUtf8());
        }
    }
}

void TestMpiRun::fittedSameAsTheConsoleRun_data()
{
    QTest::addColumn<QByteArray>("database");
    QTest::addColumn<QByteArray>("pixels");
    for (const FittedCase &c : fittedcases::fittedCases()) {
        const FlowCase f = fittedcases::asFlowCase(c);
        QTest::newRow(c.name) << f.dictionary << f.pixels;
    }
    for (const FlowCase &c : flowCases())
        if (QByteArray(c.name).startsWith("twins") || QByteArray(c.name).startsWith("sums that overflow"))
            QTest::newRow(c.name) << c.dictionary << c.pixels;
    QTest::newRow("entries tied on every rank") << tiedEntries(1) << pixelsAt(kTiePixels, 4);
}

// With M0 fitted and the residual map, on one to five ranks sharing the
// dictionary or the pixels: the console run's bytes, the residual map's too.
void TestMpiRun::fittedSameAsTheConsoleRun()
{
    QFETCH(QByteArray, database);
    QFETCH(QByteArray, pixels);
    const QString dir = scratch_.path() + "/fitted";
    const QStringList options{"--m0", "fit", "--residual"};
    const QStringList maps = mapNames() + QStringList{"residual.txt"};
    const auto prepare = [&] {
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(writeFlowCase(dir, {"", database, pixels}));
    };
    expectConsoleBytes(dir, prepare, options, maps, 0);
}

void TestMpiRun::b1SameAsTheConsoleRun_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("dropped");  // values left off the B1 map's end: refused
    const std::vector<B1Case> cases = b1Cases();
    for (std::size_t k = 0; k < cases.size(); ++k) {
        QTest::newRow(cases[k].name) << int(k) << QStringList() << 0;
        QTest::newRow(QByteArray(cases[k].name) + ", M0 fitted, the residual map")
            << int(k) << QStringList{"--m0", "fit", "--residual"} << 0;
    }
    QTest::newRow("refused: a B1 value too few") << 0 << QStringList() << 1;
}

// Each pixel against the entries of its own B1 value, the dictionary or the
// pixels shared among one to five ranks (a range may be cut between ranks,
// or lie on a rank that holds none of its pixels): the console run's bytes.
void TestMpiRun::b1SameAsTheConsoleRun()
{
    QFETCH(int, index);
    QFETCH(QStringList, options);
    QFETCH(int, dropped);
    const B1Case c = b1Cases()[std::size_t(index)];
    const QString dir = scratch_.path() + "/b1";
    const QStringList maps = options.contains("--residual") ? mapNames() + QStringList{"residual.txt"} : mapNames();
    const auto prepare = [&] {
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(writeB1Case(dir, c));
        std::vector<double> b1 = c.pixelB1;
        b1.resize(b1.size() - std::size_t(dropped));
        QVERIFY(writeFile(dir + "/B1map.txt", b1MapText(b1)));
        QVERIFY(seedMaps(dir));
    };
    expectConsoleBytes(dir, prepare, options, maps, dropped ? 2 : 0);
}

void TestMpiRun::helpIsPrintedOnce()
{
    const Outcome alone = runProgram(kMpiBinary, {"--help"}, 60000, environment());
    QVERIFY(alone.finished);
    QCOMPARE(alone.exitCode, 0);
    QVERIFY(alone.out.contains("--shard"));
    const Outcome three = runProgram(kMpiexec, launcherArguments(3) + QStringList{kMpiBinary, "--help"},
                                     60000, environment());
    QCOMPARE(three.exitCode, 0);
    QCOMPARE(three.out, alone.out);
}

void TestMpiRun::anEngineWarningIsPrintedOnce_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("shard");
    QTest::newRow("threads") << "RELAXOGRAM_THREADS" << "dictionary";
    QTest::newRow("memory budget") << "RELAXOGRAM_MEMORY" << "pixels";
}

void TestMpiRun::anEngineWarningIsPrintedOnce()
{
    // Every rank reads the variable; rank 0 alone speaks, as the console run does.
    QFETCH(QString, variable);
    QFETCH(QString, shard);
    const QString dir = scratch_.path() + "/warning";
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(writeDataDirectory(dir, tiedEntries(0), pixelsAt(kTiePixels, 4)));
    QProcessEnvironment env = environment();
    env.insert(variable, "many");
    const Outcome expected = runProgram(RELAXOGRAM_BINARY, {"--directory", dir}, 60000, env);
    QVERIFY2(expected.err.contains(variable.toUtf8() + "=\"many\""), expected.err);
    for (const QString &name : mapNames())
        QVERIFY(QFile::remove(dir + "/" + name));
    const Outcome got = runProgram(
        kMpiexec, launcherArguments(3) + QStringList{kMpiBinary, "--directory", dir, "--shard", shard}, 60000,
        env);
    QCOMPARE(got.exitCode, 0);
    // The default budget is half of the memory available at that moment.
    static const QRegularExpression budget("the default of [^,]*,");
    QCOMPARE(QString::fromUtf8(got.err).replace(budget, "the default of #,"),
             QString::fromUtf8(expected.err).replace(budget, "the default of #,"));
}

void TestMpiRun::aBadShardIsRejected()
{
    const Outcome o = runProgram(
        kMpiexec,
        launcherArguments(2) + QStringList{kMpiBinary, "--directory", scratch_.path(), "--shard", "rows"},
        60000, environment());
    QVERIFY(o.finished);
    QCOMPARE(o.exitCode, 1);
    QCOMPARE(withoutLauncherNotices(o.err),
             QByteArray("relaxogram-mpi: --shard: \"rows\" is neither dictionary nor pixels\n"));
    QVERIFY(o.out.isEmpty());
}

void TestMpiRun::aBadM0IsRejected()
{
    const Outcome o = runProgram(
        kMpiexec, launcherArguments(2) + QStringList{kMpiBinary, "--directory", scratch_.path(), "--m0", "free"},
        60000, environment());
    QCOMPARE(o.exitCode, 1);
    QCOMPARE(withoutLauncherNotices(o.err), QByteArray("relaxogram-mpi: --m0: \"free\" is neither exact nor fit\n"));
    QVERIFY(o.out.isEmpty());
}

namespace {

// The process of rank `rank` among the children of the launcher.
qint64 rankProcess(qint64 launcher, int rank)
{
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QByteArray stat = readFile("/proc/" + entry + "/stat");
        // pid (comm) state ppid ...: the parent follows the last ')'.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[1].toLongLong() != launcher)
            continue;
        const QList<QByteArray> environment = readFile("/proc/" + entry + "/environ").split('\0');
        if (environment.contains("OMPI_COMM_WORLD_RANK=" + QByteArray::number(rank)))
            return pid;
    }
    return 0;
}

}  // namespace

void TestMpiRun::aKilledRankFailsTheJobWithTheMapsUntouched()
{
    // Enough work that the job is still matching when rank 1 is killed:
    // random entries, which no tree prunes, against a 128 x 128 image.
    const QString dir = scratch_.path() + "/kill";
    QVERIFY(QDir().mkpath(dir));
    QByteArray d;
    std::srand(3);
    for (int k = 0; k < 150000; ++k) {
        for (int i = 0; i < 11; ++i)
            d += QByteArray::number(double(std::rand()) / RAND_MAX, 'g', 6) + ' ';
        d += "100 10 1 0 1000\n";
    }
    std::vector<double> p;
    for (int k = 0; k < 128 * 128; ++k)
        p.push_back(double(std::rand()) / RAND_MAX);
    QVERIFY(writeDataDirectory(dir, d, pixelsAt(p, 128)));
    QVERIFY(seedMaps(dir));

    for (const QString shard : {"dictionary", "pixels"}) {
        QProcess job;
        startProgram(job, kMpiexec,
                     launcherArguments(3) + QStringList{kMpiBinary, "--directory", dir, "--shard", shard},
                     environment());
        QVERIFY(job.waitForStarted());
        qint64 victim = 0;
        for (int i = 0; i < 400 && !victim; ++i) {
            QThread::msleep(5);
            victim = rankProcess(job.processId(), 1);
        }
        QVERIFY2(victim, "rank 1 never started");
        QThread::msleep(300);  // into the reading or the matching
        QCOMPARE(::kill(pid_t(victim), SIGKILL), 0);
        QVERIFY(job.waitForFinished(60000));
        const QByteArray err = job.readAllStandardError();
        QVERIFY2(job.exitCode() != 0, err);
        QVERIFY2(err.contains("signal 9"), err);
        for (const QString &name : mapNames())
            QCOMPARE(readFile(dir + "/" + name), seedRow());
        QVERIFY(!QFile::exists(dir + "/.relaxogram-journal"));
    }
}

void TestMpiRun::untrustedDirectoryAsTheConsoleRunSees_data()
{
    QTest::addColumn<QString>("plant");
    QTest::newRow("a journal that names a file outside") << "journal";
    QTest::newRow("a map that is a link to a file outside") << "link";
    QTest::newRow("a journal of a run cut off while it wrote") << "cut off";
}

// relaxogram-mpi writes the maps as the console run does, so it refuses and
// rolls back as it does: the same output, status and maps, and the file
// beside the directory keeps its bytes and times.
void TestMpiRun::untrustedDirectoryAsTheConsoleRunSees()
{
    QFETCH(QString, plant);
    const QString dir = scratch_.path() + "/untrusted";
    const QString victim = scratch_.path() + "/thesis.tex";
    const auto prepare = [&] {
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(writeTwoByTwo(dir));
        QVERIFY(seedMaps(dir));
        QVERIFY(writeFile(victim, "months of work\n"));
        // The identity a journal gives a file: device, inode and birth time.
        struct statx info {};
        const QString aimed = plant == "cut off" ? dir + "/T1map.txt" : victim;
        QCOMPARE(::statx(AT_FDCWD, QFile::encodeName(aimed).constData(), 0, STATX_INO | STATX_BTIME, &info), 0);
        const qlonglong birth = info.stx_mask & STATX_BTIME
                                    ? qlonglong(info.stx_btime.tv_sec) * 1000000000LL + info.stx_btime.tv_nsec
                                    : 0;
        const QByteArray identity = QByteArray::number(qulonglong(makedev(info.stx_dev_major, info.stx_dev_minor)))
                                    + " " + QByteArray::number(qulonglong(info.stx_ino)) + " "
                                    + QByteArray::number(birth) + " ";
        const QString journal = dir + "/.relaxogram-journal";
        if (plant == "link") {
            QVERIFY(QFile::remove(dir + "/T2map.txt") && QFile::link(victim, dir + "/T2map.txt"));
        } else {
            const QByteArray name = plant == "journal" ? QFile::encodeName(victim) : "T1map.txt";
            QVERIFY(writeFile(journal, "relaxogram map journal 1\nmap " + QByteArray::number(seedRow().size())
                                           + " " + identity + name + "\nend\n"));
            QCOMPARE(::chmod(QFile::encodeName(journal).constData(), 0600), 0);
        }
        if (plant == "cut off")
            QVERIFY(writeFile(dir + "/T1map.txt", seedRow() + "100 2"));
    };
    prepare();
    const FileSnapshot before = snapshotOf(victim);
    const Outcome expected = runProgram(RELAXOGRAM_BINARY, {"--directory", dir}, 120000, environment());
    QVERIFY(expected.finished);
    QVERIFY(snapshotOf(victim) == before);
    QVERIFY2(expected.exitCode == (plant == "cut off" ? 0 : 2), expected.err.constData());
    QCOMPARE(readFile(dir + "/T1map.txt"),
             plant == "cut off" ? seedRow() + expectedMap("T1map.txt") : seedRow());
    std::vector<QByteArray> expectedMaps;
    for (const QString &name : mapNames())
        expectedMaps.push_back(readFile(dir + "/" + name));

    for (const QString shard : {"dictionary", "pixels"}) {
        prepare();
        const FileSnapshot planted = snapshotOf(victim);
        const Outcome got = runMpi(dir, 2, shard);
        QVERIFY2(got.finished, qPrintable(shard));
        QCOMPARE(got.exitCode, expected.exitCode);
        QCOMPARE(withoutRuntime(got.out), withoutRuntime(expected.out));
        QCOMPARE(withoutLauncherNotices(got.err), expected.err);
        QVERIFY(snapshotOf(victim) == planted);
        for (std::size_t m = 0; m < expectedMaps.size(); ++m)
            QCOMPARE(readFile(dir + "/" + mapNames()[int(m)]), expectedMaps[m]);
    }
}

void TestMpiRun::aRankUnderAnAddressSpaceLimit_data()
{
    QTest::addColumn<QString>("shard");
    QTest::addColumn<QString>("budget");  // RELAXOGRAM_MEMORY; empty for the default
    QTest::addColumn<bool>("fits");
    // A rank holds its part of the dictionary whole.
    QTest::newRow("dictionary shards") << "dictionary" << "" << false;
    // Each rank holds the whole dictionary when the budget says it fits ...
    QTest::newRow("pixel shares, a budget too large") << "pixels" << "4G" << false;
    // ... and streams it as relaxogram does when it does not.
    QTest::newRow("pixel shares, streamed within the budget") << "pixels" << "" << true;
}

void TestMpiRun::aRankUnderAnAddressSpaceLimit()
{
#ifdef RELAXOGRAM_SANITIZED
    QSKIP("AddressSanitizer reserves more address space than any limit that this test sets");
#endif
    QFETCH(QString, shard);
    QFETCH(QString, budget);
    QFETCH(bool, fits);
    // 26 million numbers, the last entry's T1 the largest: rank 1's half of
    // them (104 MB) does not fit into the 200 MB of address space it gets
    // (Open MPI alone takes about 120), the whole dictionary even less.
    const QString dir = scratch_.path() + "/memory";
    const QString database = dir + "/Database.txt";
    QVERIFY(QDir().mkpath(dir));
    if (!QFile::exists(database)) {
        QByteArray d;
        d.reserve(40 * 1625000);
        for (int k = 0; k < 1625000; ++k)
            d += "1 1 1 1 1 1 1 1 1 1 1 " + QByteArray::number(k) + " 2 3 4 5\n";
        QVERIFY(writeDataDirectory(dir, d, pixelsAt({0.5, 1}, 2)));
    }
    QVERIFY(seedMaps(dir));
    QProcessEnvironment env = environment();
    if (!budget.isEmpty())
        env.insert("RELAXOGRAM_MEMORY", budget);
    const Outcome expected = runProgram(RELAXOGRAM_BINARY, {"--directory", dir}, 120000, env);
    QCOMPARE(expected.exitCode, 0);
    std::vector<QByteArray> expectedMaps;
    for (const QString &name : mapNames()) {
        expectedMaps.push_back(readFile(dir + "/" + name));
        QVERIFY(writeFile(dir + "/" + name, seedRow()));
    }

    const QString limited =
        "if [ \"$OMPI_COMM_WORLD_RANK\" = 1 ]; then ulimit -v 200000; fi; exec \"$0\" \"$@\"";
    const Outcome o = runProgram(
        kMpiexec,
        launcherArguments(2)
            + QStringList{"sh", "-c", limited, kMpiBinary, "--directory", dir, "--shard", shard},
        120000, env);
    QVERIFY(o.finished);
    if (fits) {
        QVERIFY2(o.exitCode == 0, o.err);
        QCOMPARE(withoutRuntime(o.out), withoutRuntime(expected.out));
        QCOMPARE(o.err, expected.err);
        for (std::size_t m = 0; m < expectedMaps.size(); ++m)
            QCOMPARE(readFile(dir + "/" + mapNames()[int(m)]), expectedMaps[m]);
        return;
    }
    QVERIFY2(o.exitCode == 2, o.err);
    const QByteArray reason = "rank 1: not enough memory to read "
                              + QByteArray(shard == "dictionary" ? "its part of " : "")
                              + database.toUtf8();
    QVERIFY2(o.err.contains("Error: reading " + database.toUtf8() + " stopped after line ")
                 && o.err.contains(reason),
             o.err);
    QVERIFY2(o.err.contains("No maps were made"), o.err);
    for (const QString &name : mapNames())
        QCOMPARE(readFile(dir + "/" + name), seedRow());
}

void TestMpiRun::threadsBeyondTheRanksCpus_data()
{
    QTest::addColumn<QString>("binding");  // mpirun's --bind-to
    QTest::addColumn<int>("ranks");
    QTest::addColumn<int>("threads");      // RELAXOGRAM_THREADS; 0 for the CPUs of this process
    QTest::addColumn<QString>("warning");  // "" for none; CPUS and SHARE for the figures of this machine
    // Open MPI's default for one or two ranks: a core each.
    QTest::newRow("one rank bound to one core, 15 threads")
        << "core" << 1 << 15
        << "Warning: RELAXOGRAM_THREADS=15 asks for more threads than the 1 CPU that rank 0 may run on (its "
           "binding or CPU quota); the threads take turns. Start the job with mpirun --bind-to none (Open MPI "
           "binds each rank to a core or a socket by default), or ask for at most 1.";
    QTest::newRow("two ranks bound to a core each, 2 threads")
        << "core" << 2 << 2
        << "Warning: RELAXOGRAM_THREADS=2 asks for more threads than the 1 CPU that rank 0 (and 1 more rank too) "
           "may run on (its binding or CPU quota); the threads take turns. Start the job with mpirun --bind-to "
           "none (Open MPI binds each rank to a core or a socket by default), or ask for at most 1.";
    QTest::newRow("one rank unbound, a thread per CPU") << "none" << 1 << 0 << "";
    QTest::newRow("one rank bound to one core, 1 thread") << "core" << 1 << 1 << "";
    QTest::newRow("two unbound ranks, a thread per CPU each")
        << "none" << 2 << 0
        << "Warning: RELAXOGRAM_THREADS=CPUS asks for more threads than rank 0 (and 1 more rank too) may use: 2 "
           "ranks run on the same CPUS CPUs, SHARE for each; the threads take turns. Ask for at most SHARE, or "
           "leave RELAXOGRAM_THREADS unset: the ranks then share their CPUs evenly.";
}

void TestMpiRun::threadsBeyondTheRanksCpus()
{
    // mpirun -np 1 -x RELAXOGRAM_THREADS=15 under the default binding: the
    // job says once, at its start, that the threads outnumber the CPUs and
    // how to give them more; its output and maps are the console run's.
    QFETCH(QString, binding);
    QFETCH(int, ranks);
    QFETCH(int, threads);
    QFETCH(QString, warning);
    const unsigned cpus = availableCpus();
    if (threads == 0)
        threads = int(cpus);
    if (cpus < 2 && ranks * threads > 1)
        QSKIP("needs two CPUs for the ranks' bindings");
    warning.replace("SHARE", QString::number(cpus / 2)).replace("CPUS", QString::number(cpus));
    const QString dir = scratch_.path() + "/binding";
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(writeDataDirectory(dir, tiedEntries(0), pixelsAt(kTiePixels, 4)));
    QProcessEnvironment env = environment();
    env.insert("RELAXOGRAM_THREADS", QString::number(threads));
    const Outcome expected = runProgram(RELAXOGRAM_BINARY, {"--directory", dir}, 60000, env);
    QCOMPARE(expected.exitCode, 0);
    std::vector<QByteArray> expectedMaps;
    for (const QString &name : mapNames()) {
        expectedMaps.push_back(readFile(dir + "/" + name));
        QVERIFY(QFile::remove(dir + "/" + name));
    }
    QStringList arguments = {"--bind-to", binding, "-np", QString::number(ranks)};
    if (::geteuid() == 0)
        arguments.prepend("--allow-run-as-root");
    const Outcome got = runProgram(
        kMpiexec, arguments + QStringList{kMpiBinary, "--directory", dir, "--shard", "dictionary"}, 60000,
        env);
    QCOMPARE(got.exitCode, 0);
    QCOMPARE(withoutRuntime(got.out), withoutRuntime(expected.out));
    for (std::size_t m = 0; m < expectedMaps.size(); ++m)
        QVERIFY2(readFile(dir + "/" + mapNames()[int(m)]) == expectedMaps[m], qPrintable(mapNames()[int(m)]));
    // The job's one line, not the engine's for rank 0 as well; the console
    // run, with all the CPUs of this process, has nothing to say.
    const QByteArray line = warning.isEmpty() ? QByteArray() : warning.toUtf8() + "\n";
    QCOMPARE(QString::fromUtf8(got.err), QString::fromUtf8(line + expected.err));
    QVERIFY2(!expected.err.contains("asks for more threads"), expected.err);
}

QTEST_GUILESS_MAIN(TestMpiRun)
#include "tst_mpiRun.moc"
