/*
 * Both functions spread numbered work over threads that each claim the next free index.
 * parallelFor takes indexes from an atomic counter and lets the calling thread work too.
 * runOrdered keeps its counters, finished texts and stop flag under one mutex, with one condition
 * variable on which both workers and consumer wait.
 */
#include "orderedParallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

void parallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)> &work)
{
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // The post-increment claims an index atomically, so no two threads get the same one.
        for (std::size_t i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is the remaining worker; 0 or 1 threads start none.
    for (unsigned t = 1; t < std::max(1u, threads); ++t)
        pool.emplace_back(worker);
    worker();
    for (std::thread &t : pool)
        t.join();
}

bool runOrdered(std::size_t count, unsigned threads, const std::function<std::string(std::size_t)> &make,
                const std::function<bool(std::size_t, std::string &)> &consume)
{
    threads = std::max(1u, threads);
    // With 4 threads the window is 32: item 32 waits until item 0 has been consumed.
    const std::size_t window = 8 * std::size_t(threads);

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts(count);
    std::vector<char> ready(count, 0);
    std::size_t next = 0;      // next item to hand to a worker
    std::size_t consumed = 0;  // items the consumer has taken
    bool stop = false;

    auto worker = [&] {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stop || next >= count || next < consumed + window; });
                if (stop || next >= count)
                    return;
                i = next++;
            }
            // Runs without the lock, so texts are made in parallel.
            std::string text = make(i);
            {
                std::lock_guard<std::mutex> lock(mutex);
                texts[i] = std::move(text);
                ready[i] = 1;
            }
            changed.notify_all();
        }
    };

    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(worker);

    bool completed = true;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return ready[i] != 0; });
            text = std::move(texts[i]);
            texts[i] = std::string();
        }
        const bool goOn = consume(i, text);
        {
            // Changed under the mutex so that a worker about to wait cannot miss the wake-up.
            std::lock_guard<std::mutex> lock(mutex);
            consumed = i + 1;
            if (!goOn)
                stop = true;
        }
        changed.notify_all();
        if (!goOn) {
            completed = false;
            break;
        }
    }
    for (std::thread &t : pool)
        t.join();
    return completed;
}
