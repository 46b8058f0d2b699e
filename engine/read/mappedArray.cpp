#include "mappedArray.h"

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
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

}  // namespace

MappedDoubles::~MappedDoubles()
{
    if (data_)
        ::munmap(data_, bytes_);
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
    void *p = data_ ? ::mremap(data_, bytes_, bytes, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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
