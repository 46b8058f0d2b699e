// SPDX-License-Identifier: MPL-2.0
// The worker pool: every part of a job done exactly once whatever the thread
// count, jobs nested in jobs, failures carried to the caller, parts taken in
// order by a caller without workers, later parts taken by a waiting caller,
// cancelling, batches left running while
// others come and go, workers that allocate nothing of their own, and a pool
// whose threads cannot all be started.
#include "base/workerPool.h"
#include "support/addressSpace.h"

#include <QtTest>

#include <csignal>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Allocations made on any thread but the watched one while watching is on:
// the pool's own work on its workers must make none.
std::atomic<bool> watching{false};
pthread_t watchedThread;
std::atomic<int> foreignAllocations{0};

void noteAllocation()
{
    if (watching.load(std::memory_order_relaxed) && !::pthread_equal(::pthread_self(), watchedThread))
        ++foreignAllocations;
}

}  // namespace

void *operator new(std::size_t bytes)
{
    noteAllocation();
    if (void *p = std::malloc(bytes > 0 ? bytes : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t bytes) { return operator new(bytes); }
void operator delete(void *p) noexcept
{
    if (p)
        noteAllocation();
    std::free(p);
}
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void *p, std::size_t) noexcept { operator delete(p); }


class TestWorkerPool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // First: the C library keeps the stacks of ended threads for new ones,
    // and a limit on the address space cannot take those away.
    void threadsThatCannotStartLeaveTheWorkToTheOthers();
    void everyPartOnce_data();
    void everyPartOnce();
    void nestedJobsFinish();
    void failureReachesCaller();
    void callerTakesPartsInOrderWithoutWorkers();
    void waitingCallerTakesLaterParts();
    void waitingCallerTakesNoPartFromItsBound();
    void cancelLeavesUntakenPartsUndone();
    void batchLeftRunningHoldsUpNoOther();
    void workersAllocateAndFreeNothing();
    void signalsGoToTheCallingThread();
};

void TestWorkerPool::everyPartOnce_data()
{
    QTest::addColumn<unsigned>("threads");
    QTest::addColumn<int>("parts");
    QTest::newRow("the caller alone") << 1u << 37;
    QTest::newRow("no parts") << 4u << 0;
    QTest::newRow("one part") << 4u << 1;
    QTest::newRow("fewer parts than threads") << 8u << 3;
    QTest::newRow("many small parts") << 4u << 5000;
    QTest::newRow("more threads than cores") << 48u << 301;
}

void TestWorkerPool::everyPartOnce()
{
    QFETCH(unsigned, threads);
    QFETCH(int, parts);
    WorkerPool pool(threads);
    QVERIFY(pool.threads() >= 1 && pool.threads() <= threads);

    std::vector<std::atomic<int>> runs(std::size_t(parts) + 1);
    pool.forEachPart(std::size_t(parts), [&](std::size_t p) { ++runs[p]; });
    for (int p = 0; p < parts; ++p)
        QCOMPARE(runs[std::size_t(p)].load(), 1);
    QCOMPARE(runs[std::size_t(parts)].load(), 0);

    // Slices cover [0, count) without gaps or overlaps, slice p from
    // count * p / parts.
    const std::size_t count = 1000;
    std::vector<std::atomic<int>> covered(count);
    std::vector<std::pair<std::size_t, std::size_t>> slices(static_cast<std::size_t>(parts));
    pool.forEachSlice(std::size_t(parts), count, [&](std::size_t p, std::size_t from, std::size_t to) {
        slices[p] = {from, to};
        for (std::size_t i = from; i < to; ++i)
            ++covered[i];
    });
    for (std::size_t i = 0; i < count && parts > 0; ++i)
        QCOMPARE(covered[i].load(), 1);
    for (std::size_t p = 0; p < std::size_t(parts); ++p) {
        QCOMPARE(slices[p].first, count * p / std::size_t(parts));
        QCOMPARE(slices[p].second, count * (p + 1) / std::size_t(parts));
    }
}

void TestWorkerPool::nestedJobsFinish()
{
    // Every outer part waits for an inner job on the same pool: with fewer
    // threads than outer parts, only the waiting threads' own help finishes
    // them.
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        WorkerPool pool(threads);
        std::atomic<long> sum{0};
        pool.forEachPart(12, [&](std::size_t outer) {
            pool.forEachPart(40, [&](std::size_t inner) {
                pool.forEachPart(2, [&](std::size_t leaf) { sum += long(outer * 1000 + inner * 2 + leaf); });
            });
        });
        long want = 0;
        for (long outer = 0; outer < 12; ++outer)
            for (long inner = 0; inner < 40; ++inner)
                want += 2 * (outer * 1000 + inner * 2) + 1;
        QCOMPARE(sum.load(), want);
    }
}

