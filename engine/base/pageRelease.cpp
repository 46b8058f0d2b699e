// SPDX-License-Identifier: MPL-2.0
#include "base/pageRelease.h"

#include "base/workerPool.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

void returnPages(void *p, std::size_t bytes, WorkerPool &pool)
{
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (std::uintptr_t(p) + page - 1) / page * page;
    const std::uintptr_t to = (std::uintptr_t(p) + bytes) / page * page;
    if (!p || to <= from)
        return;
    const std::size_t pages = (to - from) / page;
    pool.forEachSlice(pool.partsFor(pages, 4096), pages,
                      [&](std::size_t, std::size_t first, std::size_t last) {
                          ::madvise(reinterpret_cast<void *>(from + first * page),
                                    (last - first) * page, MADV_DONTNEED);
                      });
}
