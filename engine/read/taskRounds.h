#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <pthread.h>
#include <vector>

// A few worker threads that run rounds of numbered tasks. The calling thread
// hands over a round, may do one job of its own meanwhile, then waits: the
// tasks from `gate` on wait until that job is done. Tasks in [lateFrom,
// lateTo) may still run after the round has returned: the next round waits
// for them instead, so that a thread held up in one of them (a busy machine)
// does not hold up the rest. The threads are started once, with small stacks
// and every signal blocked (signals go to the calling thread), and allocate
// nothing while they work. Where no thread can be started, the calling
// thread runs the tasks itself, in order.
class TaskRounds {
public:
    // A round's tasks: task(context, i).
    using Task = void (*)(const void *context, std::size_t i);

    explicit TaskRounds(unsigned threads);
    ~TaskRounds();  // waits for the tasks still running
    TaskRounds(const TaskRounds &) = delete;
    TaskRounds &operator=(const TaskRounds &) = delete;

    unsigned threads() const { return unsigned(threads_.size()); }

    // Runs task(context, i) for every i in [0, count); meanwhile runs
    // beforeGate() on this thread. Returns when the round's tasks outside
    // [lateFrom, lateTo) and the late tasks of the round before are done; the
    // context must stay valid until the next round has returned (or until
    // wait). Neither may throw.
    template <class Job>
    void run(std::size_t count, std::size_t gate, std::size_t lateFrom, std::size_t lateTo, Task task,
             const void *context, const Job &beforeGate)
    {
        runRound(count, gate, lateFrom, lateTo, task, context, &callJob<Job>, &beforeGate);
    }

    // Waits for the late tasks of the last round.
    void wait();

private:
    using JobFunction = void (*)(const void *);
    template <class Job> static void callJob(const void *job) { (*static_cast<const Job *>(job))(); }

    void runRound(std::size_t count, std::size_t gate, std::size_t lateFrom, std::size_t lateTo,
                  Task task, const void *context, JobFunction job, const void *jobContext);
    static void *threadMain(void *self);
    void work();

    std::mutex mutex_;
    std::condition_variable roundStarted_;
    std::condition_variable gateOpened_;
    std::condition_variable taskDone_;
    std::size_t round_ = 0;       // rounds started
    std::size_t count_ = 0;
    std::size_t gate_ = 0;
    std::size_t lateFrom_ = 0, lateTo_ = 0;
    std::size_t next_ = 0;        // the next task to take
    std::size_t mustLeft_ = 0;    // tasks of this round, not late, not yet done
    std::size_t lateLeft_[2] = {0, 0};  // late tasks not yet done, by the round's parity
    bool gateOpen_ = false;
    bool quit_ = false;
    Task task_ = nullptr;
    const void *context_ = nullptr;
    std::vector<pthread_t> threads_;
};
