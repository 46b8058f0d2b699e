// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>
#include <string>

// A small input of a data directory read whole: the regular file `name` of
// the open directory `directory` (directoryEntry.h), never through a
// symbolic link, never a device or a pipe, and never more than `limit`
// bytes of it, so that a planted name can neither lead the run out of the
// directory nor make it read without end.
struct EntryText {
    bool present = false;  // the name is there (as a file, a link or anything else)
    bool read = false;     // a regular file, read whole into text
    std::string text;
    std::string problem;  // when present but not read: why, in words for messages
};

EntryText readEntryText(int directory, const std::string &name, std::size_t limit);

// Appends what the open file fd holds to text, stopping once text holds more
// than limit bytes (so that text.size() > limit tells a file too large);
// false, with errno set, on a read error.
bool readAtMost(int fd, std::size_t limit, std::string &text);
