// SPDX-License-Identifier: MPL-2.0
#include "maps/mapJournal.h"

#include "base/directoryEntry.h"
#include "base/entryText.h"
#include "base/fileDescriptor.h"
#include "base/vocabulary.h"
#include "base/writeAll.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

long long birthTime(int fd)
{
    struct statx info {};
    // With an empty path and AT_EMPTY_PATH the call describes fd itself. The mask tells whether
    // the file system supplied a birth time; without that bit the field means nothing.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &info) != 0 || !(info.stx_mask & STATX_BTIME))
        return 0;
    return (long long)info.stx_btime.tv_sec * 1000000000LL + info.stx_btime.tv_nsec;
}

namespace {

constexpr const char *kHeader = "relaxogram map journal 1";
constexpr const char *kEnd = "end";
constexpr const char *kJournalName = ".relaxogram-journal";
constexpr const char *kTemporaryName = ".relaxogram-journal.new";
// A journal lists five short lines; anything much larger is not one.
constexpr std::size_t kLargestJournal = 64 * 1024;
constexpr const char *kCheckThenRemove = "; check the maps, then remove it to let runs go on";

// Reads errno, so it has to run before any cleanup call that may change it.
std::string failure(const std::string &what, const std::string &path)
{
    return what + " " + path + " (" + std::strerror(errno) + ")";
}

// A name from an untrusted journal as a message may show it.
std::string shownName(const std::string &name)
{
    std::string shown;
    for (const char c : name.substr(0, 200))
        shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    return name.size() > 200 ? shown + "..." : shown;
}

template <typename Number>
bool parseField(const std::string &text, std::size_t &at, Number &value)
{
    const std::size_t space = text.find(' ', at);
    if (space == std::string::npos)
        return false;
    const char *first = text.data() + at;
    const char *last = text.data() + space;
    const auto [end, ec] = std::from_chars(first, last, value);
    at = space + 1;
    return ec == std::errc() && end == last && first != last;
}

enum class Parse { Whole, Unreadable, OtherName };

// Reads the journal's text strictly: the header, one line per map, the end
// line and nothing after it. Stops at the first name that is not a map's.
Parse parseJournal(const std::string &text, std::vector<JournalEntry> &entries, std::string &badName)
{
    std::size_t at = 0;
    const auto nextLine = [&](std::string &line) {
        const std::size_t lf = text.find('\n', at);
        if (lf == std::string::npos)
            return false;  // a line without its end: not written whole
        line = text.substr(at, lf - at);
        at = lf + 1;
        return true;
    };
    std::string line;
    if (!nextLine(line) || line != kHeader)
        return Parse::Unreadable;
    while (nextLine(line)) {
        if (line == kEnd)
            return at == text.size() ? Parse::Whole : Parse::Unreadable;
        if (line.compare(0, 4, "map ") != 0)
            return Parse::Unreadable;
        std::size_t field = 4;
        long long size = 0, birth = 0;
        unsigned long long device = 0, inode = 0;
        if (!parseField(line, field, size) || size < 0 || !parseField(line, field, device)
            || !parseField(line, field, inode) || !parseField(line, field, birth))
            return Parse::Unreadable;
        JournalEntry entry;
        entry.name = line.substr(field);
        if (!isJournalName(entry.name)) {
            badName = entry.name;
            return Parse::OtherName;
        }
        entry.size = off_t(size);
        entry.device = dev_t(device);
        entry.inode = ino_t(inode);
        entry.birth = birth;
        if (entry.device != device || entry.inode != inode)
            return Parse::Unreadable;
        entries.push_back(entry);
    }
    return Parse::Unreadable;  // no end line: not a journal this program wrote whole
}

// The journal's entries, when it may be trusted (rules 1 and 2); otherwise
// why not.
std::string readTrustedJournal(int directoryFd, const std::string &path,
                               std::vector<JournalEntry> &entries)
{
    const std::string unreadable = "the journal " + path + " cannot be read" + kCheckThenRemove;
    struct stat info {};
    // Looked at first, so that a device or a pipe of this name is never opened.
    if (::fstatat(directoryFd, kJournalName, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return failure("the journal cannot be examined:", path);
    if (S_ISLNK(info.st_mode))
        return "the journal " + path
               + " is a symbolic link, which is never followed, so nothing was cut back"
               + kCheckThenRemove;
    if (!S_ISREG(info.st_mode))
        return unreadable;
    const FileDescriptor file(openEntry(directoryFd, kJournalName, O_RDONLY | O_NONBLOCK));
    if (file.get() < 0)
        return failure("the journal cannot be examined:", path);
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return unreadable;
    if (info.st_uid != ::geteuid())
        return "the journal " + path + " belongs to another user (uid " + std::to_string(info.st_uid)
               + "), so it is not trusted and nothing was cut back" + kCheckThenRemove;
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", unsigned(info.st_mode & 0777));
        return "the journal " + path + " may be written by other users than its owner (mode "
               + mode + "), so it is not trusted and nothing was cut back" + kCheckThenRemove;
    }
    std::string text;
    if (!readAtMost(file.get(), kLargestJournal, text) || text.size() > kLargestJournal)
        return unreadable;
    std::string badName;
    switch (parseJournal(text, entries, badName)) {
    case Parse::Whole:
        return {};
    case Parse::OtherName:
        return "the journal " + path + " names \"" + shownName(badName)
               + "\", not one of the maps of this directory, so it is not trusted and nothing "
                 "was cut back"
               + kCheckThenRemove;
    case Parse::Unreadable:
        break;
    }
    return unreadable;
}

// Cuts one map back to its size before the cut-off run, if it is the file
// the journal saw (rule 3). Returns why it could not be cut back, or an
// empty string; says on the standard error of messages what it did or left
// alone.
std::string rollBackMap(int directoryFd, const std::string &directory, const JournalEntry &e,
                        MessageSink &messages)
{
    const std::string map = directory + "/" + e.name;
    struct stat now {};
    // Looked at first, so that a device or a pipe of this name is never opened.
    if (::fstatat(directoryFd, e.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        messages.errLine("Warning: " + map + " cannot be opened (" + std::strerror(errno)
                         + "); it is left as it is.");
        return {};
    }
    if (S_ISLNK(now.st_mode)) {
        messages.errLine("Warning: " + map
                         + " is a symbolic link, which is never followed; it is left as it is.");
        return {};
    }
    const FileDescriptor file(S_ISREG(now.st_mode) ? openEntry(directoryFd, e.name, O_WRONLY | O_NONBLOCK)
                                                   : -1);
    if (S_ISREG(now.st_mode) && (file.get() < 0 || ::fstat(file.get(), &now) != 0)) {
        messages.errLine("Warning: " + map + " cannot be opened (" + entryProblem(errno)
                         + "); it is left as it is.");
        return {};
    }
    // A birth time of 0 matches only where the file system keeps none.
    if (!S_ISREG(now.st_mode) || now.st_dev != e.device || now.st_ino != e.inode
        || birthTime(file.get()) != e.birth) {
        messages.errLine("Warning: " + map + " was replaced by another file since; it is left as it is.");
        return {};
    }
    if (now.st_size < e.size) {
        messages.errLine("Warning: " + map + " is shorter (" + std::to_string(now.st_size)
                         + " bytes) than before the cut-off run (" + std::to_string(e.size)
                         + " bytes); it is left as it is.");
        return {};
    }
    if (now.st_size == e.size)
        return {};  // the cut-off run had not reached it
    if (::ftruncate(file.get(), e.size) != 0 || ::fsync(file.get()) != 0)
        return failure("the map cannot be rolled back:", map);
    messages.errLine("Warning: " + map + " cut back from " + std::to_string(now.st_size) + " to "
                     + std::to_string(e.size) + " bytes.");
    return {};
}

}  // namespace

bool isJournalName(const std::string &name)
{
    for (const MapInfo &map : kMaps)
        if (name == map.fileName)
            return true;
    return name == kResidualMap.fileName;
}

std::string journalPath(const std::string &directory) { return directory + "/" + kJournalName; }

bool journalOnDisk(int directoryFd)
{
    struct stat info {};
    return ::fstatat(directoryFd, kJournalName, &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

std::string writeJournal(int directoryFd, const std::string &directory,
                         const std::vector<JournalEntry> &entries)
{
    std::string text = std::string(kHeader) + "\n";
    for (const JournalEntry &e : entries)
        text += "map " + std::to_string(static_cast<long long>(e.size)) + " "
                + std::to_string(static_cast<unsigned long long>(e.device)) + " "
                + std::to_string(static_cast<unsigned long long>(e.inode)) + " "
                + std::to_string(e.birth) + " " + e.name + "\n";
    text += std::string(kEnd) + "\n";

    const std::string path = journalPath(directory);
    const std::string temporary = path + ".new";
    // Made afresh: whatever had the temporary name (a file left by a killed
    // run, a link to another file) loses it rather than being written into.
    if (::unlinkat(directoryFd, kTemporaryName, 0) != 0 && errno != ENOENT && errno != EISDIR)
        return failure("the journal cannot be made:", temporary);
    const int fd = openEntry(directoryFd, kTemporaryName, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return failure("the journal cannot be made:", temporary);
    if (int error = 0; !writeAll(fd, text.data(), text.size(), error)) {
        errno = error != 0 ? error : ENOSPC;
        const std::string problem = failure("the journal cannot be written:", temporary);
        ::close(fd);
        ::unlinkat(directoryFd, kTemporaryName, 0);
        return problem;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const std::string problem = failure("the journal cannot be flushed to disk:", temporary);
        ::unlinkat(directoryFd, kTemporaryName, 0);
        return problem;
    }
    // The rename makes the journal appear whole or not at all.
    if (::renameat(directoryFd, kTemporaryName, directoryFd, kJournalName) != 0) {
        const std::string problem = failure("the journal cannot be put in place:", path);
        ::unlinkat(directoryFd, kTemporaryName, 0);
        return problem;
    }
    if (::fsync(directoryFd) != 0)
        return failure("the directory of the journal cannot be flushed to disk:", directory);
    return {};
}

std::string removeJournal(int directoryFd, const std::string &directory)
{
    const std::string path = journalPath(directory);
    if (::unlinkat(directoryFd, kJournalName, 0) != 0 && errno != ENOENT)
        return failure("the journal cannot be removed:", path);
    if (::fsync(directoryFd) != 0)
        return failure("the removal of the journal cannot be flushed to disk:", directory);
    return {};
}

std::string rollBackInterruptedRun(int directoryFd, const std::string &directory, MessageSink &messages)
{
    const std::string path = journalPath(directory);
    // A journal that never got its final name was never in force.
    ::unlinkat(directoryFd, kTemporaryName, 0);
    if (!journalOnDisk(directoryFd))
        return {};

    std::vector<JournalEntry> entries;
    const std::string refusal = readTrustedJournal(directoryFd, path, entries);
    if (!refusal.empty())
        return refusal;
    messages.errLine("Warning: an earlier run on " + directory
                     + " was cut off while it wrote the maps; they go back to their sizes before it.");
    for (const JournalEntry &e : entries) {
        const std::string problem = rollBackMap(directoryFd, directory, e, messages);
        if (!problem.empty())
            return problem + "; the journal " + path + " stays for the next run";
    }
    return removeJournal(directoryFd, directory);
}
