// SPDX-License-Identifier: MPL-2.0
// The ordered run: every item made once and consumed in order on the calling
// thread whatever the thread count, never more than the lookahead made ahead,
// an early stop that makes nothing more, a failure of make carried to the
// caller at its item's turn, and a pool without workers.
#include "base/orderedRun.h"
#include "base/workerPool.h"

#include <QtTest>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Each test hands runOrdered two lambdas: a make, which may run on any thread of the pool, and a
// consume, which takes the results. Both record what they see in locals of the test. What make
// writes is atomic, except in the last test, whose pool has a single thread; consume may also
// write plain variables. Checks wait until runOrdered has returned, since QCOMPARE and QVERIFY
// leave a function by a bare return, which a lambda returning a value cannot hold.
class TestOrderedRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void consumedInOrderOnTheCaller_data();
    void consumedInOrderOnTheCaller();
    void stopsEarly();
    void failureOfMakeReachesTheCaller();
    void callerAloneMakesEachItemJustBeforeItsTurn();
};

void TestOrderedRun::consumedInOrderOnTheCaller_data()
{
    QTest::addColumn<unsigned>("threads");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("lookahead");  // 0: the default
    QTest::newRow("nothing to do") << 4u << 0 << 0;
    QTest::newRow("one item") << 4u << 1 << 0;
    QTest::newRow("fewer items than the lookahead") << 8u << 5 << 0;
    QTest::newRow("many items, default lookahead") << 4u << 2000 << 0;
    QTest::newRow("a lookahead of one") << 4u << 300 << 1;
    // Here the bound is 3 although eight threads could take items, so the lookahead has to hold
    // the threads back.
    QTest::newRow("a lookahead below the thread count") << 8u << 300 << 3;
    QTest::newRow("more threads than cores") << 48u << 500 << 0;
}

void TestOrderedRun::consumedInOrderOnTheCaller()
{
    QFETCH(unsigned, threads);
    QFETCH(int, count);
    QFETCH(int, lookahead);
    WorkerPool pool(threads);
    // An explicit lookahead is itself the bound; 0 makes the bound grow with the pool's thread
    // count.
    const std::size_t bound = lookahead > 0 ? std::size_t(lookahead) : kOrderedLookaheadPerThread * pool.threads();
    const std::thread::id caller = std::this_thread::get_id();

    // One slot more than there are items, so that a make called with count itself is recorded
    // inside the vector instead of writing past its end.
    std::vector<std::atomic<int>> made(std::size_t(count) + 1);
    std::atomic<std::size_t> consumed{0};  // the items consume has finished with
    std::atomic<std::size_t> farthestAhead{0};
    std::vector<std::size_t> order;
    bool allOnCaller = true;
    const bool completed = runOrdered(
        pool, std::size_t(count),
        [&](std::size_t i) {
            ++made[i];
            // The subtraction cannot wrap: item i is consumed only after this make has returned,
            // so consumed is at most i. With items 0 to 4 finished, consumed is 5 and making item
            // 8 counts as 3 ahead.
            const std::size_t ahead = i - consumed.load();
            std::size_t seen = farthestAhead.load();
            // Keeps the maximum over all threads. A failed exchange reloads seen, so the loop ends
            // once ahead is stored or a value at least as large is there; a plain store could
            // overwrite a larger one.
            while (ahead > seen && !farthestAhead.compare_exchange_weak(seen, ahead)) {
            }
            // Some work, so that the workers run ahead if they may.
            std::string text;
            // Length and content both follow from i: item 8 has 51 numbers, starting at 248. A
            // text delivered under another index therefore cannot match.
            for (std::size_t k = 0; k < 50 + i % 7; ++k)
                text += std::to_string(i * 31 + k) + ' ';
            return text;
        },
        [&](std::size_t i, std::string &text) {
            allOnCaller = allOnCaller && std::this_thread::get_id() == caller;
            std::string want;
            for (std::size_t k = 0; k < 50 + i % 7; ++k)
                want += std::to_string(i * 31 + k) + ' ';
            // Returning false stops the run, so a wrong text shows up below as completed being
            // false.
            if (text != want)
                return false;
            order.push_back(i);
            // Stored before consume returns, so a make that waited for this item to finish already
            // measures from the new value.
            consumed = i + 1;
            return true;
        },
        std::size_t(lookahead));
    QVERIFY(completed);
    QCOMPARE(order.size(), std::size_t(count));
    for (std::size_t i = 0; i < order.size(); ++i)
        QCOMPARE(order[i], i);
    for (int i = 0; i < count; ++i)
        QCOMPARE(made[std::size_t(i)].load(), 1);
    // The spare slot stays at zero: no item past the end was made.
    QCOMPARE(made[std::size_t(count)].load(), 0);
    QVERIFY(allOnCaller);
    QVERIFY2(farthestAhead.load() <= bound,
             qPrintable(QString("made %1 items ahead, bound %2").arg(farthestAhead.load()).arg(bound)));
}

