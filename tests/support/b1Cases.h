// SPDX-License-Identifier: MPL-2.0
#pragma once
// Data directories with a B1 map and a dictionary with a B1 dimension, made
// to trip a search that does not keep each pixel to the entries of its B1
// value: blocks of identical samples at two B1 values (a search over both
// gives the later block's entry), ties and twins inside each block, sums that
// overflow so that no entry of a pixel's block is taken, pixels half way
// between two B1 values and beyond both ends, in runs and scattered, and a
// B1 value that no pixel has. The maps a run must make come from the
// definition: each pixel's block picked here, its entry from a run of that
// block alone (expectedB1Maps).
#include "support/flowCases.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

#include <cmath>
#include <functional>
#include <vector>

struct B1Case {
    const char *name;
    std::vector<double> values;      // the dictionary's B1 values, increasing
    std::vector<QByteArray> blocks;  // the entries of each, whole ones
    QByteArray pixels;
    std::vector<double> pixelB1;  // one per pixel record
};

namespace b1cases {

// Entries of dictionary text whose T1 (the 12th number of each) is raised by
// tag, so that a map tells the block its entry came from.
inline QByteArray tagged(const QByteArray &dictionary, double tag)
{
    QByteArray text;
    for (const QByteArray &line : dictionary.split('\n')) {
        QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 16)
            continue;
        words[11] = flowcases::number(words[11].toDouble() + tag);
        text += words.join(' ') + '\n';
    }
    return text;
}

inline std::size_t entriesOf(const QByteArray &block)
{
    return std::size_t(block.simplified().split(' ').size()) / 16;
}

// B1 values for `count` pixels: the first half in runs of five, the rest
// scattered, from a list of values exactly on the dictionary's, half way
// between two (the higher one wins), near them and beyond both ends.
inline std::vector<double> pixelB1(std::size_t count, const std::vector<double> &choices)
{
    std::vector<double> b1(count);
    for (std::size_t k = 0; k < count; ++k)
        b1[k] = k < count / 2 ? choices[(k / 5) % choices.size()] : choices[(k * 7 + 3) % choices.size()];
    return b1;
}

// Pixels of -1e200 in every sample: against entries of 1e200 and of 0.25
// every sum is +inf, and no entry is taken.
inline QByteArray withUnmatchablePixels(QByteArray pixels)
{
    QList<QByteArray> lines = pixels.split('\n');
    for (int k = 0; k < lines.size(); k += 4) {
        QList<QByteArray> words = lines[k].split(' ');
        if (words.size() < 13)
            continue;
        for (int i = 0; i < 11; ++i)
            words[i] = "-1e200";
        lines[k] = words.join(' ');
    }
    return lines.join('\n');
}

}  // namespace b1cases

inline std::vector<B1Case> b1Cases()
{
    using namespace b1cases;
    using namespace flowcases;
    const QByteArray pixels = pixelsNearTheCurves(6, 7);
    const std::size_t count = 42;
    // Exact binary fractions: 0.875 lies exactly half way between 0.75 and 1.
    const std::vector<double> three = {0.75, 1, 1.25};
    const std::vector<double> choices = {0.75, 0.875, 1, 1.125, 1.25, 0.5, 1.5, 0.8, 1.2, 0.99};
    const QByteArray twins = twinsAndTies(120, 1);
    return {
        {"identical blocks at two B1 values, ties inside each",
         three,
         {tagged(twins, 10000), tagged(twins, 20000), tagged(twinsAndTies(90, 3), 30000)},
         pixels,
         pixelB1(count, choices)},
        {"sums that overflow: pixels keep their block's first entry",
         three,
         {tagged(overflowingEntries(), 10000), tagged(overflowingEntries(), 20000),
          tagged(twinsAndTies(40, 4), 30000)},
         withUnmatchablePixels(pixels),
         pixelB1(count, choices)},
        {"entries over two lines, a B1 value no pixel has",
         {0.5, 0.75, 1, 1.25},
         {entriesOverTwoLines(tagged(twins, 5000)), entriesOverTwoLines(tagged(twins, 10000)),
          entriesOverTwoLines(tagged(twinsAndTies(60, 5), 20000)), entriesOverTwoLines(tagged(twins, 30000))},
         pixels,
         pixelB1(count, {0.75, 1, 1.25, 1.1, 0.9})},
        {"a single B1 value, pixels far from it",
         {1},
         {tagged(twins, 10000)},
         pixels,
         pixelB1(count, {0.2, 1, 3})},
        {"blocks of one entry",
         {0.75, 1, 1.25},
         {tagged(twinsAndTies(1, 6).left(twinsAndTies(1, 6).indexOf('\n') + 1), 10000),
          tagged(twinsAndTies(1, 7).left(twinsAndTies(1, 7).indexOf('\n') + 1), 20000), tagged(twins, 30000)},
         pixels,
         pixelB1(count, choices)},
    };
}

