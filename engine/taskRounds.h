#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <pthread.h>
#include <vector>

// A few worker threads that run rounds of numbered tasks. The calling thread
// hands over a round, may do one job of its own meanwhile, then waits: the
// tasks from `gate` on wait until that job is done. The threads are started
// once, with small stacks and every signal blocked (signals go to the calling
// thread), and allocate nothing while they work. Where no thread can be
// started, the calling thread runs the tasks itself, in order.
class TaskRounds {
public:
    explicit TaskRounds(unsigned threads);
    ~TaskRounds();
    TaskRounds(const TaskRounds &) = delete;
    TaskRounds &operator=(const TaskRounds &) = delete;

    unsigned threads() const { return unsigned(threads_.size()); }

    // Runs task(i) for every i in [0, count); meanwhile runs beforeGate() on
    // this thread, and tasks i >= gate only start once it has returned.
    // Neither may throw.
    template <class Task, class Job>
    void run(std::size_t count, std::size_t gate, const Task &task, const Job &beforeGate)
    {
        runRound(count, gate, &call<Task>, &task, &callJob<Job>, &beforeGate);
    }

private:
    using TaskFunction = void (*)(const void *, std::size_t);
    using JobFunction = void (*)(const void *);
    template <class Task> static void call(const void *task, std::size_t i)
    {
        (*static_cast<const Task *>(task))(i);
    }
    template <class Job> static void callJob(const void *job) { (*static_cast<const Job *>(job))(); }

    void runRound(std::size_t count, std::size_t gate, TaskFunction task, const void *taskContext,
                  JobFunction job, const void *jobContext);
    static void *threadMain(void *self);
    void work();

    std::mutex mutex_;
    std::condition_variable roundStarted_;
    std::condition_variable gateOpened_;
    std::condition_variable roundDone_;
    std::size_t round_ = 0;       // incremented for every round
    std::size_t count_ = 0;
    std::size_t gate_ = 0;
    std::size_t next_ = 0;        // the next task to take
    std::size_t unfinished_ = 0;  // tasks not yet done in this round
    bool gateOpen_ = false;
    bool quit_ = false;
    TaskFunction task_ = nullptr;
    const void *taskContext_ = nullptr;
    std::vector<pthread_t> threads_;
};
