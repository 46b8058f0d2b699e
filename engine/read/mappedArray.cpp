// SPDX-License-Identifier: MPL-2.0
#include "read/mappedArray.h"

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#include <mutex>
#include <utility>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels answer EINVAL
#endif

namespace {

std::size_t pageSize()
{
    static const std::size_t size = std::size_t(::sysconf(_SC_PAGESIZE));
    return size;
}

// Mappings that MappedDoubles gave back, kept for the next ones. A reading
// ends with dozens of chunk results given back at once, and every unmapping
// in a process with many threads makes each CPU that runs them flush its
// TLB, a pause the calling thread waits out (a few milliseconds per
// reading): kept, they serve the next reading instead, and go with the
// process. Bounded in number and size; taking and giving allocate nothing,
// as the reader's workers do both.
class SpareMappings {
public:
    // A spare mapping, or {nullptr, 0} when there is none.
    std::pair<void *, std::size_t> take()
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (count_ == 0)
            return {nullptr, 0};
        --count_;
        total_ -= bytes_[count_];
        return {data_[count_], bytes_[count_]};
    }
    // Keeps the mapping when there is room, else unmaps it.
    void give(void *data, std::size_t bytes)
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (count_ < kSlots && total_ + bytes <= kMostBytes) {
                data_[count_] = data;
                bytes_[count_] = bytes;
                ++count_;
                total_ += bytes;
                return;
            }
        }
        ::munmap(data, bytes);
    }
    // Unmaps them all: their address space may be what a new mapping lacks.
    void release()
    {
        for (std::pair<void *, std::size_t> spare = take(); spare.first; spare = take())
            ::munmap(spare.first, spare.second);
    }

private:
    static constexpr std::size_t kSlots = 256;
    static constexpr std::size_t kMostBytes = std::size_t(32) << 20;
    std::mutex lock_;
    void *data_[kSlots] = {};
    std::size_t bytes_[kSlots] = {};
    std::size_t count_ = 0;
    std::size_t total_ = 0;
};

SpareMappings &spareMappings()
{
    static SpareMappings spares;
    return spares;
}

// mremap or mmap as asked; on failure once more after the spares are gone.
void *mapDoubles(void *old, std::size_t oldBytes, std::size_t bytes)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        void *p = old ? ::mremap(old, oldBytes, bytes, MREMAP_MAYMOVE)
                      : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED)
            return p;
        spareMappings().release();
    }
    return MAP_FAILED;
}

}  // namespace

MappedDoubles::~MappedDoubles()
{
    if (data_)
        spareMappings().give(data_, bytes_);
}

MappedDoubles::MappedDoubles(MappedDoubles &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0))
{
}

MappedDoubles &MappedDoubles::operator=(MappedDoubles &&other) noexcept
{
    std::swap(data_, other.data_);
    std::swap(bytes_, other.bytes_);
    return *this;
}

bool MappedDoubles::reserve(std::size_t n) noexcept
{
    if (n <= capacity())
        return true;
    if (n > (SIZE_MAX - pageSize()) / sizeof(double) / 2)
        return false;
    // Grows by at least half, so that a long line costs few remappings.
    const std::size_t wanted = std::max(n, capacity() + capacity() / 2) * sizeof(double);
    const std::size_t bytes = (wanted + pageSize() - 1) / pageSize() * pageSize();
    if (!data_) {
        const std::pair<void *, std::size_t> spare = spareMappings().take();
        data_ = static_cast<double *>(spare.first);
        bytes_ = spare.second;
        if (bytes_ >= bytes)
            return true;
    }
    void *p = mapDoubles(data_, bytes_, bytes);
    if (p == MAP_FAILED)
        return false;
    data_ = static_cast<double *>(p);
    bytes_ = bytes;
    return true;
}

void populateForWriting(void *begin, void *end)
{
    const std::uintptr_t page = pageSize();
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(end) / page * page;
    if (from < to)
        ::madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
}
