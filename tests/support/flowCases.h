// SPDX-License-Identifier: MPL-2.0
#pragma once
// Data directories that trip a dictionary search which does not hold the
// dictionary whole (read in ranges or blocks, matched part by part): ties
// and twins far apart, sums that overflow, records spanning lines, bad
// tokens, partial and missing dictionaries. Each case is a dictionary text
// and a pixel text (null: the file is left out).
#include "support/consoleFixture.h"

#include <QByteArray>
#include <QString>
#include <QTest>

#include <cmath>
#include <random>
#include <vector>

struct FlowCase {
    const char *name;
    QByteArray dictionary;
    QByteArray pixels;
};

namespace flowcases {

inline QByteArray number(double v) { return QByteArray::number(v, 'g', 17); }

// Entries on a curve family, then twins of some of them one unit in the last
// place away and exact duplicates far later, and pixels on and between them:
// the least sums tie or differ in their last bits across the whole file.
inline QByteArray twinsAndTies(std::size_t entries, unsigned seed, const char *lineEnd = "\n")
{
    std::mt19937 random(seed);
    std::vector<std::vector<double>> samples;
    for (std::size_t e = 0; e < entries; ++e) {
        std::vector<double> x(11);
        for (std::size_t i = 0; i < 11; ++i)
            x[i] = std::exp(-double(i) * double(e % 17) / 40.0) * (0.5 + double(e % 5) / 8.0);
        samples.push_back(x);
    }
    for (std::size_t e = 0; e < entries; e += 7) {
        std::vector<double> twin = samples[e];
        const std::size_t i = random() % 11;
        twin[i] = std::nextafter(twin[i], 2.0);
        samples.push_back(twin);
        samples.push_back(samples[e]);  // an exact duplicate, later
    }
    QByteArray text;
    for (std::size_t e = 0; e < samples.size(); ++e) {
        for (double v : samples[e])
            text += number(v) + ' ';
        text += number(100 + double(e)) + ' ' + number(10 + double(e % 13)) + ' ' + number(e % 3)
                + ' ' + number(double(e % 11) - 5) + ' ' + number(1 + double(e % 7) / 10) + lineEnd;
    }
    return text;
}

// rows x columns pixels whose samples follow the same curves as twinsAndTies,
// some exactly on an entry, some between two.
inline QByteArray pixelsNearTheCurves(int rows, int columns)
{
    QByteArray text;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const int e = r * columns + c;
            for (std::size_t i = 0; i < 11; ++i) {
                double x = std::exp(-double(i) * double(e % 17) / 40.0) * (0.5 + double(e % 5) / 8.0);
                if (e % 3 == 1)
                    x += 1.0 / 64.0;
                text += number(x) + ' ';
            }
            text += QByteArray::number(r) + ' ' + QByteArray::number(c) + '\n';
        }
    return text;
}

// Entries whose samples of 1e200 square to +inf among finite ones.
inline QByteArray overflowingEntries()
{
    QByteArray text;
    for (int e = 0; e < 60; ++e) {
        for (int i = 0; i < 11; ++i)
            text += (e % 4 == 2 ? QByteArray("0.25") : QByteArray("1e200")) + ' ';
        text += QByteArray::number(e) + " 1 2 3 4\n";
    }
    return text;
}

// Every entry split over two lines, 7 numbers then 9.
inline QByteArray entriesOverTwoLines(const QByteArray &dictionary)
{
    QByteArray text;
    for (const QByteArray &line : dictionary.split('\n')) {
        const QList<QByteArray> numbers = line.simplified().split(' ');
        if (numbers.size() < 16)
            continue;
        for (int k = 0; k < 16; ++k)
            text += numbers[k] + (k == 6 || k == 15 ? '\n' : ' ');
    }
    return text;
}

// A bad token on every tenth line, dropping the rest of it: in mid-line, or
// after the line's numbers (which are all kept).
inline QByteArray withBadTokens(const QByteArray &dictionary, bool atLineEnds)
{
    QByteArray text;
    int line = 0;
    for (const QByteArray &l : dictionary.split('\n')) {
        if (l.isEmpty())
            continue;
        if (++line % 10 != 3)
            text += l;
        else if (atLineEnds)
            text += l + " abc 7 8";
        else
            text += l.left(l.size() / 2) + " 12abc " + l.mid(l.size() / 2);
        text += '\n';
    }
    return text;
}

// The whole dictionary on one line, far longer than a reader's block.
inline QByteArray onOneLine(QByteArray dictionary)
{
    return dictionary.replace('\n', ' ') + '\n';
}

}  // namespace flowcases

inline std::vector<FlowCase> flowCases()
{
    using namespace flowcases;
    const QByteArray pixels = pixelsNearTheCurves(6, 7);
    const QByteArray twins = twinsAndTies(300, 1);
    return {
        {"four entries, a 2 x 2 image", dictionaryText(fourEntries()), pixelText(twoByTwo())},
        {"twins and ties far apart", twins, pixels},
        {"CR LF line ends and a byte order mark", "\xEF\xBB\xBF" + twinsAndTies(120, 2, "\r\n"),
         pixels},
        {"sums that overflow to +inf", overflowingEntries(), pixels},
        {"records spanning lines", entriesOverTwoLines(twins), pixels},
        {"the whole dictionary on one line", onOneLine(twins), pixels},
        {"bad tokens after whole entries", withBadTokens(twins, true), pixels},
        {"bad tokens after whole entries, records spanning lines",
         withBadTokens(entriesOverTwoLines(twins), true), pixels},
        {"bad tokens in mid-line leave a partial entry", withBadTokens(twins, false), pixels},
        {"the last entry cut short", twins + "1 2 3\n", pixels},
        {"no line feed after the last entry", twins.left(twins.size() - 1), pixels},
        {"an empty dictionary", QByteArray(""), pixels},
        {"fewer numbers than one entry", QByteArray("1 2 3 4 5\n6 7\n"), pixels},
        {"no dictionary", QByteArray(), pixels},
        {"no pixel records", twins, QByteArray()},
    };
}

// Writes a case into dir; a null text leaves its file out.
inline bool writeFlowCase(const QString &dir, const FlowCase &c)
{
    QFile::remove(dir + "/Database.txt");
    QFile::remove(dir + "/DicomData.txt");
    return (c.dictionary.isNull() || writeFile(dir + "/Database.txt", c.dictionary))
           && (c.pixels.isNull() || writeFile(dir + "/DicomData.txt", c.pixels));
}

// A row of a Qt Test table for every case, named after it, with its index
// into flowCases() in the column "index".
inline void addFlowCaseRows()
{
    QTest::addColumn<int>("index");
    const std::vector<FlowCase> cases = flowCases();
    for (std::size_t k = 0; k < cases.size(); ++k)
        QTest::newRow(cases[k].name) << int(k);
}
