#include "workerThreads.h"

#include <cstdlib>
#include <thread>

unsigned workerThreads()
{
    if (const char *text = std::getenv("RELAXOGRAM_THREADS")) {
        char *end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && n > 0)
            return n > 1024 ? 1024u : unsigned(n);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1u;
}
