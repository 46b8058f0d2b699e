// SPDX-License-Identifier: MPL-2.0
#include "base/workerThreads.h"

#include "base/settingFiles.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace {

// Settles how many threads a run uses. threadCount takes the first usable source, caps it at
// kMostThreads and passes a count that was asked for through asked, which may warn but never
// lowers it. The default skips that check, since it comes from the same cpuLimit the check
// compares with. The environment and the CPU limits are read afresh at each call; the state kept
// here is one flag that silences the warning.
constexpr unsigned kMostThreads = 1024;

std::atomic<bool> threadsBeyondCpusUnsaid{false};

// Says once per value that it is of no use, however often it is read.
void warnAboutThreadCount(const char *text, unsigned fallback, MessageSink &messages)
{
    if (!firstTimeUnusable("RELAXOGRAM_THREADS", text))
        return;
    messages.errLine("Warning: RELAXOGRAM_THREADS=\"" + std::string(text)
                     + "\" is not a positive whole number; using the default of " + std::to_string(fallback)
                     + (fallback == 1 ? " thread" : " threads") + ", one per core.");
}

// The call fails when the kernel's mask does not fit in cpu_set_t, and the count then comes from
// hardware_concurrency, which may return 0; hence the floor of 1.
unsigned affinityCpus()
{
#ifdef __linux__
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
        return unsigned(CPU_COUNT(&cpus));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// cgroup v1 keeps the quota and the period in two files; -1 means none.
std::optional<unsigned> cpusOfVersion1Quota()
{
    const std::string quota = firstLineOf("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
    const std::string period = firstLineOf("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    if (quota.empty() || period.empty())
        return std::nullopt;
    // Joined in the order of cpu.max, so that one parser serves both versions; a quota of -1 is
    // turned down there.
    return cpusOfQuota(quota + " " + period);
}

struct CpuLimit {
    unsigned cpus = 1;
    bool byQuota = false;  // the cgroup's quota, not the affinity mask, sets it
};

CpuLimit cpuLimit()
{
    CpuLimit limit{affinityCpus(), false};
    std::optional<unsigned> quota = cpusOfQuota(firstLineOf("/sys/fs/cgroup/cpu.max"));
    if (!quota)
        quota = cpusOfVersion1Quota();
    // Strictly less: a quota equal to the mask's count leaves byQuota false, and the warning then
    // names the affinity mask.
    if (quota && *quota < limit.cpus)
        limit = {*quota, true};
    limit.cpus = std::max(1u, limit.cpus);
    return limit;
}

// A count asked for beyond the CPUs still runs, only slower: said once for
// each request and number of CPUs.
unsigned asked(unsigned threads, const std::string &askedAs, MessageSink &messages)
{
    // Tested first, so that a silenced warning costs no reading of the limits either.
    if (threadsBeyondCpusUnsaid.load())
        return threads;
    const CpuLimit limit = cpuLimit();
    if (threads > limit.cpus &&
        firstTimeUnusable("threads beyond the CPUs", (askedAs + " on " + std::to_string(limit.cpus)).c_str()))
        messages.errLine(threadsBeyondCpus(askedAs, limit.cpus, limit.byQuota));
    return threads;
}

}  // namespace

std::optional<unsigned> cpusOfQuota(const std::string &cpuMax)
{
    std::istringstream in(cpuMax);
    long long quota = 0, period = 0;
    if (!(in >> quota >> period) || quota <= 0 || period <= 0)
        return std::nullopt;  // "max", -1 or unreadable: no limit
    // Rounds up: 150000 over 100000 gives 249999 / 100000 = 2, and 50000 over 100000 gives 1.
    return unsigned(std::max<long long>(1, (quota + period - 1) / period));
}

unsigned availableCpus() { return cpuLimit().cpus; }

std::optional<unsigned> threadsFromEnvironment()
{
    const char *text = std::getenv("RELAXOGRAM_THREADS");
    if (!text || *text == '\0')
        return std::nullopt;
    char *end = nullptr;
    const long n = std::strtol(text, &end, 10);
    // Turns down text without digits and anything after them, such as "8x" or "8 ". A number too
    // large for long comes back as LONG_MAX and ends at the cap below.
    if (end == text || *end != '\0' || n <= 0)
        return std::nullopt;
    return n > long(kMostThreads) ? kMostThreads : unsigned(n);
}

unsigned threadCount(unsigned requested, MessageSink &messages)
{
    // The text keeps the number as typed while the count is capped: 5000 runs as 1024, and a
    // warning still says --threads 5000.
    if (requested > 0)
        return asked(std::min(requested, kMostThreads), "--threads " + std::to_string(requested), messages);
    if (const std::optional<unsigned> fromEnvironment = threadsFromEnvironment())
        return asked(*fromEnvironment, std::string("RELAXOGRAM_THREADS=") + std::getenv("RELAXOGRAM_THREADS"),
                     messages);
    const unsigned fallback = std::min(availableCpus(), kMostThreads);
    // Set but empty counts as not set, as a shell's VAR= usually means.
    const char *text = std::getenv("RELAXOGRAM_THREADS");
    // Text that is still here and not empty was turned down by threadsFromEnvironment above.
    if (text && *text != '\0')
        warnAboutThreadCount(text, fallback, messages);
    return fallback;
}

unsigned workerThreads(MessageSink &messages) { return threadCount(0, messages); }

std::string threadsBeyondCpus(const std::string &asked, unsigned cpus, bool byQuota)
{
    const std::string count = std::to_string(cpus) + (cpus == 1 ? " CPU" : " CPUs");
    if (byQuota)
        return "Warning: " + asked + " asks for more threads than the " + count +
               " that the CPU quota of this process's cgroup allows; the threads take turns. Ask for at most " +
               std::to_string(cpus) + ", or raise the quota.";
    return "Warning: " + asked + " asks for more threads than the " + count +
           " that this process may run on (its affinity mask); the threads take turns. Ask for at most " +
           std::to_string(cpus) + ", or let it run on more CPUs (under Open MPI: mpirun --bind-to none).";
}

void leaveThreadsBeyondCpusUnsaid() { threadsBeyondCpusUnsaid.store(true); }
