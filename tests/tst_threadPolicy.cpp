// The thread policy: an explicit request, then RELAXOGRAM_THREADS, then the
// CPUs that the affinity mask and the cgroup quota leave to the process.

#include "workerThreads.h"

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

QTEST_GUILESS_MAIN(TestThreadPolicy)
#include "tst_threadPolicy.moc"
