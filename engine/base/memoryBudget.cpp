// SPDX-License-Identifier: MPL-2.0
#include "base/memoryBudget.h"

#include "base/settingFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <malloc.h>
#include <sstream>
#include <sys/resource.h>

namespace {

// Works out how many bytes a run may use: the environment variable's size when it parses,
// otherwise half of the smallest room that the system's sources report. A source that is absent or
// sets no limit yields kUnlimited, the largest size_t, so that std::min passes over it. The sizes
// are read afresh at each call; a separate function adjusts the allocator instead of measuring.
constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// A number of bytes in a file such as memory.max; nothing for "max" or no file.
std::optional<std::size_t> bytesIn(const char *path)
{
    const std::string text = firstLineOf(path);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    return std::size_t(std::strtoull(text.c_str(), nullptr, 10));
}

// A field of /proc/self/status or /proc/meminfo in kB, as bytes.
std::optional<std::size_t> kilobytesField(const char *path, const std::string &field)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size(), field) == 0) {
            // The extraction skips the padding and stops before the unit: "VmSize:   2048 kB"
            // gives 2048 * 1024 = 2097152.
            std::istringstream value(line.substr(field.size()));
            std::size_t kb = 0;
            if (value >> kb)
                return kb * 1024;
        }
    return std::nullopt;
}

std::size_t cgroupRoom()
{
    std::optional<std::size_t> limit = bytesIn("/sys/fs/cgroup/memory.max");
    std::optional<std::size_t> usage = bytesIn("/sys/fs/cgroup/memory.current");
    // Without a numeric v2 limit both values are read again from v1, so a limit is never paired
    // with the other version's usage.
    if (!limit) {
        limit = bytesIn("/sys/fs/cgroup/memory/memory.limit_in_bytes");
        usage = bytesIn("/sys/fs/cgroup/memory/memory.usage_in_bytes");
    }
    // cgroup v1 writes "no limit" as a huge number.
    if (!limit || *limit >= (std::size_t(1) << 60))
        return kUnlimited;
    // An unreadable usage counts as 0, and a usage above the limit gives 0, where the unsigned
    // subtraction would wrap to a huge room.
    const std::size_t used = usage.value_or(0);
    return *limit > used ? *limit - used : 0;
}

std::size_t limitRoom(int resource, const char *usageField)
{
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kUnlimited;
    // The soft limit is the one the kernel enforces, so the room is measured against rlim_cur.
    const std::size_t used = kilobytesField("/proc/self/status", usageField).value_or(0);
    const auto cap = std::size_t(limit.rlim_cur);
    return cap > used ? cap - used : 0;
}

void warnAboutBudget(const char *text, std::size_t fallback, MessageSink &messages)
{
    if (!firstTimeUnusable("RELAXOGRAM_MEMORY", text))
        return;
    messages.errLine("Warning: RELAXOGRAM_MEMORY=\"" + std::string(text)
                     + "\" is not a size such as 512M, 2G or a number of bytes; using the default of "
                     + memoryText(fallback) + ", half of the memory available.");
}

}  // namespace

std::optional<std::size_t> parseMemorySize(const std::string &text)
{
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    // Nineteen digits stay below 10^19, which fits 64 bits, so strtoull cannot overflow.
    if (digits == 0 || digits > 19)
        return std::nullopt;
    std::string unit = text.substr(digits);
    for (char &c : unit)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    if (unit.size() == 2 && unit[1] == 'B')
        unit.pop_back();
    int shift = 0;
    if (unit == "K")
        shift = 10;
    else if (unit == "M")
        shift = 20;
    else if (unit == "G")
        shift = 30;
    else if (unit == "T")
        shift = 40;
    else if (!unit.empty() && unit != "B")
        return std::nullopt;
    const unsigned long long n = std::strtoull(text.substr(0, digits).c_str(), nullptr, 10);
    // Compared before the shift, so that no high bits are lost: with T and a 64-bit size_t, n may
    // be at most 2^24 - 1 = 16777215.
    if (n == 0 || n > (std::numeric_limits<std::size_t>::max() >> shift))
        return std::nullopt;
    return std::size_t(n) << shift;
}

std::size_t availableMemory()
{
    std::size_t room = kilobytesField("/proc/meminfo", "MemAvailable:").value_or(kUnlimited);
    room = std::min(room, cgroupRoom());
    room = std::min(room, limitRoom(RLIMIT_AS, "VmSize:"));
    room = std::min(room, limitRoom(RLIMIT_DATA, "VmData:"));
    return room;
}

std::size_t memoryBudget(MessageSink &messages)
{
    const char *text = std::getenv("RELAXOGRAM_MEMORY");
    // A lambda, so that the system is asked only when the variable gives no size.
    const auto fallback = [] { return availableMemory() / 2; };
    // Set but empty counts as not set, as a shell's VAR= usually means.
    if (!text || *text == '\0')
        return fallback();
    if (const std::optional<std::size_t> size = parseMemorySize(text))
        return *size;
    // Computed once, since a second reading could differ from the amount the warning names.
    const std::size_t half = fallback();
    warnAboutBudget(text, half, messages);
    return half;
}

std::string memoryText(std::size_t bytes)
{
    // A unit is used from ten upwards, so cutting off the fraction loses less than a tenth: 9 GB
    // reads "9216 MB".
    if (bytes >= (std::size_t(10) << 30))
        return std::to_string(bytes >> 30) + " GB";
    if (bytes >= (std::size_t(10) << 20))
        return std::to_string(bytes >> 20) + " MB";
    if (bytes >= (std::size_t(10) << 10))
        return std::to_string(bytes >> 10) + " kB";
    return std::to_string(bytes) + " bytes";
}

void keepAllocatorWithinAddressLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        ::mallopt(M_ARENA_MAX, 1);
}
