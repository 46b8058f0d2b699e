// SPDX-License-Identifier: MPL-2.0
#include "referenceNumberReader.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace {

bool isBlank(char c)
{
    switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
        return true;
    default:
        return false;
    }
}

bool isDigit(char c)
{
    switch (c) {
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        return true;
    default:
        return false;
    }
}

// Where the reading of one token stands after the characters taken so far.
enum class State {
    Start,          // nothing taken
    Sign,           // a leading sign
    Whole,          // digits before any point
    PointNoDigit,   // a point with no digit anywhere yet
    Fraction,       // a point, and at least one digit somewhere
    ExponentMark,   // "e" or "E"
    ExponentSign,   // the sign after the marker
    ExponentDigits, // at least one exponent digit
};

// The state after taking c, or false when c cannot continue the token.
bool step(State s, char c, State &next)
{
    switch (s) {
    case State::Start:
        if (c == '+' || c == '-') { next = State::Sign; return true; }
        if (isDigit(c)) { next = State::Whole; return true; }
        if (c == '.') { next = State::PointNoDigit; return true; }
        return false;
    case State::Sign:
        if (isDigit(c)) { next = State::Whole; return true; }
        if (c == '.') { next = State::PointNoDigit; return true; }
        return false;
    case State::Whole:
        if (isDigit(c)) { next = State::Whole; return true; }
        if (c == '.') { next = State::Fraction; return true; }
        if (c == 'e' || c == 'E') { next = State::ExponentMark; return true; }
        return false;
    case State::PointNoDigit:
        if (isDigit(c)) { next = State::Fraction; return true; }
        return false;
    case State::Fraction:
        if (isDigit(c)) { next = State::Fraction; return true; }
        if (c == 'e' || c == 'E') { next = State::ExponentMark; return true; }
        return false;
    case State::ExponentMark:
        if (c == '+' || c == '-') { next = State::ExponentSign; return true; }
        if (isDigit(c)) { next = State::ExponentDigits; return true; }
        return false;
    case State::ExponentSign:
    case State::ExponentDigits:
        if (isDigit(c)) { next = State::ExponentDigits; return true; }
        return false;
    }
    return false;
}

bool isComplete(State s)
{
    return s == State::Whole || s == State::Fraction || s == State::ExponentDigits;
}

locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

}  // namespace

ReferenceLine referenceReadLine(const std::string &line)
{
    ReferenceLine out;
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        if (i == line.size())
            return out;

        const std::size_t start = i;
        State s = State::Start;
        State next = State::Start;
        while (i < line.size() && step(s, line[i], next)) {
            s = next;
            ++i;
        }
        if (i - start > 4096) {
            out.cut = true;
            out.cutByLength = true;
            out.cutAt = start;
            return out;
        }
        if (!isComplete(s)) {
            out.cut = true;
            out.cutAt = start;
            return out;
        }

        const std::string token = line.substr(start, i - start);
        char *end = nullptr;
        errno = 0;
        const double value = strtod_l(token.c_str(), &end, cLocale());
        if (end != token.c_str() + token.size())
            std::abort();  // strtod disagrees on where this token ends
        if (errno == ERANGE && std::isinf(value)) {
            out.cut = true;
            out.cutByRange = true;
            out.cutAt = start;
            return out;
        }
        // A tiny magnitude is ERANGE too, but strtod has rounded it to the
        // nearest subnormal or to zero, which is the value wanted.
        out.numbers.push_back(value);
    }
}
