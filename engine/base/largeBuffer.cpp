// SPDX-License-Identifier: MPL-2.0
#include "base/largeBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

// Wraps malloc and free so that a failed allocation throws, and separately hints huge pages for a
// block already allocated.
void *allocateLarge(std::size_t bytes)
{
    void *p = std::malloc(bytes > 0 ? bytes : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void freeLarge(void *p) { std::free(p); }

void adviseHugePages(void *p, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    // The start rounds up and the end down: 5 MB beginning at address 1 MB gives 2 to 6 MB.
    const std::uintptr_t from = (std::uintptr_t(p) + kHuge - 1) / kHuge * kHuge;
    const std::uintptr_t to = (std::uintptr_t(p) + bytes) / kHuge * kHuge;
    if (p && to > from)
        ::madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}
