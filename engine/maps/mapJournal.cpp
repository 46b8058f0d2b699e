/*
 * Keeps a text record of the maps' sizes so that an append cut off midway can be undone.
 * writeJournal puts one line per map between a header line and an end line, and readJournal
 * accepts only that shape. rollBackInterruptedRun turns each line back into a path, checks that
 * the file there is still the recorded one, and truncates it. Problems travel as returned strings,
 * empty meaning success, while skipped maps only give warnings. The rollback has to come before
 * writeJournal, which replaces a journal already there.
 */
#include "mapJournal.h"

#include "fileDescriptor.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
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

// Reads errno, so it has to run before any cleanup call that may change it.
std::string failure(const std::string &what, const std::string &path)
{
    return what + " " + path + " (" + std::strerror(errno) + ")";
}

bool syncPath(const std::string &path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// A rename or removal is on disk only once its directory is.
bool syncDirectory(const std::string &directory)
{
    return syncPath(directory, O_RDONLY | O_DIRECTORY);
}

std::string mapPath(const std::string &directory, const std::string &name)
{
    return name.find('/') == std::string::npos ? directory + "/" + name : name;
}

// Entries are appended as they are read, so after false the list may hold some of them and must
// not be used.
bool readJournal(const std::string &path, std::vector<JournalEntry> &entries)
{
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line) || line != kHeader)
        return false;
    while (std::getline(in, line)) {
        if (line == kEnd)
            return true;
        std::istringstream fields(line);
        std::string word;
        unsigned long long size = 0, device = 0, inode = 0;
        long long birth = 0;
        // Extraction stops right behind the birth time and get() takes exactly one space, so a
        // name keeps its own spaces: "map 4096 2049 77 0 a b" gives size 4096 and the name "a b".
        if (!(fields >> word >> size >> device >> inode >> birth) || word != "map"
            || fields.get() != ' ')
            return false;
        JournalEntry entry;
        std::getline(fields, entry.name);
        if (entry.name.empty())
            return false;
        entry.size = off_t(size);
        entry.device = dev_t(device);
        entry.inode = ino_t(inode);
        entry.birth = birth;
        entries.push_back(entry);
    }
    return false;  // no end line: not a journal this program wrote whole
}

}  // namespace

std::string journalPath(const std::string &directory) { return directory + "/.relaxogram-journal"; }

std::string journalName(const std::string &directory, const std::string &path)
{
    const std::string prefix = directory + "/";
    // In directory "/d", the path "/d/a" is listed as "a", while "/d/s/a" has a further slash and
    // gets the absolute form.
    if (path.compare(0, prefix.size(), prefix) == 0
        && path.find('/', prefix.size()) == std::string::npos)
        return path.substr(prefix.size());
    // Elsewhere: an absolute name, which a later run finds from any working directory.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    char resolved[PATH_MAX];
    // Only the folder is resolved, so the map itself need not exist yet. An empty result means
    // that the folder could not be resolved.
    if (!::realpath(folder.empty() ? "/" : folder.c_str(), resolved))
        return {};
    return std::string(resolved) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

std::string writeJournal(const std::string &directory, const std::vector<JournalEntry> &entries)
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
    // O_TRUNC drops the remains of an earlier attempt, and O_NOFOLLOW makes the open fail when the
    // name is a symbolic link.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                          0666);
    if (fd < 0)
        return failure("the journal cannot be made:", temporary);
    const char *p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            const std::string problem = failure("the journal cannot be written:", temporary);
            ::close(fd);
            ::unlink(temporary.c_str());
            return problem;
        }
        p += n;
        left -= std::size_t(n);
    }
    // The contents must be on disk before the rename, or a power cut could leave the final name on
    // an incomplete file.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const std::string problem = failure("the journal cannot be flushed to disk:", temporary);
        ::unlink(temporary.c_str());
        return problem;
    }
    // The rename makes the journal appear whole or not at all.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string problem = failure("the journal cannot be put in place:", path);
        ::unlink(temporary.c_str());
        return problem;
    }
    if (!syncDirectory(directory))
        return failure("the directory of the journal cannot be flushed to disk:", directory);
    return {};
}

std::string removeJournal(const std::string &directory)
{
    const std::string path = journalPath(directory);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return failure("the journal cannot be removed:", path);
    if (!syncDirectory(directory))
        return failure("the removal of the journal cannot be flushed to disk:", directory);
    return {};
}

std::string rollBackInterruptedRun(const std::string &directory)
{
    const std::string path = journalPath(directory);
    // A journal that never got its final name was never in force.
    ::unlink((path + ".new").c_str());

    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the journal's place fails the
    // regular-file test below instead of being read.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return {};
        return failure("the journal cannot be examined:", path);
    }
    std::vector<JournalEntry> entries;
    if (!S_ISREG(info.st_mode) || !readJournal(path, entries))
        return "the journal " + path
               + " cannot be read; check the maps, then remove it to let runs go on";

    std::cerr << "Warning: an earlier run on " << directory
              << " was cut off while it wrote the maps; they go back to their sizes before it."
              << std::endl;
    for (const JournalEntry &e : entries) {
        const std::string map = mapPath(directory, e.name);
        // O_NONBLOCK keeps the open from waiting for a reader if a FIFO now has the map's name.
        const FileDescriptor file(::open(map.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat now {};
        if (file.get() < 0 || ::fstat(file.get(), &now) != 0) {
            std::cerr << "Warning: " << map << " cannot be opened (" << std::strerror(errno)
                      << "); it is left as it is." << std::endl;
            continue;
        }
        const long long birth = S_ISREG(now.st_mode) ? birthTime(file.get()) : 0;
        // Device and inode must both match; birth times count only when both are known, since 0
        // stands for unknown.
        if (now.st_dev != e.device || now.st_ino != e.inode || !S_ISREG(now.st_mode)
            || (birth != 0 && e.birth != 0 && birth != e.birth)) {
            std::cerr << "Warning: " << map
                      << " was replaced by another file since; it is left as it is." << std::endl;
            continue;
        }
        // ftruncate would fill a shorter file with zeros up to the recorded size, so it is not
        // called here.
        if (now.st_size < e.size) {
            std::cerr << "Warning: " << map << " is shorter (" << now.st_size
                      << " bytes) than before the cut-off run (" << e.size
                      << " bytes); it is left as it is." << std::endl;
            continue;
        }
        if (now.st_size == e.size)
            continue;  // the cut-off run had not reached it
        // Repeating this is harmless: a map of 1300 bytes recorded at 1000 is cut to 1000, and if
        // a later map fails, the next run finds this one equal and passes it by.
        if (::ftruncate(file.get(), e.size) != 0 || ::fsync(file.get()) != 0)
            return failure("the map cannot be rolled back:", map) + "; the journal " + path
                   + " stays for the next run";
        std::cerr << "Warning: " << map << " cut back from " << now.st_size << " to " << e.size
                  << " bytes." << std::endl;
    }
    // Reached even when maps were left as they are: those do not keep the journal in force.
    return removeJournal(directory);
}
