// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <vector>

// Worker threads started once and given one job after another: the matcher's
// check and build, the matching and the formatting of a run all share them
// instead of starting threads of their own for every step. The reader (one
// pool per file) and the tools run on it too; it is the program's one way to
// share work among threads.
//
// A job is cut into parts that any thread may take, the caller's included, so
// nothing waits for a thread that never started: a pool whose threads could
// not all be started (a memory or thread limit) does the same work with the
// ones it has, and one without any worker does it all on the calling thread.
// A part may itself run a job on the pool; the thread waiting for it takes
// parts meanwhile, so nesting never deadlocks.
//
// The pool itself allocates and frees nothing on its workers: a batch is
// made and freed by its owner's thread, so that workers running jobs which
// allocate nothing (the reader's) never take an allocator arena of their own,
// which would count against a limit on the address space.
class WorkerPool {
public:
    class Batch;

    // Up to threads - 1 workers: the calling thread is the last one. They get
    // small stacks, so that a limit on the address space leaves room for the
    // data, and every signal blocked, so that signals reach the calling thread.
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // The workers that did start, plus the calling thread.
    unsigned threads() const { return unsigned(workers_.size()) + 1; }

    // How many parts to cut `items` into, each of at least `least` items:
    // several per thread, so that a thread the system holds back on a busy
    // machine delays only a small share while the others take the rest.
    std::size_t partsFor(std::size_t items, std::size_t least) const
    {
        const std::size_t most = kPartsPerThread * threads();
        const std::size_t byItems = least > 0 ? items / least : items;
        return byItems < 1 ? 1 : byItems < most ? byItems : most;
    }
    static constexpr std::size_t kPartsPerThread = 4;

    // Runs job(part) for every part in [0, parts) and returns when all are
    // done; the first exception a part throws is thrown here, after the rest
    // have ended.
    void forEachPart(std::size_t parts, const std::function<void(std::size_t)> &job);

    // Cuts [0, count) into parts even slices, slice p running from
    // count * p / parts, and runs job(part, from, to) for each.
    template <class Job>
    void forEachSlice(std::size_t parts, std::size_t count, const Job &job)
    {
        forEachPart(parts, [&](std::size_t p) { job(p, count * p / parts, count * (p + 1) / parts); });
    }

    // Starts the parts in the background, lowest first (older batches before
    // newer ones), and returns at once; the caller takes the results through
    // Batch::waitFor in any order. A batch that the caller does not wait for
    // at once runs on meanwhile: a step may leave its slow parts running and
    // wait for them a step later, so that a worker the system holds back in
    // one of them does not hold up the steps in between.
    std::shared_ptr<Batch> start(std::size_t parts, std::function<void(std::size_t)> job);

private:
    static void *workerMain(void *pool);
    void work();
    // Runs the lowest part nobody took, if it lies below `below`.
    bool runOnePart(Batch &batch, std::size_t below = std::numeric_limits<std::size_t>::max());
    void retire(Batch &batch);
    void retireLocked(Batch &batch);

    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable workerLeft_;  // a worker let go of a batch
    std::vector<Batch *> open_;           // batches with parts nobody took yet
    bool stopping_ = false;
    std::vector<pthread_t> workers_;
};

// One job's parts in flight.
class WorkerPool::Batch {
public:
    Batch(WorkerPool &pool, std::size_t parts, std::function<void(std::size_t)> job);
    // Cancels what is left and waits until no worker holds the batch any
    // more, so that it ends here, on the thread that drops it.
    ~Batch();
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

    // Returns once the part is done, doing it and the parts before it on the
    // calling thread when no worker has taken them yet. Throws what the part
    // threw.
    void waitFor(std::size_t part);
    // The same, but while a worker has the part the calling thread takes the
    // parts after it that nobody took yet instead of sleeping: for a caller
    // that hands the parts out in order, whose thread would otherwise wait
    // on the workers throughout (with one worker, at the speed of one). It
    // takes none from `below` on: a caller that lets the workers run only a
    // few parts ahead of it would otherwise run far ahead itself, handing
    // nothing out meanwhile, while they wait for it.
    void waitForTakingLater(std::size_t part, std::size_t below = std::numeric_limits<std::size_t>::max());
    // Returns once every part is done, taking parts meanwhile.
    void waitForAll();
    // Leaves the parts nobody has taken undone and waits for the others.
    void cancel();

private:
    friend class WorkerPool;
    bool claim(std::size_t &part, std::size_t below);
    void finish(std::size_t part, std::exception_ptr error);
    void rethrow();

    WorkerPool &pool_;
    const std::size_t parts_;
    const std::function<void(std::size_t)> job_;
    std::atomic<std::size_t> next_{0};   // the lowest part nobody took
    std::size_t finished_ = 0;           // guarded by mutex_
    std::vector<unsigned char> done_;    // guarded by mutex_
    std::exception_ptr error_;           // guarded by mutex_
    bool cancelled_ = false;             // guarded by mutex_
    std::size_t claimed_ = 0;            // parts taken when cancelled; guarded by mutex_
    std::size_t holders_ = 0;            // workers inside; guarded by the pool's mutex_
    std::mutex mutex_;
    std::condition_variable partDone_;
};
