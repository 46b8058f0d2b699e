// SPDX-License-Identifier: MPL-2.0
#pragma once
// The matcher tests' data as the matcher takes it: entries of sixteen
// doubles and records of thirteen, built sample by sample; the curve family
// of two parameters and an M0 they draw from; and the bit-for-bit
// comparison of one match with another.
#include "base/vocabulary.h"
#include "match/pixelMatch.h"

#include <QString>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace matchdata {

// A test's dataset derives from this and adds what its matcher needs.
struct MatchDataset {
    std::vector<double> dictionary;  // 16 doubles per entry
    std::vector<double> pixels;      // 13 doubles per record
};

inline std::size_t entriesOf(const MatchDataset &d) { return d.dictionary.size() / kEntrySize; }
inline std::size_t pixelsOf(const MatchDataset &d) { return d.pixels.size() / kRecordSize; }

// An entry of these samples whose parameters are tag + 11 .. tag + 15.
inline void addEntry(MatchDataset &d, const double *samples, double tag)
{
    d.dictionary.insert(d.dictionary.end(), samples, samples + kSamples);
    for (std::size_t i = kSamples; i < kEntrySize; ++i)
        d.dictionary.push_back(tag + double(i));
}

inline void addEntry(MatchDataset &d, const std::vector<double> &samples, double tag)
{
    addEntry(d, samples.data(), tag);
}

// A record of these samples at row 0, column 0.
inline void addPixel(MatchDataset &d, const double *samples)
{
    d.pixels.insert(d.pixels.end(), samples, samples + kSamples);
    d.pixels.push_back(0.0);
    d.pixels.push_back(0.0);
}

inline void addPixel(MatchDataset &d, const std::vector<double> &samples) { addPixel(d, samples.data()); }

// Uniform samples in [low, high), the entries first, then the pixels.
template <class Dataset = MatchDataset>
Dataset cloud(std::size_t entries, std::size_t pixels, double low, double high, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> u(low, high);
    Dataset d;
    double x[kSamples];
    for (std::size_t e = 0; e < entries; ++e) {
        for (double &v : x)
            v = u(random);
        addEntry(d, x, double(e));
    }
    for (std::size_t k = 0; k < pixels; ++k) {
        for (double &v : x)
            v = u(random);
        addPixel(d, x);
    }
    return d;
}

// A smooth magnitude curve of two parameters in [0, 1], like a relaxation
// model's, at M0 m0.
inline void curveInto(double a, double b, double m0, double *x)
{
    for (std::size_t i = 0; i < kSamples; ++i)
        x[i] = m0 * (0.3 + a) * std::exp(-double(i) * (0.05 + b) * 0.3)
               * (1.2 + std::cos(0.7 * double(i) * a + b));
}

inline std::vector<double> curve(double a, double b, double m0)
{
    std::vector<double> x(kSamples);
    curveInto(a, b, m0, x.data());
    return x;
}

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool same(const PixelMatch &a, const PixelMatch &b)
{
    return a.entry == b.entry && a.found == b.found && sameBits(a.bestSum, b.bestSum);
}

// The first pixel whose match differs from the plain loop's, described;
// empty when every pixel's is the same.
inline QString firstDifference(const std::vector<PixelMatch> &fast, const std::vector<PixelMatch> &plain)
{
    for (std::size_t k = 0; k < plain.size(); ++k)
        if (!same(fast[k], plain[k]))
            return QString("pixel %1: entry %2 sum %3, the plain loop: entry %4 sum %5")
                .arg(k)
                .arg(fast[k].entry)
                .arg(fast[k].bestSum, 0, 'g', 17)
                .arg(plain[k].entry)
                .arg(plain[k].bestSum, 0, 'g', 17);
    return QString();
}

}  // namespace matchdata
