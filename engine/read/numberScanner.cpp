// SPDX-License-Identifier: MPL-2.0
#include "read/numberScanner.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Rough decimal exponent of the leading significant digit, saturated, used
// only to tell an overflow from an underflow when the conversion gives up.
bool magnitudeIsLarge(const char *mantissa, const char *mantissaEnd, const char *exponent,
                      const char *exponentEnd)
{
    std::int64_t position = 0;  // exponent of the first significant digit
    bool seenPoint = false;
    bool found = false;
    std::int64_t integerDigits = 0;
    std::int64_t leadingFractionZeros = 0;
    for (const char *p = mantissa; p != mantissaEnd; ++p) {
        if (*p == '.') {
            seenPoint = true;
            continue;
        }
        if (!found && *p == '0') {
            if (seenPoint)
                ++leadingFractionZeros;
            continue;
        }
        found = true;
        if (!seenPoint)
            ++integerDigits;
    }
    if (!found)
        return false;
    position = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);

    std::int64_t e = 0;
    bool negative = false;
    const char *p = exponent;
    if (p != exponentEnd && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    constexpr std::int64_t cap = std::int64_t(1) << 40;
    for (; p != exponentEnd; ++p) {
        if (e < cap)
            e = e * 10 + (*p - '0');
    }
    return position + (negative ? -e : e) > 0;
}

}  // namespace

ScanResult scanNumberSlowly(const char *begin, const char *end)
{
    const char *p = begin;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const char *mantissa = p;
    bool seenPoint = false;
    bool seenDigit = false;
    while (p != end) {
        if (isDigit(*p)) {
            seenDigit = true;
        } else if (*p == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
        ++p;
    }
    const char *mantissaEnd = p;
    if (!seenDigit)
        return {ScanStatus::NotANumber, 0.0, p};

    const char *exponent = p;
    const char *exponentEnd = p;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        exponent = p;  // with its sign
        if (p != end && (*p == '+' || *p == '-'))
            ++p;
        const char *digits = p;
        while (p != end && isDigit(*p))
            ++p;
        exponentEnd = p;
        if (digits == exponentEnd)
            return {ScanStatus::NotANumber, 0.0, p};
    }

    // The token is delimited and well formed; from_chars converts it with
    // correct rounding. It knows no "+", so the sign is applied afterwards.
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(mantissa, p, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        if (magnitudeIsLarge(mantissa, mantissaEnd, exponent, exponentEnd))
            return {ScanStatus::OutOfRange, 0.0, p};
        value = 0.0;  // below the smallest subnormal: rounds to zero
    } else if (ec != std::errc() || ptr != p) {
        return {ScanStatus::NotANumber, 0.0, p};
    }
    return {ScanStatus::Number, negative ? -value : value, p};
}
