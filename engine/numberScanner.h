#pragma once

#include <cstddef>

// The syntax of one number in a data file, and its conversion to the nearest
// double. Pure functions: no locale, no allocation, no state.

enum class ScanStatus {
    Number,      // a complete number; value holds it
    NotANumber,  // no digit, or an exponent marker without digits
    OutOfRange,  // magnitude above the largest finite double
};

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

// Reads one number greedily from [begin, end): an optional sign, digits with at
// most one point, an optional exponent. begin must not point at white space.
ScanResult scanNumber(const char *begin, const char *end);
