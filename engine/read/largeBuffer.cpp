/*
 * Wraps malloc and free, turning a failed allocation into std::bad_alloc.
 */
#include "largeBuffer.h"

#include <cstdlib>
#include <new>

void *allocateLarge(std::size_t bytes)
{
    // malloc(0) may return null, which would look like a failure.
    void *p = std::malloc(bytes > 0 ? bytes : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void freeLarge(void *p) { std::free(p); }
