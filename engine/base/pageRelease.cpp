// SPDX-License-Identifier: MPL-2.0
#include "base/pageRelease.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The whole pages inside a block, cut into slices of a megabyte or more: the
// threads that give pages back at once wait on each other in the kernel, and
// slices of 16 MB left most of them idle (a dictionary's 47 MB took 3.5 ms on
// two threads, 1.6 ms on fifteen in slices of a megabyte).
struct PageSlices {
    std::uintptr_t from = 0;
    std::size_t page = 0;
    std::size_t pages = 0;
    std::size_t parts = 0;

    PageSlices(void *p, std::size_t bytes, const WorkerPool &pool)
        : page(std::size_t(::sysconf(_SC_PAGESIZE)))
    {
        from = (std::uintptr_t(p) + page - 1) / page * page;
        const std::uintptr_t to = (std::uintptr_t(p) + bytes) / page * page;
        pages = p && to > from ? (to - from) / page : 0;
        parts = pages == 0 ? 0 : pool.partsFor(pages, 256);
    }
    void giveBack(std::size_t part) const
    {
        const std::size_t first = pages * part / parts;
        const std::size_t last = pages * (part + 1) / parts;
        ::madvise(reinterpret_cast<void *>(from + first * page), (last - first) * page, MADV_DONTNEED);
    }
};

}  // namespace

void returnPages(void *p, std::size_t bytes, WorkerPool &pool)
{
    const PageSlices slices(p, bytes, pool);
    if (slices.parts > 0)
        pool.forEachPart(slices.parts, [&slices](std::size_t part) { slices.giveBack(part); });
}

std::shared_ptr<WorkerPool::Batch> startReturningPages(void *p, std::size_t bytes, WorkerPool &pool)
{
    const PageSlices slices(p, bytes, pool);
    return pool.start(slices.parts, [slices](std::size_t part) { slices.giveBack(part); });
}
