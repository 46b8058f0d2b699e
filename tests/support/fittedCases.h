// SPDX-License-Identifier: MPL-2.0
#pragma once
// Data directories for the match with M0 fitted, as numbers and as the
// texts of their files: curves at several M0 against pixels a tenth to ten
// times as bright, copies at powers of two that tie exactly, pixels and
// entries of zero samples, curves pointing away from the pixels, and scales
// far apart. Every number is written so that it reads back as itself.
#include "support/flowCases.h"
#include "support/matchDataset.h"

#include <QByteArray>

#include <cmath>
#include <random>
#include <vector>

struct FittedCase {
    const char *name;
    std::vector<double> dictionary;  // 16 numbers per entry
    std::vector<double> pixels;      // 13 numbers per record, row by row
};

namespace fittedcases {

inline void addEntry(FittedCase &c, const std::vector<double> &samples, double tag)
{
    c.dictionary.insert(c.dictionary.end(), samples.begin(), samples.end());
    for (double p : {100.0 + tag, 10.0 + std::fmod(tag, 13.0), std::fmod(tag, 3.0),
                     std::fmod(tag, 11.0) - 5.0, 1.0 + std::fmod(tag, 7.0) / 10.0})
        c.dictionary.push_back(p);
}

using matchdata::curve;

// rows x columns pixels on the curves, at M0 from low to high, with noise;
// every `zeroEvery`-th pixel all zero (outside a mask) when given.
inline void addPixels(FittedCase &c, int rows, int columns, double low, double high, unsigned seed,
                      int zeroEvery = 0)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> g(0.0, 0.01);
    for (int k = 0; k < rows * columns; ++k) {
        const double m0 = low * std::pow(high / low, u(random));
        std::vector<double> x = curve(u(random), u(random), m0);
        for (double &v : x)
            v = zeroEvery > 0 && k % zeroEvery == 0 ? 0.0 : v + m0 * g(random);
        c.pixels.insert(c.pixels.end(), x.begin(), x.end());
        c.pixels.push_back(double(k / columns));
        c.pixels.push_back(double(k % columns));
    }
}

inline FittedCase curvesAtFourM0()
{
    FittedCase c{"curves at four M0, pixels 0.1 to 10 times as bright", {}, {}};
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j)
            for (double m0 : {0.7, 0.9, 1.1, 1.3})
                addEntry(c, curve(i / 12.0, j / 12.0, m0), double(c.dictionary.size() / 16));
    addPixels(c, 6, 7, 0.1, 10.0, 1);
    return c;
}

inline FittedCase powerOfTwoCopies()
{
    FittedCase c{"copies at powers of two tie exactly, zero pixels", {}, {}};
    for (double factor : {1.0, 2.0, 0.5})
        for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 10; ++j) {
                std::vector<double> x = curve(i / 10.0, j / 10.0, 1.0);
                for (double &v : x)
                    v *= factor;
                addEntry(c, x, double(c.dictionary.size() / 16));
            }
    addPixels(c, 5, 8, 0.2, 5.0, 2, 6);
    return c;
}

inline FittedCase zeroEntriesAndNegativeCurves()
{
    FittedCase c{"zero entries, curves pointing away, scales 1e-20 to 1e20", {}, {}};
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> exponent(-20.0, 20.0);
    for (int e = 0; e < 150; ++e) {
        std::vector<double> x = curve(e % 13 / 13.0, e % 7 / 7.0, std::pow(10.0, exponent(random)));
        if (e % 11 == 4)
            x.assign(11, 0.0);
        if (e % 5 == 2)
            for (double &v : x)
                v = -v;
        addEntry(c, x, double(e));
    }
    addPixels(c, 4, 9, 1e-10, 1e10, 4, 7);
    return c;
}

inline std::vector<FittedCase> fittedCases()
{
    return {curvesAtFourM0(), powerOfTwoCopies(), zeroEntriesAndNegativeCurves()};
}

// The file texts: sixteen numbers to a line, and thirteen.
inline QByteArray numbersText(const std::vector<double> &numbers, std::size_t perLine)
{
    QByteArray text;
    for (std::size_t k = 0; k < numbers.size(); ++k)
        text += flowcases::number(numbers[k]) + ((k + 1) % perLine ? ' ' : '\n');
    return text;
}

inline FlowCase asFlowCase(const FittedCase &c)
{
    return {c.name, numbersText(c.dictionary, 16), numbersText(c.pixels, 13)};
}

}  // namespace fittedcases
