// SPDX-License-Identifier: MPL-2.0
#include "benchCases.h"

#include "base/vocabulary.h"
#include "bssfpData.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// Makes the benchmark's data sets by name, either a simulated dictionary with its tube phantom or
// random numbers in the same layout. makeBenchCase takes the description and the usual image size
// from one table, then fills the dictionary and the pixels. Fixed seeds make the same arguments
// give the same data again. The name checks read that table too, so a new row also needs its data
// chosen in makeBenchCase.
struct CaseInfo {
    const char *name;
    const char *description;
    std::size_t side;
};

const CaseInfo kCases[] = {
    {"small", "a small Bloch dictionary against its tube phantom", 32},
    {"realistic", "342,400 Bloch entries against the tube phantom", 128},
    {"large", "4,793,600 Bloch entries against the tube phantom", 128},
    {"wide", "342,400 Bloch entries against a 512 x 512 tube phantom", 512},
    {"random", "200,000 random curves against random pixels (nothing to prune)", 128},
    {"sphere", "200,000 entries on a sphere around the pixels (the tree cannot prune)", 128},
};

void addRecord(std::vector<double> &pixels, const double *x, std::size_t k, std::size_t side)
{
    // The position follows from the index: with side 128, k = 130 is row 1, column 2.
    pixels.insert(pixels.end(), x, x + kSamples);
    pixels.push_back(double(k / side));
    pixels.push_back(double(k % side));
}

void addEntry(std::vector<double> &dictionary, const double *x, std::size_t e)
{
    dictionary.insert(dictionary.end(), x, x + kSamples);
    // The parameters are made up so that a mix-up shows: entry 7 gets 7.11, 7.12 and so on up to
    // 7.15.
    for (std::size_t i = kSamples; i < kEntrySize; ++i)
        dictionary.push_back(double(e) + 0.01 * double(i));
}

// Uniform curves in the unit cube, or points on the unit sphere around its
// centre with pixels close to the centre: every entry then lies at nearly the
// same distance from every pixel.
void makeSynthetic(BenchCase &c, bool sphere)
{
    // One generator serves the entries and then the pixels, so a change in the number of entries
    // changes the pixels as well.
    std::mt19937_64 random(20261220u);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> g(0.0, 1.0);
    constexpr std::size_t kEntries = 200000;
    double x[kSamples];
    for (std::size_t e = 0; e < kEntries; ++e) {
        if (sphere) {
            double norm = 0.0;
            // Normal deviates scaled to length 1 point in every direction with equal likelihood;
            // uniform ones would favour the cube's corners.
            for (double &v : x) {
                v = g(random);
                norm += v * v;
            }
            norm = std::sqrt(norm);
            for (double &v : x)
                v = 0.5 + v / norm;
        } else {
            for (double &v : x)
                v = u(random);
        }
        addEntry(c.dictionary, x, e);
    }
    for (std::size_t k = 0; k < c.side * c.side; ++k) {
        // Eleven deviations of 0.01 put a sphere pixel about 0.03 from the centre, so its
        // distances to the entries stay within about 0.97 to 1.03.
        for (double &v : x)
            v = sphere ? 0.5 + 0.01 * g(random) : u(random);
        addRecord(c.pixels, x, k, c.side);
    }
}

}  // namespace

const std::vector<std::string> &benchCaseNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const CaseInfo &c : kCases)
            n.push_back(c.name);
        return n;
    }();
    return names;
}

bool isBenchCase(const std::string &name)
{
    const std::vector<std::string> &names = benchCaseNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

BenchCase makeBenchCase(const std::string &name, std::size_t side, double snr)
{
    BenchCase c;
    c.name = name;
    // The name must be one that isBenchCase accepts; another would leave the description empty.
    for (const CaseInfo &info : kCases)
        if (name == info.name) {
            c.description = info.description;
            c.side = side > 0 ? side : info.side;
        }
    if (name == "random" || name == "sphere") {
        makeSynthetic(c, name == "sphere");
        return c;
    }
    c.fromFiles = true;
    const DictionaryGrid grid = name == "small" ? smallGrid() : name == "large" ? largeGrid()
                                                                                 : realisticGrid();
    c.dictionary = makeDictionary(grid);
    c.pixels = phantomRecords(c.side, snr, 20261220u);
    return c;
}