void TestOrderedRun::stopsEarly()
{
    for (unsigned threads : {1u, 3u, 8u}) {
        WorkerPool pool(threads);
        const std::size_t lookahead = 4;
        std::atomic<int> madeCount{0};
        std::atomic<std::size_t> highest{0};
        std::vector<std::size_t> consumedItems;
        const bool completed = runOrdered(
            pool, 1000,
            [&](std::size_t i) {
                ++madeCount;
                std::size_t seen = highest.load();
                while (i > seen && !highest.compare_exchange_weak(seen, i)) {
                }
                return int(i);
            },
            [&](std::size_t i, int &item) {
                consumedItems.push_back(std::size_t(item));
                // The item is pushed before this test, so item 9 is still consumed and the list
                // holds ten items, 0 to 9.
                return i < 9;  // stop after item 9
            },
            lookahead);
        QVERIFY(!completed);
        QCOMPARE(consumedItems.size(), std::size_t(10));
        QCOMPARE(consumedItems.back(), std::size_t(9));
        // Items past the stop were at most the lookahead; none made after.
        QVERIFY2(highest.load() <= 9 + lookahead, qPrintable(QString::number(highest.load())));
        const int atReturn = madeCount.load();
        // With item 9 in consume, make may have reached item 13, which gives 14 items, 0 to 13.
        QVERIFY(atReturn <= int(10 + lookahead));
        // Time for a worker that is still making items to raise the counter and be noticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QCOMPARE(madeCount.load(), atReturn);
    }
}

void TestOrderedRun::failureOfMakeReachesTheCaller()
{
    for (unsigned threads : {1u, 4u}) {
        WorkerPool pool(threads);
        std::size_t consumedBefore = 0;
        bool caught = false;
        try {
            runOrdered(
                pool, 200,
                [](std::size_t i) {
                    // With four threads this may be thrown while earlier items still wait to be
                    // consumed; the exception must then be held back until their turns are over.
                    if (i == 57)
                        throw std::runtime_error("item 57 failed");
                    return i;
                },
                [&](std::size_t i, std::size_t &item) {
                    consumedBefore = i + 1;
                    return item == i;
                });
        } catch (const std::runtime_error &e) {
            caught = QByteArray(e.what()) == "item 57 failed";
        }
        QVERIFY(caught);
        QCOMPARE(consumedBefore, std::size_t(57));  // every item before it, in order
        // The pool goes on working.
        std::atomic<int> after{0};
        // The same pool is used again, so a worker lost to the exception or work left behind would
        // show here.
        pool.forEachPart(30, [&](std::size_t) { ++after; });
        QCOMPARE(after.load(), 30);
    }
}

void TestOrderedRun::callerAloneMakesEachItemJustBeforeItsTurn()
{
    // No worker started (a thread limit): nothing is made before its turn,
    // so the run holds one item at a time.
    WorkerPool pool(1);
    QCOMPARE(pool.threads(), 1u);
    // A plain vector that both lambdas may write, because with one thread they run in turn on the
    // caller.
    std::vector<std::string> events;
    const bool completed = runOrdered(
        pool, 4,
        [&](std::size_t i) {
            events.push_back("make " + std::to_string(i));
            return i;
        },
        [&](std::size_t i, std::size_t &) {
            events.push_back("consume " + std::to_string(i));
            return true;
        });
    QVERIFY(completed);
    // Making even one item ahead would put "make 1" before "consume 0".
    const std::vector<std::string> want = {"make 0", "consume 0", "make 1", "consume 1",
                                           "make 2", "consume 2", "make 3", "consume 3"};
    QCOMPARE(events, want);
}

QTEST_GUILESS_MAIN(TestOrderedRun)
#include "tst_orderedRun.moc"
