// SPDX-License-Identifier: MPL-2.0
#include "read/tokenText.h"

// Turns a token that failed to scan into message text: its opening characters made printable, and
// a phrase for the ScanStatus it failed with.
std::string shownToken(const char *begin, const char *end)
{
    const char *stop = begin;
    while (stop != end && !isFileSpace(*stop) && std::size_t(stop - begin) < kTokenShown)
        ++stop;
    std::string token;
    for (const char *p = begin; p != stop; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        token += (c >= 0x20 && c < 0x7f) ? char(c) : '?';
    }
    // Only a cut at kTokenShown gets dots: 24 characters are shown bare, 25 as 24 and dots.
    if (stop != end && !isFileSpace(*stop))
        token += "...";
    return token;
}

const char *scanProblem(ScanStatus why)
{
    switch (why) {
    case ScanStatus::OutOfRange:
        return "is out of range";
    case ScanStatus::TooLong:
        return "is too long for a number";
    default:
        return "is not a number";
    }
}
