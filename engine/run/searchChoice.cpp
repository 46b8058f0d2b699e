// SPDX-License-Identifier: MPL-2.0
#include "run/searchChoice.h"

#include "base/vocabulary.h"
#include "read/inputLoading.h"

#include <algorithm>
#include <sys/stat.h>

namespace {

// A number takes at least two bytes of text (a digit and a separator).
constexpr double kDensestText = 0.5;  // numbers per byte
constexpr std::size_t kProbeBytes = std::size_t(1) << 20;

// A failed stat and an empty file both give size 0; only the flag tells them apart. stat follows
// symbolic links, so a link to a regular file counts as one.
std::size_t regularFileSize(const std::string &path, bool *regular)
{
    struct stat info {};
    *regular = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0;
    return *regular ? std::size_t(info.st_size) : 0;
}

}  // namespace

bool dictionaryFits(const std::string &path, std::size_t budget)
{
    bool regular = false;
    const std::size_t size = regularFileSize(path, &regular);
    // Leaving on size 0 also keeps options.end, the divisor of the density below, above zero.
    if (!regular || size == 0)
        return true;
    // Even text of the densest kind fits: no need to look.
    if (double(size) * kDensestText / double(kEntrySize) * double(kInMemoryBytesPerEntry) <= double(budget))
        return true;
    // Reached only when the file is larger than about a ninth of the budget: 0.5 / 16 * 290 is
    // some 9.06 bytes of memory per byte of text.
    NumberSequence numbers;
    ReaderOptions options;
    options.end = std::min(size, kProbeBytes);
    options.threads = 1;
    const InputReading probe = readInput(path, numbers, options);
    if (probe.outOfMemory || !probe.report.opened)
        return true;
    // With 131,072 numbers in a 1 MiB probe the density is 0.125; a 1 GiB file then counts as
    // 8,388,608 entries, about 2.43 GB.
    const double density = double(numbers.size()) / double(options.end);
    const double entries = double(size) * density / double(kEntrySize);
    return entries * double(kInMemoryBytesPerEntry) <= double(budget);
}

SearchChoice chooseSearch(const std::string &path, std::size_t budget)
{
    // The budget is filled in either way, but makeSearch reads it only when streamed is set.
    return {!dictionaryFits(path, budget), budget};
}

std::unique_ptr<DictionarySearch> makeSearch(const SearchChoice &choice)
{
    if (choice.streamed)
        return std::make_unique<StreamedSearch>(choice.budget);
    return std::make_unique<InMemorySearch>();
}