void TestWorkerPool::failureReachesCaller()
{
    WorkerPool pool(4);
    std::atomic<int> done{0};
    bool caught = false;
    try {
        pool.forEachPart(100, [&](std::size_t p) {
            if (p == 37)
                throw std::runtime_error("part 37 failed");
            ++done;
        });
    } catch (const std::runtime_error &e) {
        caught = QByteArray(e.what()) == "part 37 failed";
    }
    QVERIFY(caught);
    QCOMPARE(done.load(), 99);  // the others still ran

    // The pool goes on working after a failure.
    std::atomic<int> after{0};
    pool.forEachPart(50, [&](std::size_t) { ++after; });
    QCOMPARE(after.load(), 50);
}

void TestWorkerPool::callerTakesPartsInOrderWithoutWorkers()
{
    WorkerPool pool(1);
    QCOMPARE(pool.threads(), 1u);
    std::vector<std::size_t> order;
    const std::thread::id caller = std::this_thread::get_id();
    bool onCaller = true;
    const auto batch = pool.start(10, [&](std::size_t p) {
        order.push_back(p);
        onCaller = onCaller && std::this_thread::get_id() == caller;
    });
    QVERIFY(order.empty());  // nobody else could have started them
    batch->waitFor(3);
    QCOMPARE(order, (std::vector<std::size_t>{0, 1, 2, 3}));
    batch->waitFor(1);  // done already: nothing more runs
    QCOMPARE(order.size(), std::size_t(4));
    batch->cancel();
    QCOMPARE(order.size(), std::size_t(4));
    QVERIFY(onCaller);
}

void TestWorkerPool::waitingCallerTakesLaterParts()
{
    // The one worker holds part 0 until part 1 is done; a caller waiting for
    // part 0 must take part 1 itself, or nothing moves. Once part 0 ends the
    // worker may share the rest.
    WorkerPool pool(2);
    QCOMPARE(pool.threads(), 2u);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> firstStarted{false};
    std::atomic<bool> secondDone{false};
    std::atomic<bool> firstSawSecond{false};
    std::atomic<bool> secondOnCaller{false};
    std::atomic<int> runs[6] = {};
    const auto batch = pool.start(6, [&](std::size_t p) {
        ++runs[p];
        if (p == 0) {
            firstStarted = true;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!secondDone.load() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            firstSawSecond = secondDone.load();
            return;
        }
        if (p == 1) {
            secondOnCaller = std::this_thread::get_id() == caller;
            secondDone = true;
        }
    });
    while (!firstStarted.load())
        std::this_thread::yield();
    batch->waitForTakingLater(0);
    QVERIFY(firstSawSecond.load());
    QVERIFY(secondOnCaller.load());  // the worker was in part 0 until then
    batch->waitForTakingLater(5);
    batch->waitForAll();
    for (const std::atomic<int> &r : runs)
        QCOMPARE(r.load(), 1);
}

// With a bound the waiting caller takes the later parts before it only; the
// worker, once out of part 0, takes the others.
void TestWorkerPool::waitingCallerTakesNoPartFromItsBound()
{
    WorkerPool pool(2);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> firstStarted{false};
    std::atomic<bool> release{false};
    std::atomic<int> onCaller[8] = {};
    const auto batch = pool.start(8, [&](std::size_t p) {
        if (std::this_thread::get_id() == caller)
            ++onCaller[p];
        if (p == 0) {
            firstStarted = true;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!release.load() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            return;
        }
        if (p == 2)
            release = true;
    });
    while (!firstStarted.load())
        std::this_thread::yield();
    batch->waitForTakingLater(0, 3);
    QCOMPARE(onCaller[1].load(), 1);  // the worker was in part 0 until part 2 ended
    QCOMPARE(onCaller[2].load(), 1);
    for (std::size_t p = 3; p < 8; ++p)
        QCOMPARE(onCaller[p].load(), 0);
    batch->waitForAll();
}

void TestWorkerPool::cancelLeavesUntakenPartsUndone()
{
    WorkerPool pool(4);
    std::atomic<bool> gate{false};
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    const auto batch = pool.start(1000, [&](std::size_t) {
        ++started;
        while (!gate.load())
            std::this_thread::yield();
        ++finished;
    });
    // Wait until the workers are held inside their parts, then cancel.
    while (started.load() < int(pool.threads()) - 1)
        std::this_thread::yield();
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate = true;
    });
    batch->cancel();  // returns only once the parts under way are done
    opener.join();
    const int atCancel = finished.load();
    QCOMPARE(atCancel, started.load());
    QVERIFY(atCancel < 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QCOMPARE(finished.load(), atCancel);  // nothing ran after cancel returned
}

