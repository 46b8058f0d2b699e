// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/messageSink.h"

#include <string>
#include <sys/types.h>
#include <vector>

// A rollback journal for the maps of one data directory, as databases keep
// one: before the first byte of a run is appended, the file
// ".relaxogram-journal" records each map's identity and size and is flushed to
// disk; once the maps are appended and flushed, it is removed. A journal that
// is found later belongs to a run that was killed while writing, and the maps
// it lists go back to the sizes it records. Every function here runs under
// the directory's lock and reaches the directory's files through its
// descriptor (directoryEntry.h).
//
// The journal is a file of the directory, so anyone who can write there can
// plant one; what it may do is bounded by these rules:
//  1. It names maps and nothing else: each entry is one of the five map file
//     names or the residual map's, bare. A journal with any other name is
//     refused whole, before anything is cut.
//  2. It is trusted only when it is a regular file of the user who runs the
//     program that nobody else may write to (not a link, not group- or
//     world-writable).
//  3. A map is cut back only when it is the very file the journal saw: a
//     regular file, not a link, of the same device, inode and birth time,
//     and no shorter than the size recorded.
//  4. The journal appears whole or not at all: it is written to a file made
//     afresh under a temporary name, flushed, renamed into place, and the
//     directory flushed.

struct JournalEntry {
    std::string name;  // the map's file name in the directory
    dev_t device = 0;
    ino_t inode = 0;
    // Birth time in nanoseconds, 0 where the file system keeps none: a map
    // deleted and made anew may get the inode number of the old one.
    long long birth = 0;
    off_t size = 0;  // the size before the run's append
};

// The birth time of the open file fd in nanoseconds, or 0 where unknown.
long long birthTime(int fd);

// Whether name may stand in a journal: the file name of one of the five maps
// or of the residual map.
bool isJournalName(const std::string &name);

std::string journalPath(const std::string &directory);

// Whether the directory open as directoryFd holds a journal, of any kind.
bool journalOnDisk(int directoryFd);

// Writes the journal durably (rule 4) into the directory open as
// directoryFd, whose path is directory. Returns what went wrong, or an
// empty string.
std::string writeJournal(int directoryFd, const std::string &directory,
                         const std::vector<JournalEntry> &entries);

// Removes the journal and flushes the directory, so that the run's rows stay
// after a power cut. Returns what went wrong, or an empty string.
std::string removeJournal(int directoryFd, const std::string &directory);

// Rolls back the maps of a run that left its journal behind, says so on the
// standard error of messages, and removes the journal. Returns why the maps
// could not be restored or the journal is not trusted (the journal then
// stays), or an empty string.
std::string rollBackInterruptedRun(int directoryFd, const std::string &directory,
                                   MessageSink &messages = consoleMessages());
