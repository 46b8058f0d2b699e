// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>

// Growable storage for doubles taken straight from the kernel (mmap, mremap).
// The reader's worker threads keep their numbers in it: growing it never calls
// malloc, so a worker never makes the allocator open an arena of its own, and
// memory does not grow with the number of threads.
class MappedDoubles {
public:
    MappedDoubles() = default;
    ~MappedDoubles();
    MappedDoubles(MappedDoubles &&other) noexcept;
    MappedDoubles &operator=(MappedDoubles &&other) noexcept;
    MappedDoubles(const MappedDoubles &) = delete;
    MappedDoubles &operator=(const MappedDoubles &) = delete;

    // Room for at least n doubles, keeping the first ones; false when the
    // system has no more memory (what was there stays).
    bool reserve(std::size_t n) noexcept;
    double *data() const { return data_; }
    std::size_t capacity() const { return bytes_ / sizeof(double); }

private:
    double *data_ = nullptr;
    std::size_t bytes_ = 0;
};

// Faults in the pages that lie wholly inside [begin, end) for writing, without
// changing what they hold, so that the thread that writes them later does not
// stop for each page. Does nothing where the kernel cannot do it.
void populateForWriting(void *begin, void *end);
