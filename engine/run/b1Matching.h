// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/messageSink.h"
#include "maps/dataDirectory.h"
#include "match/pixelRanges.h"
#include "read/dictionaryInfo.h"

#include <cstddef>
#include <string>
#include <vector>

// Which entries each pixel of a data directory is matched against when the
// directory holds a B1 map (B1map.txt) and its dictionary a B1 dimension
// (the b1 lines of DatabaseInfo.txt beside Database.txt): the entries of the
// B1 value nearest to the pixel's own, half way the higher one, beyond the
// ends the end's (nearestB1Range). docs/formats.md has both files.

// The ranges of the description's B1 values for pixels of these B1 values.
PixelRanges b1PixelRanges(const DictionaryInfo &info, const std::vector<double> &b1);

// How many of the B1 values lie below the description's lowest or above its
// highest.
std::size_t beyondB1Range(const DictionaryInfo &info, const std::vector<double> &b1);

// What a data directory's B1 gave its run.
struct B1Loading {
    enum class Use {
        None,     // no B1map.txt: every pixel against every entry, as always
        Unused,   // a B1 map, but a dictionary without a B1 dimension: as without one, with a warning
        InUse,    // ranges holds every pixel's
        Refused,  // problem says why; no map may be made
    };
    Use use = Use::None;
    PixelRanges ranges;
    std::string problem;
};

// Reads B1map.txt and DatabaseInfo.txt of `files` (through the directory,
// never through a link, bounded in size) for `records` pixel records: a B1
// map whose count is not the records', with a value that is not a finite
// number above 0, or with a description that cannot be read or does not
// describe Database.txt is refused. Says in messages what it reads and how
// many pixels lie beyond the dictionary's B1 values, or why it is refused.
// Reads nothing beyond the check for B1map.txt when there is none, and
// not the map when the dictionary has no B1 dimension (a warning says so).
B1Loading loadB1(const DataDirectory &files, std::size_t records, MessageSink &messages);
