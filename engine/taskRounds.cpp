/*
 * Hands out the numbered tasks of a round from one counter under a single mutex, so each index is
 * taken by exactly one thread. runRound fills in the shared fields, wakes the workers, runs the
 * caller's job, opens the gate and sleeps until no task is unfinished; work() holds the lock only
 * between tasks. The same fields serve every round, so calls to runRound must not overlap.
 */
#include "taskRounds.h"

#include <csignal>

namespace {

// Parsing and copying need little stack; eight megabytes of address space per
// thread would count against a memory limit for nothing.
constexpr std::size_t kStackSize = std::size_t(512) << 10;

}  // namespace

TaskRounds::TaskRounds(unsigned threads)
{
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return;
    ::pthread_attr_setstacksize(&attributes, kStackSize);
    // Blocking signals before pthread_create leaves no moment in which a new thread could take
    // one; the caller's own mask returns after the loop.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);  // the threads inherit the mask
    threads_.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
        pthread_t thread;
        if (::pthread_create(&thread, &attributes, &TaskRounds::threadMain, this) != 0)
            break;  // the threads there are (or this one) do the work
        threads_.push_back(thread);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attributes);
}

TaskRounds::~TaskRounds()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    roundStarted_.notify_all();
    for (pthread_t thread : threads_)
        ::pthread_join(thread, nullptr);
}

void *TaskRounds::threadMain(void *self)
{
    static_cast<TaskRounds *>(self)->work();
    return nullptr;
}

void TaskRounds::runRound(std::size_t count, std::size_t gate, TaskFunction task,
                          const void *taskContext, JobFunction job, const void *jobContext)
{
    if (threads_.empty()) {
        for (std::size_t i = 0; i < count && i < gate; ++i)
            task(taskContext, i);
        job(jobContext);
        for (std::size_t i = gate; i < count; ++i)
            task(taskContext, i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++round_;
        count_ = count;
        gate_ = gate;
        next_ = 0;
        unfinished_ = count;
        gateOpen_ = false;
        task_ = task;
        taskContext_ = taskContext;
    }
    roundStarted_.notify_all();
    job(jobContext);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gateOpen_ = true;
    }
    gateOpened_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    // task and job contexts point at the caller's objects, so returning before the last task ends
    // would leave workers with dangling pointers. With count 0 this returns at once.
    roundDone_.wait(lock, [&] { return unfinished_ == 0; });
}

void TaskRounds::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        roundStarted_.wait(lock, [&] { return quit_ || next_ < count_; });
        if (quit_)
            return;
        const std::size_t i = next_++;
        // With count 5 and gate 3, tasks 0 to 2 start immediately, while whoever takes 3 or 4
        // sleeps here, its index already claimed.
        if (i >= gate_)
            gateOpened_.wait(lock, [&] { return gateOpen_; });
        const TaskFunction task = task_;
        const void *context = taskContext_;
        lock.unlock();
        task(context, i);
        lock.lock();
        if (--unfinished_ == 0)
            roundDone_.notify_all();
    }
}