// The B1 value of `values` nearest to b1, by the definition: the least
// distance, half way the higher one, beyond the ends the end's.
inline std::size_t nearestB1(const std::vector<double> &values, double b1)
{
    std::size_t best = 0;
    for (std::size_t n = 1; n < values.size(); ++n)
        if (std::fabs(values[n] - b1) <= std::fabs(values[best] - b1))
            best = n;
    return best;
}

inline QByteArray b1DictionaryText(const B1Case &c)
{
    QByteArray text;
    for (const QByteArray &block : c.blocks)
        text += block;
    return text;
}

// The dictionary's description as relaxogram-simulate writes it.
inline QByteArray b1Description(const B1Case &c, const char *sign = "determined")
{
    QByteArray text =
        "# Written by relaxogram-simulate with Database.txt; describes its entries.\nversion 1\n";
    std::size_t first = 0;
    QByteArray ranges;
    for (std::size_t r = 0; r < c.blocks.size(); ++r) {
        const std::size_t n = b1cases::entriesOf(c.blocks[r]);
        ranges += "b1 " + flowcases::number(c.values[r]) + ' ' + QByteArray::number(qulonglong(first)) + ' '
                  + QByteArray::number(qulonglong(n)) + '\n';
        first += n;
    }
    text += "entries " + QByteArray::number(qulonglong(first)) + "\nbytes "
            + QByteArray::number(b1DictionaryText(c).size()) + "\nsequence test\noffresonance-sign " + sign
            + "\n";
    return text + ranges;
}

inline QByteArray b1MapText(const std::vector<double> &b1)
{
    QByteArray text;
    for (double v : b1)
        text += flowcases::number(v) + '\n';
    return text;
}

// Writes the case into dir: Database.txt, DatabaseInfo.txt, DicomData.txt, B1map.txt.
inline bool writeB1Case(const QString &dir, const B1Case &c)
{
    return writeFile(dir + "/Database.txt", b1DictionaryText(c))
           && writeFile(dir + "/DicomData.txt", c.pixels)
           && writeFile(dir + "/DatabaseInfo.txt", b1Description(c))
           && writeFile(dir + "/B1map.txt", b1MapText(c.pixelB1));
}

// The maps (by name) a run on the case must make: for each block, a run of
// its entries alone on every pixel (runBlock: the maps it wrote into dir),
// and each pixel's values from the run of the block of its nearest B1.
inline std::vector<QByteArray> expectedB1Maps(const B1Case &c, const QString &dir, const QStringList &maps,
                                              const std::function<bool(const QString &)> &runBlock)
{
    std::vector<std::vector<QList<QByteArray>>> runs;  // by block, map: the rows
    for (const QByteArray &block : c.blocks) {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        if (!writeFile(dir + "/Database.txt", block) || !writeFile(dir + "/DicomData.txt", c.pixels)
            || !runBlock(dir))
            return {};
        runs.emplace_back();
        for (const QString &name : maps)
            runs.back().push_back(readFile(dir + "/" + name).split('\n'));
    }
    std::vector<QByteArray> expected;
    for (int m = 0; m < maps.size(); ++m) {
        QByteArray text;
        std::size_t pixel = 0;
        const QList<QByteArray> &rows = runs[0][std::size_t(m)];
        for (int r = 0; r + 1 < rows.size(); ++r) {
            const int values = rows[r].count(' ');
            for (int v = 0; v < values; ++v, ++pixel) {
                const std::size_t block = nearestB1(c.values, c.pixelB1[pixel]);
                text += runs[block][std::size_t(m)][r].split(' ')[v] + ' ';
            }
            text += '\n';
        }
        expected.push_back(text);
    }
    return expected;
}
