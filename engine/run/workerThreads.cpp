/*
 * Settles a thread count by trying sources in turn: the caller's request, the environment
 * variable, then the CPUs at hand. Those are the affinity count, lowered by a cgroup quota if one
 * is set; the version 1 files are read only when the version 2 file yields no limit. Text from
 * either version goes through the same parser.
 */
#include "workerThreads.h"

#include "settingFiles.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace {

constexpr unsigned kMostThreads = 1024;

// Says once per value that it is of no use, however often it is read.
void warnAboutThreadCount(const char *text, unsigned fallback)
{
    if (!firstTimeUnusable("RELAXOGRAM_THREADS", text))
        return;
    std::cerr << "Warning: RELAXOGRAM_THREADS=\"" << text
              << "\" is not a positive whole number; using the default of " << fallback
              << (fallback == 1 ? " thread" : " threads") << ", one per core." << std::endl;
}

unsigned affinityCpus()
{
#ifdef __linux__
    cpu_set_t cpus;
    // The call fails where the kernel's CPU mask is larger than cpu_set_t; the count then comes
    // from the standard library below.
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
        return unsigned(CPU_COUNT(&cpus));
#endif
    // hardware_concurrency may return 0 when it cannot tell.
    return std::max(1u, std::thread::hardware_concurrency());
}

// cgroup v1 keeps the quota and the period in two files; -1 means none.
std::optional<unsigned> cpusOfVersion1Quota()
{
    const std::string quota = firstLineOf("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
    const std::string period = firstLineOf("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    if (quota.empty() || period.empty())
        return std::nullopt;
    // Joined in cpu.max's order, so a version 1 quota of -1 is turned down by the parser's sign
    // test.
    return cpusOfQuota(quota + " " + period);
}

}  // namespace

std::optional<unsigned> cpusOfQuota(const std::string &cpuMax)
{
    std::istringstream in(cpuMax);
    long long quota = 0, period = 0;
    if (!(in >> quota >> period) || quota <= 0 || period <= 0)
        return std::nullopt;  // "max", -1 or unreadable: no limit
    // Rounds up: 150000 over 100000 becomes 249999 / 100000, which is 2.
    return unsigned(std::max<long long>(1, (quota + period - 1) / period));
}

unsigned availableCpus()
{
    unsigned cpus = affinityCpus();
    std::optional<unsigned> quota = cpusOfQuota(firstLineOf("/sys/fs/cgroup/cpu.max"));
    if (!quota)
        quota = cpusOfVersion1Quota();
    if (quota)
        cpus = std::min(cpus, *quota);
    return std::max(1u, cpus);
}

unsigned threadCount(unsigned requested)
{
    if (requested > 0)
        return std::min(requested, kMostThreads);
    const char *text = std::getenv("RELAXOGRAM_THREADS");
    // Set but empty counts as not set, as a shell's VAR= usually means.
    if (!text || *text == '\0')
        return std::min(availableCpus(), kMostThreads);
    char *end = nullptr;
    const long n = std::strtol(text, &end, 10);
    // Text without digits leaves end at its start, and "8x" leaves it on the x; both are refused.
    // A number too large for long arrives as the largest long and is capped.
    if (end != text && *end == '\0' && n > 0)
        return n > long(kMostThreads) ? kMostThreads : unsigned(n);
    const unsigned fallback = std::min(availableCpus(), kMostThreads);
    warnAboutThreadCount(text, fallback);
    return fallback;
}

unsigned workerThreads() { return threadCount(0); }
