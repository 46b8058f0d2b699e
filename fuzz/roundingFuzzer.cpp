// SPDX-License-Identifier: MPL-2.0
// Differential fuzzing of the conversion near rounding boundaries, which byte
// mutations of text almost never reach: the input picks a double d; the exact
// decimal value of the midpoint between d and the next double up, that
// midpoint cut short, and that midpoint nudged up are written in several
// equivalent notations, a plain decimal among them, and each is read by
// parseLine and by the reference reader, which must agree bit for bit.
#include "lineComparison.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Significant digits (no point) and decimal exponent of x, exact: glibc's
// printf expands a binary fraction in full when asked for enough digits.
void exactDecimal(long double x, std::string &digits, int &exponent)
{
    static char buf[1400];
    std::snprintf(buf, sizeof buf, "%.1250Le", x);
    const char *e = std::strchr(buf, 'e');
    exponent = std::atoi(e + 1);
    digits.assign(1, buf[0]);
    const char *fraction = buf + 2;
    digits.append(fraction, e);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
}

// The same value digits x 10^(exponent - digits.size() + 1) in one of four notations.
std::string notation(const std::string &digits, int exponent, unsigned form, const char *sign)
{
    const int n = int(digits.size());
    std::string s = sign;
    switch (form % 4) {
    case 0:  // d.ddd e X
        s += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exponent);
        break;
    case 1:  // 0.dddd e X+1
        s += "0." + digits + "E" + std::to_string(exponent + 1);
        break;
    case 2:  // dddd e X-n+1, an integer mantissa
        s += digits + "e" + std::to_string(exponent - n + 1);
        break;
    default:  // leading zeros and an explicit exponent sign
        s += "000" + digits.substr(0, 1) + "." + digits.substr(1) + "e"
             + (exponent >= 0 ? "+" : "") + std::to_string(exponent);
        break;
    }
    return s;
}

// The same value as a plain decimal, "0.000ddd", "dd.dd" or "ddd000", as data
// files mostly hold them; empty where that would take more than 40 zeros.
std::string positional(const std::string &digits, int exponent, const char *sign)
{
    const int n = int(digits.size());
    if (exponent < -40 || exponent - n > 40)
        return {};
    std::string s = sign;
    if (exponent < 0)
        s += "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
    else if (exponent + 1 >= n)
        s += digits + std::string(std::size_t(exponent + 1 - n), '0');
    else
        s += digits.substr(0, std::size_t(exponent + 1)) + "." + digits.substr(std::size_t(exponent + 1));
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 10)
        return 0;
    std::uint64_t bits;
    std::memcpy(&bits, data, sizeof bits);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    d = std::fabs(d);
    if (!std::isfinite(d))
        return 0;
    const unsigned form = data[8];
    const unsigned cut = data[9];
    const char *sign = (form & 4) ? "-" : (form & 8) ? "+" : "";
    // The high bit of the form keeps d where plain decimals of a few digits
    // around the point can write it.
    if (form & 0x80) {
        int e = 0;
        const double m = std::frexp(d, &e);
        d = std::ldexp(m, ((e % 128) + 128) % 128 - 64);
    }

    // The midpoint to the next double up; above the largest double that is
    // the point from which values overflow.
    const long double up = d == DBL_MAX ? (long double)DBL_MAX + std::ldexp(1.0L, 970)
                                        : (long double)std::nextafter(d, INFINITY);
    const long double midpoint = ((long double)d + up) / 2;  // exact in 64 mantissa bits

    std::string digits;
    int exponent = 0;
    exactDecimal(midpoint, digits, exponent);
    std::vector<std::string> texts;
    texts.push_back(notation(digits, exponent, form, sign));          // a tie
    texts.push_back(positional(digits, exponent, sign));
    texts.push_back(notation(digits + "1", exponent, form >> 4, sign));  // just above it
    texts.push_back(positional(digits + "1", exponent, sign));
    if (digits.size() > 1) {
        const std::size_t keep = 1 + cut % (digits.size() - 1);
        texts.push_back(notation(digits.substr(0, keep), exponent, form >> 2, sign));  // below
        texts.push_back(positional(digits.substr(0, keep), exponent, sign));
    }
    exactDecimal(d, digits, exponent);
    texts.push_back(notation(digits, exponent, form >> 1, sign));     // d itself, in full
    texts.push_back(positional(digits, exponent, sign));
    char shortest[64];
    std::snprintf(shortest, sizeof shortest, "%s%.*g", sign, 1 + int(cut % 20), d);
    texts.push_back(shortest);

    std::string line;
    for (const std::string &t : texts) {
        if (t.empty())
            continue;
        compareLine(t);
        line += t + " ";
    }
    compareLine(line);
    return 0;
}
