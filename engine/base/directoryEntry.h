// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/fileDescriptor.h"

#include <string>
#include <sys/types.h>

// The files of a data directory are reached through the directory's own
// descriptor, one entry name at a time, and a symbolic link among them is
// never followed: whatever the directory holds, no name in it leads to a
// file outside it. The directory itself is where its user says it is, links
// on the way included.

// Opens the directory at path; -1 (errno set) when it cannot be opened.
FileDescriptor openDirectory(const std::string &path);

// Opens name relative to the open directory `directory` (or AT_FDCWD) with
// flags and O_CLOEXEC, trying again after EINTR; -1 with errno set. Follows
// links and takes paths: for a name the user gave.
int openAt(int directory, const std::string &name, int flags, mode_t mode = 0);

// Opens the entry `name` of the open directory `directory` with flags, and
// with O_NOFOLLOW and O_CLOEXEC; -1 with errno set: ELOOP for a symbolic
// link, EINVAL for a name that is not one entry ("", ".", "..", or with "/").
int openEntry(int directory, const std::string &name, int flags, mode_t mode = 0);

// Why an entry could not be opened, in words for messages: strerror, but a
// symbolic link is named as one.
std::string entryProblem(int error);

// The directory part of path (all before the last "/", "." for a bare
// name, "/" for a name at the root) and the entry name after it.
std::string directoryOf(const std::string &path);
std::string entryNameOf(const std::string &path);
