#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Runs make(i) for i = 0 .. count - 1 on up to `threads` threads and hands the
// texts to consume(i, text) on the calling thread in increasing i, so the
// output does not depend on the number of threads. Workers stay at most a few
// items ahead of the consumer, which bounds the memory held. consume returns
// false to stop early; the function then returns false.
bool runOrdered(std::size_t count, unsigned threads, const std::function<std::string(std::size_t)> &make,
                const std::function<bool(std::size_t, std::string &)> &consume);

// Runs work(i) for i = 0 .. count - 1 on up to `threads` threads, in no
// particular order; returns when all are done.
void parallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)> &work);
