// SPDX-License-Identifier: MPL-2.0
#include "base/workerPool.h"

#include <algorithm>
#include <csignal>

namespace {

// The deepest a worker goes is the tree's build, a few dozen small frames;
// eight megabytes of address space per thread would count against a memory
// limit for nothing.
constexpr std::size_t kStackSize = std::size_t(1) << 20;

}  // namespace

WorkerPool::WorkerPool(unsigned threads)
{
    pthread_attr_t attributes;
    if (threads <= 1 || ::pthread_attr_init(&attributes) != 0)
        return;
    ::pthread_attr_setstacksize(&attributes, kStackSize);
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);  // the workers inherit the mask
    workers_.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) {
        pthread_t worker;
        if (::pthread_create(&worker, &attributes, &WorkerPool::workerMain, this) != 0)
            break;  // the system lets no more start: the others share the work
        workers_.push_back(worker);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attributes);
}

void *WorkerPool::workerMain(void *pool)
{
    static_cast<WorkerPool *>(pool)->work();
    return nullptr;
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    workAvailable_.notify_all();
    for (pthread_t t : workers_)
        ::pthread_join(t, nullptr);
}

void WorkerPool::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workAvailable_.wait(lock, [this] { return stopping_ || !open_.empty(); });
        if (open_.empty())
            return;
        // Held by a plain pointer: the batch's owner keeps it, and its
        // destructor waits until every worker has let go of it.
        Batch &batch = *open_.front();
        ++batch.holders_;
        lock.unlock();
        const bool ran = runOnePart(batch);
        lock.lock();
        if (!ran)
            retireLocked(batch);
        if (--batch.holders_ == 0)
            workerLeft_.notify_all();
    }
}

bool WorkerPool::runOnePart(Batch &batch, std::size_t below)
{
    std::size_t part = 0;
    if (!batch.claim(part, below))
        return false;
    std::exception_ptr error;
    try {
        batch.job_(part);
    } catch (...) {
        error = std::current_exception();
    }
    batch.finish(part, error);
    return true;
}

void WorkerPool::retire(Batch &batch)
{
    std::lock_guard<std::mutex> lock(mutex_);
    retireLocked(batch);
}

void WorkerPool::retireLocked(Batch &batch)
{
    const auto it = std::find(open_.begin(), open_.end(), &batch);
    if (it != open_.end())
        open_.erase(it);
}

std::shared_ptr<WorkerPool::Batch> WorkerPool::start(std::size_t parts,
                                                     std::function<void(std::size_t)> job)
{
    auto batch = std::make_shared<Batch>(*this, parts, std::move(job));
    if (parts == 0 || workers_.empty())
        return batch;  // the caller does the parts as it waits for them
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.push_back(batch.get());
    }
    // As many workers as there are parts; the others sleep on.
    if (parts >= workers_.size())
        workAvailable_.notify_all();
    else
        for (std::size_t p = 0; p < parts; ++p)
            workAvailable_.notify_one();
    return batch;
}

void WorkerPool::forEachPart(std::size_t parts, const std::function<void(std::size_t)> &job)
{
    if (parts == 1) {
        job(0);
        return;
    }
    start(parts, job)->waitForAll();
}

WorkerPool::Batch::Batch(WorkerPool &pool, std::size_t parts, std::function<void(std::size_t)> job)
    : pool_(pool), parts_(parts), job_(std::move(job)), done_(parts, 0)
{
}

WorkerPool::Batch::~Batch()
{
    cancel();
    std::unique_lock<std::mutex> lock(pool_.mutex_);
    pool_.workerLeft_.wait(lock, [this] { return holders_ == 0; });
}

bool WorkerPool::Batch::claim(std::size_t &part, std::size_t below)
{
    const std::size_t end = std::min(parts_, below);
    if (end == parts_) {  // the common case: one fetch_add, no retries
        if (next_.load(std::memory_order_relaxed) >= parts_)
            return false;
        part = next_.fetch_add(1);
        return part < parts_;
    }
    std::size_t next = next_.load();
    while (next < end)
        if (next_.compare_exchange_weak(next, next + 1)) {
            part = next;
            return true;
        }
    return false;
}

void WorkerPool::Batch::finish(std::size_t part, std::exception_ptr error)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_[part] = 1;
        ++finished_;
        if (error && !error_)
            error_ = error;
    }
    partDone_.notify_all();
}

void WorkerPool::Batch::rethrow()
{
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        error = error_;
    }
    if (error)
        std::rethrow_exception(error);
}

void WorkerPool::Batch::waitFor(std::size_t part)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (done_[part])
                break;
            if (next_.load() > part) {
                // Taken by a worker: it is under way.
                partDone_.wait(lock, [&] { return done_[part] != 0; });
                break;
            }
        }
        // Nobody took it yet: do the next part here, which is it or one before.
        pool_.runOnePart(*this);
    }
    rethrow();
}

void WorkerPool::Batch::waitForTakingLater(std::size_t part, std::size_t below)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (done_[part])
                break;
        }
        if (!pool_.runOnePart(*this, below)) {
            // Every part before `below` is taken: this one is under way on a worker.
            std::unique_lock<std::mutex> lock(mutex_);
            partDone_.wait(lock, [&] { return done_[part] != 0; });
            break;
        }
    }
    rethrow();
}

void WorkerPool::Batch::waitForAll()
{
    while (pool_.runOnePart(*this)) {
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        partDone_.wait(lock, [&] { return finished_ == parts_; });
    }
    pool_.retire(*this);
    rethrow();
}

void WorkerPool::Batch::cancel()
{
    const std::size_t before = next_.exchange(parts_);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Once cancelled no part can be taken any more: a second cancel (the
        // destructor's) waits for the same parts as the first.
        if (!cancelled_) {
            cancelled_ = true;
            claimed_ = std::min(before, parts_);
        }
        partDone_.wait(lock, [&] { return finished_ >= claimed_; });
    }
    pool_.retire(*this);
}
