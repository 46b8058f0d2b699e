// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

// The quick conversion of the numbers that data files are made of: plain
// decimals such as "0.072588318737492274" or "200", with at most 19
// significant digits and at most 27 digits after the point. It gives the
// nearest double, exactly as from_chars does, or declines: then the caller
// converts the token the general way. It declines whenever the result could
// lie within a hair of a rounding boundary, so it never has to decide one.

namespace shortdecimal {

constexpr int kMinPower = -27;  // 5^27 still fits 64 bits: the reciprocal is exact to 128
constexpr int kMaxPower = 22;   // 10^22 is the largest exact power of ten in a double

struct Wide {
    std::uint64_t high;
    std::uint64_t low;
};

// 5^q for q in [kMinPower, kMaxPower], scaled into [2^127, 2^128): the power
// itself for q >= 0, the reciprocal rounded up for q < 0.
constexpr Wide scaledPowerOfFive(int q)
{
    unsigned __int128 five = 1;
    for (int i = 0; i < (q < 0 ? -q : q); ++i)
        five *= 5;
    if (q >= 0) {
        while (five < (static_cast<unsigned __int128>(1) << 127))
            five <<= 1;
        return {std::uint64_t(five >> 64), std::uint64_t(five)};
    }
    const auto divisor = std::uint64_t(five);
    int bits = 0;  // the least bits with 2^bits >= 5^-q
    while ((static_cast<unsigned __int128>(1) << bits) < five)
        ++bits;
    // floor(2^(bits + 127) / 5^-q) + 1, by long division over 64-bit limbs.
    const int shift = bits + 127;
    std::uint64_t limbs[3] = {0, 0, 0};  // most significant first
    limbs[2 - shift / 64] = std::uint64_t(1) << (shift % 64);
    unsigned __int128 remainder = 0;
    unsigned __int128 quotient = 0;
    for (std::uint64_t limb : limbs) {
        const unsigned __int128 current = (remainder << 64) | limb;
        quotient = (quotient << 64) | (current / divisor);
        remainder = current % divisor;
    }
    quotient += 1;
    return {std::uint64_t(quotient >> 64), std::uint64_t(quotient)};
}

constexpr std::array<Wide, kMaxPower - kMinPower + 1> makePowersOfFive()
{
    std::array<Wide, kMaxPower - kMinPower + 1> table{};
    for (int q = kMinPower; q <= kMaxPower; ++q)
        table[std::size_t(q - kMinPower)] = scaledPowerOfFive(q);
    return table;
}

inline constexpr std::array<Wide, kMaxPower - kMinPower + 1> kPowersOfFive = makePowersOfFive();

constexpr std::array<double, kMaxPower + 1> makePowersOfTen()
{
    std::array<double, kMaxPower + 1> table{};
    double ten = 1.0;
    for (int i = 0; i <= kMaxPower; ++i) {
        table[std::size_t(i)] = ten;
        ten *= 10.0;
    }
    return table;
}

inline constexpr std::array<double, kMaxPower + 1> kPowersOfTen = makePowersOfTen();

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Eight digits at once, on a little-endian machine: whether they all are
// digits, and their value.
inline bool eightDigits(const char *p, std::uint64_t &value)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if (((v & 0xF0F0F0F0F0F0F0F0ull) | (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4))
        != 0x3333333333333333ull)
        return false;
    v -= 0x3030303030303030ull;
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FFull) * 0x000F424000000064ull)
         + (((v >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull))
        >> 32;
    value = v;
    return true;
#else
    (void)p;
    (void)value;
    return false;
#endif
}

// The nearest double to w * 10^q, or false where it cannot be sure.
inline bool nearestDouble(std::uint64_t w, int q, double &value)
{
    if (w == 0) {
        value = 0.0;
        return true;
    }
    if (w <= (std::uint64_t(1) << 53) && q >= -kMaxPower) {
        // Both operands are exact doubles: one rounding, the correct one.
        const double exact = double(w);
        value = q < 0 ? exact / kPowersOfTen[std::size_t(-q)] : exact * kPowersOfTen[std::size_t(q)];
        return true;
    }
    const int zeros = __builtin_clzll(w);
    const std::uint64_t normalised = w << zeros;
    const Wide power = kPowersOfFive[std::size_t(q - kMinPower)];
    const unsigned __int128 product = static_cast<unsigned __int128>(normalised) * power.high;
    const auto high = std::uint64_t(product >> 64);
    // What is left out (the low half of the power, its rounding) moves `high`
    // by at most one; away from the ends of its last nine bits, that cannot
    // reach the rounding bit or the sticky bits, and no tie is ever this far.
    const std::uint64_t lastBits = high & 0x1FF;
    if (lastBits == 0 || lastBits == 0x1FF)
        return false;
    const int upper = int(high >> 63);
    std::uint64_t mantissa = high >> (upper + 9);  // 53 bits and the rounding bit
    int exponent = (((152170 + 65536) * q) >> 16) + 63 + upper - zeros + 1023;
    mantissa += mantissa & 1;
    mantissa >>= 1;
    if (mantissa >= (std::uint64_t(2) << 52)) {
        mantissa >>= 1;
        ++exponent;
    }
    if (exponent <= 0 || exponent >= 0x7FF)
        return false;
    const std::uint64_t bits = (mantissa & ~(std::uint64_t(1) << 52)) | (std::uint64_t(exponent) << 52);
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

}  // namespace shortdecimal

// Reads digits, at most one point with a digit after it, from begin (a digit)
// and converts them. Returns where the token ends, or nullptr when it leaves
// the token to the general conversion: too many digits, an exponent, a point
// with nothing after it, or a result it cannot be sure of.
inline const char *readShortDecimal(const char *begin, const char *end, double &value)
{
    using namespace shortdecimal;
    const char *p = begin;
    while (p != end && *p == '0')
        ++p;
    std::uint64_t w = 0;  // wraps past 19 digits, and is then not used
    const char *integer = p;
    while (p != end && isDigit(*p))
        w = w * 10 + std::uint64_t(*p++ - '0');
    long significant = p - integer;
    int fraction = 0;
    if (p != end && *p == '.') {
        const char *first = p + 1;
        if (first == end || !isDigit(*first))
            return nullptr;
        p = first;
        if (significant == 0) {
            while (p != end && *p == '0')
                ++p;
        }
        const char *digits = p;
        std::uint64_t eight;
        while (end - p >= 8 && eightDigits(p, eight)) {
            w = w * 100000000 + eight;
            p += 8;
        }
        while (p != end && isDigit(*p))
            w = w * 10 + std::uint64_t(*p++ - '0');
        significant += p - digits;
        fraction = int(p - first);
        if (p - first > -kMinPower)
            return nullptr;
    }
    if (significant > 19 || (p != end && (*p == 'e' || *p == 'E')))
        return nullptr;
    if (!nearestDouble(w, -fraction, value))
        return nullptr;
    return p;
}
