#include "workerThreads.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

unsigned defaultThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1u;
}

// Says once per value that it is of no use, however often it is read.
void warnAboutThreadCount(const char *text, unsigned fallback)
{
    static std::mutex mutex;
    static std::string warned;
    static bool any = false;
    const std::lock_guard<std::mutex> guard(mutex);
    if (any && warned == text)
        return;
    any = true;
    warned = text;
    std::cerr << "Warning: RELAXOGRAM_THREADS=\"" << text
              << "\" is not a positive whole number; using the default of " << fallback
              << (fallback == 1 ? " thread" : " threads") << ", one per core." << std::endl;
}

}  // namespace

unsigned workerThreads()
{
    const char *text = std::getenv("RELAXOGRAM_THREADS");
    // Set but empty counts as not set, as a shell's VAR= usually means.
    if (!text || *text == '\0')
        return defaultThreads();
    char *end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && n > 0)
        return n > 1024 ? 1024u : unsigned(n);
    const unsigned fallback = defaultThreads();
    warnAboutThreadCount(text, fallback);
    return fallback;
}
