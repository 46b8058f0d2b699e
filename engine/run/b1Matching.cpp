// SPDX-License-Identifier: MPL-2.0
#include "run/b1Matching.h"

#include "base/directoryEntry.h"
#include "base/entryText.h"
#include "base/vocabulary.h"
#include "read/b1Map.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// A description is a few lines; anything far larger is no description.
constexpr std::size_t kLargestDescription = std::size_t(1) << 20;

// Builds the result of every refusal in loadB1 and reports it in the same step, so a caller
// returns it without printing anything more. problem is a fragment without a full stop: the
// opening words and the stop are added here.
B1Loading refused(const std::string &problem, MessageSink &messages)
{
    B1Loading loading;
    loading.use = B1Loading::Use::Refused;
    loading.problem = "No maps were made: " + problem + ".";
    messages.errLine("Error: " + loading.problem);
    return loading;
}

// The dictionary's description, read and checked against the Database.txt
// beside it; false with the reason. A missing description is no B1
// dimension (present false).
bool readDescription(int directory, const DataDirectory &files, bool &present, DictionaryInfo &info,
                     std::string &problem)
{
    const EntryText entry = readEntryText(directory, kDictionaryInfoFile, kLargestDescription);
    // Set before the early returns: an absent file also returns true, with info left as the caller
    // passed it, and loadB1 needs present to word its warning.
    present = entry.present;
    if (!entry.present)
        return true;
    if (!entry.read) {
        problem = files.dictionaryInfo + " cannot be read: " + entry.problem;
        return false;
    }
    std::string why;
    if (!parseDictionaryInfo(entry.text, info, why)) {
        problem = files.dictionaryInfo + ", " + why;
        return false;
    }
    // The dictionary is read as the run reads it, through a link too.
    struct stat dictionary {};
    // The flags are 0, so for a link the size compared is that of the file it leads to.
    if (::fstatat(directory, kDictionaryInput.fileName, &dictionary, 0) == 0
        && info.bytes != std::uint64_t(dictionary.st_size)) {
        // The differing sizes have already settled the refusal; this call is for the reason it
        // leaves in why, which the message below quotes.
        dictionaryInfoFits(info, std::uint64_t(dictionary.st_size), info.entries, why);
        problem = files.dictionaryInfo + " does not describe " + files.database + ": " + why
                  + "; simulate the dictionary again, or remove the description";
        return false;
    }
    return true;
}

std::string pixelsText(std::size_t n) { return std::to_string(n) + (n == 1 ? " pixel" : " pixels"); }

// The line that says how the pixels are matched.
std::string inUseLine(const DictionaryInfo &info, const std::vector<double> &b1)
{
    // info.b1 must hold at least one value, since front() and back() are taken below; loadB1
    // returns before this when it is empty.
    const std::size_t beyond = beyondB1Range(info, b1);
    const bool one = info.b1.size() == 1;
    const std::string line =
        one ? "B1: each pixel is matched against the entries of the dictionary's one B1 value ("
                  + b1Text(info.b1.front().b1) + "); "
            : "B1: each pixel is matched against the entries of the nearest of the dictionary's "
                  + std::to_string(info.b1.size()) + " B1 values (" + b1Text(info.b1.front().b1) + " to "
                  + b1Text(info.b1.back().b1) + "); ";
    const std::string them = one ? " it" : " them";
    // An empty b1 also counts 0 beyond and returns here, so b1.front() below is never taken from
    // an empty list.
    if (beyond == 0)
        return line + "none of the " + pixelsText(b1.size()) + " lies beyond" + them + ".";
    // The span is taken over all the pixels, not only those beyond, so one end of it may well lie
    // within the dictionary's values.
    double low = b1.front(), high = b1.front();
    for (double v : b1) {
        low = std::min(low, v);
        high = std::max(high, v);
    }
    return line + std::to_string(beyond) + " of the " + pixelsText(b1.size())
           + (beyond == 1 ? " lies" : " lie") + " beyond" + them + " (the map's B1 runs from " + b1Text(low)
           + " to " + b1Text(high) + ") and take " + (one ? "it." : "the nearest end's.");
}

}  // namespace

// Keeps the ranges in the order of info.b1 and stores for each pixel, in map order, the position
// of its range in that list.
PixelRanges b1PixelRanges(const DictionaryInfo &info, const std::vector<double> &b1)
{
    PixelRanges ranges;
    for (const B1Range &r : info.b1)
        ranges.ranges.push_back({r.first, r.count});
    ranges.rangeOf.reserve(b1.size());
    // The position comes from subtracting addresses, so nearestB1Range has to return a reference
    // to an element of info.b1 itself, not to a copy. A pixel nearest to the third value gets 2.
    for (double v : b1)
        ranges.rangeOf.push_back(std::uint32_t(&nearestB1Range(info, v) - info.b1.data()));
    return ranges;
}

std::size_t beyondB1Range(const DictionaryInfo &info, const std::vector<double> &b1)
{
    std::size_t beyond = 0;
    for (double v : b1)
        beyond += v < info.b1.front().b1 || v > info.b1.back().b1;
    return beyond;
}

// Works through checks that can each end the loading: no map gives None, a bad description
// Refused, one without B1 values Unused. Only then is the map read, parsed and counted, and a
// failure there is Refused as well. ranges is filled only on the last path, together with InUse.
B1Loading loadB1(const DataDirectory &files, std::size_t records, MessageSink &messages)
{
    B1Loading loading;
    const FileDescriptor directory = openDirectory(files.directory);
    struct stat info {};
    // A link under the map's name counts as a map here, even one that leads nowhere, so it goes on
    // to the steps below instead of passing for no map.
    if (directory.get() < 0 || ::fstatat(directory.get(), kB1Input.fileName, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return loading;  // no B1 map (a directory that cannot be opened is the other inputs' to report)

    // The description first: a map the dictionary cannot use is not read,
    // and the run prints what it prints without one, and a warning.
    bool described = false;
    DictionaryInfo description;
    std::string why;
    if (!readDescription(directory.get(), files, described, description, why))
        return refused(why, messages);
    // Covers both a missing description and one without b1 lines; described tells them apart in
    // the warning. Returning here also keeps the empty list from the helpers that take its first
    // and last value.
    if (description.b1.empty()) {
        loading.use = B1Loading::Use::Unused;
        messages.errLine("Warning: " + files.b1Map + " is not used: the dictionary has no B1 dimension ("
                         + (described ? files.dictionaryInfo + " gives no b1 lines"
                                      : "there is no " + files.dictionaryInfo)
                         + "); every pixel is matched against every entry.");
        return loading;
    }

    messages.outLine("Reading file " + files.b1Map);
    const EntryText map = readEntryText(directory.get(), kB1Input.fileName, largestB1Map(records));
    if (!map.read)
        return refused(files.b1Map + " cannot be read: " + map.problem, messages);
    std::vector<double> b1;
    if (!parseB1Map(map.text, b1, why))
        return refused(files.b1Map + ", " + why, messages);
    // Values and records are paired by position alone, so with a different count some pixels would
    // have no range or values would be left over.
    if (b1.size() != records)
        return refused(files.b1Map + " holds " + std::to_string(b1.size()) + " B1 values, but "
                           + files.dicomData + " holds " + std::to_string(records) + " pixel records",
                       messages);
    loading.use = B1Loading::Use::InUse;
    loading.ranges = b1PixelRanges(description, b1);
    messages.outLine(inUseLine(description, b1));
    return loading;
}
