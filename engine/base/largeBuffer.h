// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

// Uninitialised storage for many trivially copyable elements. Unlike a
// vector's, it is not zeroed by the thread that allocates it: the threads that
// fill it touch its pages first, in parallel, and only once.
void *allocateLarge(std::size_t bytes);
void freeLarge(void *p);

// Asks the kernel to back the 2 MB-aligned part of [p, p + bytes) with huge
// pages when they are first touched: a block of many megabytes filled once
// then faults in with a five-hundredth of the faults and is given back many
// times faster, at the run's end too. Only a hint; it changes no content.
void adviseHugePages(void *p, std::size_t bytes);

template <typename T> class LargeBuffer {
    static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                  "LargeBuffer holds plain data");

public:
    LargeBuffer() = default;
    explicit LargeBuffer(std::size_t n) : data_(static_cast<T *>(allocateLarge(n * sizeof(T)))) {}

    T *get() const { return data_.get(); }
    T &operator[](std::size_t i) const { return data_.get()[i]; }

private:
    struct Free {
        void operator()(T *p) const { freeLarge(p); }
    };
    std::unique_ptr<T, Free> data_;
};
