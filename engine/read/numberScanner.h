// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "read/shortDecimal.h"

#include <charconv>
#include <cstddef>
#include <system_error>

// The syntax of one number in a data file, and its conversion to the nearest
// double. Pure functions: no locale, no allocation, no state.

enum class ScanStatus {
    Number,      // a complete number; value holds it
    NotANumber,  // no digit, or an exponent marker without digits
    OutOfRange,  // magnitude above the largest finite double
    TooLong,     // longer than kLongestToken, whatever it would have been (scanToken)
};

// The longest token that is read as a number: far beyond any number a
// program writes ("%f" of the largest double has 316 characters), short
// enough that a line of one endless token is dropped as it streams by rather
// than held whole.
constexpr std::size_t kLongestToken = 4096;

struct ScanResult {
    ScanStatus status;
    double value;      // valid when status is Number
    const char *next;  // first character not taken by the greedy scan
};

// True for the six white space characters of the file syntax.
inline bool isFileSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The whole syntax, for what the common case below leaves.
ScanResult scanNumberSlowly(const char *begin, const char *end);

inline bool isFileDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one number greedily from [begin, end): an optional sign, digits with at
// most one point, an optional exponent. begin must not point at white space.
// Inline for the common case: a plain decimal converts on the spot, and
// from_chars reads most of the rest in one pass. It takes the same greedy
// token as the syntax when the text starts with a digit (or a point and a
// digit) and does not stop at an exponent marker (which the syntax would
// take and then find incomplete).
inline ScanResult scanNumber(const char *begin, const char *end)
{
    const char *p = begin;
    const bool negative = p != end && *p == '-';
    if (p != end && (*p == '+' || *p == '-'))
        ++p;
    if (p != end && (isFileDigit(*p) || (*p == '.' && p + 1 != end && isFileDigit(p[1])))) {
        double value = 0.0;
        if (isFileDigit(*p)) {
            if (const char *next = readShortDecimal(p, end, value))
                return {ScanStatus::Number, negative ? -value : value, next};
        }
        const auto [ptr, ec] = std::from_chars(p, end, value, std::chars_format::general);
        if (ec == std::errc() && (ptr == end || (*ptr != 'e' && *ptr != 'E')))
            return {ScanStatus::Number, negative ? -value : value, ptr};
    }
    return scanNumberSlowly(begin, end);
}

// scanNumber with the bound on a token's length: a token whose greedy scan
// takes more than kLongestToken characters is TooLong, whatever it would
// have been, so that a reader that holds only part of a long token can tell
// without the rest.
inline ScanResult scanToken(const char *begin, const char *end)
{
    ScanResult r = scanNumber(begin, end);
    if (__builtin_expect(std::size_t(r.next - begin) > kLongestToken, 0))
        r.status = ScanStatus::TooLong;
    return r;
}
