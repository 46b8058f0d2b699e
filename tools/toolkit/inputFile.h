// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "read/numberFileReader.h"

#include <QByteArray>

#include <cstddef>
#include <string>

// Opening what a tool reads. An input is opened without blocking, so a named
// pipe with no writer is refused at once instead of hanging the tool, and it
// must be a regular file: a device (/dev/zero) is never read. A file inside a
// data directory is opened through the directory's descriptor and never
// through a symbolic link, so that a name planted in the directory cannot
// make the tool read a file elsewhere.

// The descriptor of the regular file `name` in `directory` (a descriptor, or
// AT_FDCWD for a path the user gave), or -1 with error naming shownPath and
// the reason. With followLinks false a name that is a symbolic link is
// refused.
int openInputFile(int directory, const std::string &name, const std::string &shownPath, bool followLinks,
                  std::string &error);

// Reads the open file fd to its end into text; false with error naming
// shownPath when it cannot be read or holds more than limit bytes (nothing
// beyond the limit is read).
bool readInputText(int fd, std::size_t limit, const std::string &shownPath, QByteArray &text, std::string &error);

// Reads the numbers of the regular file `name` in `directory`, opened as
// openInputFile opens it without following a link, into target with the
// engine's reader. The reader takes the file that was opened and checked
// (through /proc/self/fd), so a name swapped for a pipe or a link after the
// check is never read. On failure report.opened is false and error says why.
NumberFileReport readInputNumbers(int directory, const std::string &name, const std::string &shownPath,
                                  NumberSequence &target, std::string &error, ReaderOptions options = {});

// Whether name in directory is a symbolic link (not followed).
bool isSymbolicLink(int directory, const std::string &name);

// "a named pipe", "a directory", ... for a file that is not a regular one.
const char *fileTypeText(unsigned mode);