void TestWorkerPool::batchLeftRunningHoldsUpNoOther()
{
    // A batch whose parts are held up (a thread the system holds back) runs
    // on while later batches start and finish, on the workers that are free
    // or on the caller; dropping it waits for the parts under way.
    for (unsigned threads : {1u, 2u, 4u}) {
        WorkerPool pool(threads);
        std::atomic<bool> gate{false};
        std::atomic<int> slowDone{0};
        std::atomic<int> slowStarted{0};
        auto slow = pool.start(3, [&](std::size_t) {
            ++slowStarted;
            while (!gate.load())
                std::this_thread::yield();
            ++slowDone;
        });
        // Wait until the workers hold every slow part they can take.
        const int held = std::min(3, int(pool.threads()) - 1);
        while (slowStarted.load() < held)
            std::this_thread::yield();
        for (int round = 0; round < 20; ++round) {
            std::atomic<int> quick{0};
            pool.forEachPart(16, [&](std::size_t) { ++quick; });
            QCOMPARE(quick.load(), 16);
        }
        QCOMPARE(slowDone.load(), 0);
        std::thread opener([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gate = true;
        });
        slow.reset();  // returns once the parts that were taken are done
        opener.join();
        QCOMPARE(slowDone.load(), held);
    }
}

void TestWorkerPool::workersAllocateAndFreeNothing()
{
    // A worker that touches the allocator takes an arena of its own, tens of
    // megabytes of address space under a limit: the pool must not, however
    // its batches end (waited for, waited for in part, dropped at once), even
    // when the worker is the last to let go of one.
    WorkerPool pool(6);
    QVERIFY(pool.threads() > 1);
    std::atomic<long> sum{0};
    const std::array<long, 8> big{{1, 2, 3, 4, 5, 6, 7, 8}};  // too large for the job's own room
    watchedThread = ::pthread_self();
    foreignAllocations = 0;
    watching = true;
    for (int round = 0; round < 3000; ++round) {
        auto batch = pool.start(std::size_t(1 + round % 9), [&sum, big](std::size_t p) { sum += big[p % 8]; });
        if (round % 3 == 0)
            batch->waitForAll();
        else if (round % 3 == 1)
            batch->waitFor(0);
    }
    watching = false;
    QCOMPARE(foreignAllocations.load(), 0);
    QVERIFY(sum.load() > 0);
}

void TestWorkerPool::threadsThatCannotStartLeaveTheWorkToTheOthers()
{
#ifdef RELAXOGRAM_SANITIZED
    QSKIP("AddressSanitizer reserves far more address space than the limit allows");
#endif
    rlimit old{};
    QCOMPARE(::getrlimit(RLIMIT_AS, &old), 0);
    // Room for no thread stack beyond what is in use (only for the pool's own
    // small allocations), then for a few.
    for (const std::size_t room : {std::size_t(256) << 10, std::size_t(16) << 20}) {
        std::unique_ptr<WorkerPool> pool;
        {
            rlimit tight = old;
            tight.rlim_cur = addressSpaceInUse() + room;
            QCOMPARE(::setrlimit(RLIMIT_AS, &tight), 0);
            pool = std::make_unique<WorkerPool>(64);
            QCOMPARE(::setrlimit(RLIMIT_AS, &old), 0);
        }
        QVERIFY2(pool->threads() < 64, "the limit let every thread start");
        if (room < (std::size_t(1) << 20))  // less than one worker's stack
            QCOMPARE(pool->threads(), 1u);

        std::vector<std::atomic<int>> runs(500);
        pool->forEachPart(runs.size(), [&](std::size_t p) { ++runs[p]; });
        for (const std::atomic<int> &r : runs)
            QCOMPARE(r.load(), 1);
        std::vector<int> inOrder;
        const auto batch = pool->start(20, [&](std::size_t p) {
            static std::mutex m;
            const std::lock_guard<std::mutex> lock(m);
            inOrder.push_back(int(p));
        });
        for (std::size_t p = 0; p < 20; ++p)
            batch->waitFor(p);
        std::sort(inOrder.begin(), inOrder.end());
        QCOMPARE(inOrder.size(), std::size_t(20));
        for (int p = 0; p < 20; ++p)
            QCOMPARE(inOrder[std::size_t(p)], p);
    }
}

void TestWorkerPool::signalsGoToTheCallingThread()
{
    // A Ctrl-C during a run must reach the thread that checks for it and
    // blocks it while the maps are written, not a worker.
    WorkerPool pool(4);
    QVERIFY(pool.threads() > 1);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> onWorkers{0};
    std::atomic<int> unblocked{0};
    pool.forEachPart(200, [&](std::size_t) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // time for the workers to join in
        if (std::this_thread::get_id() == caller)
            return;
        ++onWorkers;
        sigset_t mask;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        for (int s : {SIGINT, SIGTERM, SIGHUP})
            if (!sigismember(&mask, s))
                ++unblocked;
    });
    QVERIFY(onWorkers.load() > 0);
    QCOMPARE(unblocked.load(), 0);
    sigset_t mine;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    QVERIFY(!sigismember(&mine, SIGINT));  // the caller's own mask is as it was
}

QTEST_GUILESS_MAIN(TestWorkerPool)
#include "tst_workerPool.moc"
