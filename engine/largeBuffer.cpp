/*
 * Serves raw buffers that freeLarge hands back to free: a request under 2 MiB goes to malloc,
 * while a larger one is aligned to 2 MiB so that Linux can back it with huge pages. Both paths
 * throw std::bad_alloc on failure instead of returning null.
 */
#include "largeBuffer.h"

#include <cstdlib>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

}  // namespace

void *allocateLarge(std::size_t bytes)
{
    // malloc(0) may return null, which would look like a failure below.
    if (bytes == 0)
        bytes = 1;
    if (bytes < kHugePage) {
        void *p = std::malloc(bytes);
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    // aligned_alloc is given a whole multiple of the alignment: 3 MiB becomes 4 MiB, and exactly 2
    // MiB stays as it is.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *p = std::aligned_alloc(kHugePage, rounded);
    if (!p)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint; without it the pages are small
#endif
    return p;
}

void freeLarge(void *p) { std::free(p); }
