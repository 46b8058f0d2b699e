#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A rollback journal for the maps of one data directory, as databases keep
// one: before the first byte of a run is appended, the file
// ".relaxogram-journal" records each map's identity and size and is flushed to
// disk; once the maps are appended and flushed, it is removed. A journal that
// is found later belongs to a run that was killed while writing, and the maps
// it lists go back to the sizes it records. Every function here runs under
// the directory's lock.

struct JournalEntry {
    std::string name;  // the map's file name in the directory, or an absolute path
    dev_t device = 0;
    ino_t inode = 0;
    // Birth time in nanoseconds, 0 where the file system keeps none: a map
    // deleted and made anew may get the inode number of the old one.
    long long birth = 0;
    off_t size = 0;  // the size before the run's append
};

// The birth time of the open file fd in nanoseconds, or 0 where unknown.
long long birthTime(int fd);

std::string journalPath(const std::string &directory);

// The name under which a map at path is listed in directory's journal.
std::string journalName(const std::string &directory, const std::string &path);

// Writes the journal durably: a temporary file, flushed, renamed into place,
// the directory flushed. Returns what went wrong, or an empty string.
std::string writeJournal(const std::string &directory, const std::vector<JournalEntry> &entries);

// Removes the journal and flushes the directory, so that the run's rows stay
// after a power cut. Returns what went wrong, or an empty string.
std::string removeJournal(const std::string &directory);

// Rolls back the maps of a run that left its journal behind, says so on
// standard error, and removes the journal. Returns why the maps could not be
// restored (the journal then stays), or an empty string.
std::string rollBackInterruptedRun(const std::string &directory);
