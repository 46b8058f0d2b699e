// SPDX-License-Identifier: MPL-2.0
// The thread policy: an explicit request, then RELAXOGRAM_THREADS, then the
// CPUs that the affinity mask and the cgroup quota leave to the process.

#include "base/workerThreads.h"
#include "support/consoleCapture.h"

#include <QtTest>

#include <cstdlib>
#include <sched.h>

class TestThreadPolicy : public QObject {
    Q_OBJECT

private slots:
    void quotaText_data();
    void quotaText();
    void affinityLimitsTheDefault();
    void requestThenEnvironmentThenCpus();
    void environmentCount_data();
    void environmentCount();
    void threadsBeyondTheCpusAreSaidOnce();
    void theWarningNamesTheNumbersAndTheWayOut();
};

void TestThreadPolicy::quotaText_data()
{
    QTest::addColumn<QString>("cpuMax");
    QTest::addColumn<int>("cpus");  // 0: no limit
    QTest::newRow("no limit") << "max 100000" << 0;
    QTest::newRow("one and a half CPUs round up") << "150000 100000" << 2;
    QTest::newRow("half a CPU is one") << "50000 100000" << 1;
    QTest::newRow("exactly four") << "400000 100000" << 4;
    QTest::newRow("cgroup v1's -1 is no limit") << "-1 100000" << 0;
    QTest::newRow("an unreadable file") << "" << 0;
    QTest::newRow("words") << "lots of CPUs" << 0;
}

void TestThreadPolicy::quotaText()
{
    QFETCH(QString, cpuMax);
    QFETCH(int, cpus);
    const std::optional<unsigned> limit = cpusOfQuota(cpuMax.toStdString());
    QCOMPARE(limit.has_value(), cpus > 0);
    if (limit)
        QCOMPARE(int(*limit), cpus);
}

// As under taskset -c 0,1: the default follows the CPUs the process may use,
// not the machine's count.
void TestThreadPolicy::affinityLimitsTheDefault()
{
    cpu_set_t all;
    QCOMPARE(sched_getaffinity(0, sizeof all, &all), 0);
    const unsigned before = availableCpus();
    QVERIFY(before >= 1 && before <= unsigned(CPU_COUNT(&all)));
    std::vector<int> mine;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all))
            mine.push_back(c);
    for (std::size_t take : {std::size_t(1), std::size_t(2)}) {
        if (mine.size() < take)
            continue;
        cpu_set_t some;
        CPU_ZERO(&some);
        for (std::size_t i = 0; i < take; ++i)
            CPU_SET(mine[i], &some);
        QCOMPARE(sched_setaffinity(0, sizeof some, &some), 0);
        const unsigned cpus = availableCpus();
        const unsigned threads = threadCount(0);
        QCOMPARE(sched_setaffinity(0, sizeof all, &all), 0);
        // A cgroup quota may lower it further, never raise it.
        QVERIFY2(cpus >= 1 && cpus <= take, qPrintable(QString::number(cpus)));
        QCOMPARE(threads, cpus);
    }
    QCOMPARE(availableCpus(), before);
}

void TestThreadPolicy::requestThenEnvironmentThenCpus()
{
    qunsetenv("RELAXOGRAM_THREADS");
    QCOMPARE(threadCount(0), availableCpus());
    QCOMPARE(threadCount(3), 3u);
    QCOMPARE(threadCount(100000), 1024u);
    qputenv("RELAXOGRAM_THREADS", "5");
    QCOMPARE(threadCount(0), 5u);
    QCOMPARE(workerThreads(), 5u);
    QCOMPARE(threadCount(2), 2u);  // a tool's --threads comes first
    qputenv("RELAXOGRAM_THREADS", "4abc");
    QCOMPARE(threadCount(0), availableCpus());
    qunsetenv("RELAXOGRAM_THREADS");
}

void TestThreadPolicy::environmentCount_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("count");  // 0: none
    QTest::newRow("a count") << QByteArray("6") << 6;
    QTest::newRow("beyond the most") << QByteArray("5000") << 1024;
    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("negative") << QByteArray("-2") << 0;
    QTest::newRow("letters after it") << QByteArray("4abc") << 0;
}

void TestThreadPolicy::environmentCount()
{
    QFETCH(QByteArray, value);
    QFETCH(int, count);
    qputenv("RELAXOGRAM_THREADS", value);
    const ConsoleCapture capture;
    const std::optional<unsigned> got = threadsFromEnvironment();
    qunsetenv("RELAXOGRAM_THREADS");
    QCOMPARE(got.has_value(), count > 0);
    if (got)
        QCOMPARE(int(*got), count);
    QCOMPARE(capture.err(), std::string());  // the policy names a bad value, not this
}

// As under taskset -c 0 with RELAXOGRAM_THREADS=4: the threads are started as
// asked, and one line says that they outnumber the CPUs.
void TestThreadPolicy::threadsBeyondTheCpusAreSaidOnce()
{
    cpu_set_t all;
    QCOMPARE(sched_getaffinity(0, sizeof all, &all), 0);
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    QCOMPARE(sched_setaffinity(0, sizeof one, &one), 0);
    std::string said;
    std::vector<unsigned> counts;
    {
        const ConsoleCapture capture;
        qputenv("RELAXOGRAM_THREADS", "4");
        counts.push_back(threadCount(0));
        counts.push_back(workerThreads());  // the same request: not said again
        counts.push_back(threadCount(3));   // a tool's own request is named as such
        qputenv("RELAXOGRAM_THREADS", "1");
        counts.push_back(threadCount(0));  // within the CPU: nothing to say
        qunsetenv("RELAXOGRAM_THREADS");
        counts.push_back(threadCount(0));
        said = capture.err();
    }
    QCOMPARE(sched_setaffinity(0, sizeof all, &all), 0);
    QCOMPARE(counts, (std::vector<unsigned>{4, 4, 3, 1, 1}));
    // Unless a cgroup quota sets the limit, it is the affinity mask.
    const bool byQuota = said.find("CPU quota") != std::string::npos;
    const std::string expected = threadsBeyondCpus("RELAXOGRAM_THREADS=4", 1, byQuota) + "\n" +
                                 threadsBeyondCpus("--threads 3", 1, byQuota) + "\n";
    QCOMPARE(said, expected);
}

void TestThreadPolicy::theWarningNamesTheNumbersAndTheWayOut()
{
    const std::string bound = threadsBeyondCpus("RELAXOGRAM_THREADS=15", 1, false);
    QCOMPARE(bound, std::string("Warning: RELAXOGRAM_THREADS=15 asks for more threads than the 1 CPU that this "
                                "process may run on (its affinity mask); the threads take turns. Ask for at most "
                                "1, or let it run on more CPUs (under Open MPI: mpirun --bind-to none)."));
    const std::string quota = threadsBeyondCpus("--threads 8", 2, true);
    QCOMPARE(quota, std::string("Warning: --threads 8 asks for more threads than the 2 CPUs that the CPU quota of "
                                "this process's cgroup allows; the threads take turns. Ask for at most 2, or raise "
                                "the quota."));
}

QTEST_GUILESS_MAIN(TestThreadPolicy)
#include "tst_threadPolicy.moc"
