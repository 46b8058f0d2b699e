/*
 * Worker threads sleep until runRound publishes a round under mutex_, then take its indices one at
 * a time from next_ and count each finished task off mustLeft_ or lateLeft_. The calling thread
 * meanwhile runs its own job, opens the gate and sleeps until those counters let the round end. A
 * late task may outlast its round, so late tasks are counted in two slots that alternate with the
 * round's parity. Rounds must be started one after another, not from two threads at once.
 */
#include "taskRounds.h"

#include <algorithm>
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
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);  // the threads inherit the mask
    // Room for every handle comes first, so push_back cannot throw and leave a started thread
    // unrecorded.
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
    wait();
    {
        // Set under the lock, so that a worker between testing quit_ and falling asleep cannot
        // miss the wake-up.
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

void TaskRounds::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    taskDone_.wait(lock, [&] { return next_ == count_ && lateLeft_[0] == 0 && lateLeft_[1] == 0; });
}

void TaskRounds::runRound(std::size_t count, std::size_t gate, std::size_t lateFrom, std::size_t lateTo,
                          Task task, const void *context, JobFunction job, const void *jobContext)
{
    if (threads_.empty()) {
        // With count 5 and gate 3 this runs 0 to 2, the job, then 3 and 4.
        for (std::size_t i = 0; i < count && i < gate; ++i)
            task(context, i);
        job(jobContext);
        for (std::size_t i = gate; i < count; ++i)
            task(context, i);
        return;
    }
    lateFrom = std::min(lateFrom, count);
    // With count 10, a late range [8, 20) becomes [8, 10), which leaves 8 tasks in mustLeft_; one
    // starting at 12 becomes empty.
    lateTo = std::max(lateFrom, std::min(lateTo, count));
    std::size_t parity;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The slot of this parity is already zero, because the round before did not return until
        // it was.
        parity = ++round_ & 1;
        count_ = count;
        gate_ = gate;
        lateFrom_ = lateFrom;
        lateTo_ = lateTo;
        next_ = 0;
        mustLeft_ = count - (lateTo - lateFrom);
        lateLeft_[parity] = lateTo - lateFrom;
        gateOpen_ = false;
        task_ = task;
        context_ = context;
    }
    roundStarted_.notify_all();
    job(jobContext);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gateOpen_ = true;
    }
    gateOpened_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    taskDone_.wait(lock, [&] { return mustLeft_ == 0 && next_ == count_ && lateLeft_[1 - parity] == 0; });
}

void TaskRounds::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        roundStarted_.wait(lock, [&] { return quit_ || next_ < count_; });
        if (quit_)
            return;
        const std::size_t i = next_++;
        if (next_ == count_)
            taskDone_.notify_all();  // the round may end while late tasks still run
        const std::size_t parity = round_ & 1;
        const bool late = i >= lateFrom_ && i < lateTo_;
        if (i >= gate_)
            gateOpened_.wait(lock, [&] { return gateOpen_; });
        const Task task = task_;
        const void *context = context_;
        lock.unlock();
        task(context, i);
        lock.lock();
        // The parity was noted when the task was taken, since round_ may have moved on while a
        // late task ran.
        if (late ? --lateLeft_[parity] == 0 : --mustLeft_ == 0)
            taskDone_.notify_all();
    }
}
