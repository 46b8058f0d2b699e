#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// Starts job on a thread of its own and keeps it in threads; when the system
// cannot start one (no room for its stack under a memory limit, a thread
// limit), runs job on the calling thread instead, so the work still gets done.
template <class Job>
void startOrRun(std::vector<std::thread> &threads, Job &&job)
{
    try {
        threads.emplace_back(job);
    } catch (const std::system_error &) {
        job();
    }
}

// Starts job on a thread and returns it, or an empty thread when none could be
// started; the caller then does the work itself.
template <class Job>
std::thread tryStart(Job &&job)
{
    try {
        return std::thread(std::forward<Job>(job));
    } catch (const std::system_error &) {
        return std::thread();
    }
}

// Cuts [0, count) into parts even slices and runs job(part, from, to) for
// each, the first on the calling thread and the others on threads of their
// own where they start; returns when all are done.
template <class Job>
void forEachSlice(std::size_t parts, std::size_t count, const Job &job)
{
    std::vector<std::thread> threads;
    for (std::size_t p = 1; p < parts; ++p)
        startOrRun(threads, [&job, p, parts, count] {
            job(p, count * p / parts, count * (p + 1) / parts);
        });
    job(std::size_t(0), std::size_t(0), count / parts);
    for (std::thread &t : threads)
        t.join();
}
