// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// DatabaseInfo.txt: what relaxogram-simulate knows of the Database.txt it
// writes beside it, and what the entries themselves cannot say: the relative
// flip-angle scale (B1) each range of entries was simulated at, and whether
// the acquisition can tell the sign of off-resonance. Text, one fact a line:
//
//     # Written by relaxogram-simulate with Database.txt; describes its entries.
//     version 1
//     entries 3184920
//     bytes 825331209
//     sequence hybrid.json
//     offresonance-sign determined
//     b1 0.9 0 1061640
//     b1 1 1061640 1061640
//     b1 1.1 2123280 1061640
//
// A line is a key and its values, separated by blanks or tabs; a CR before
// the line end, empty lines and lines that start with '#' are passed over.
// "version 1" comes first; "entries N" (the entries of Database.txt),
// "bytes N" (its size) and "offresonance-sign determined|undetermined" once
// each; "sequence TEXT" (the
// acquisition, the rest of the line) at most once; "b1 VALUE FIRST COUNT"
// once per B1 value, in increasing order: the entries FIRST .. FIRST + COUNT
// - 1 (counted from 0) were simulated at VALUE. The b1 ranges tile the
// entries (the first at 0, each where the one before ends, the last at
// entries), each of at least one entry. No b1 line: no B1 dimension, every
// entry at the nominal flip angles. Any other key, a key given twice, a
// number that is not one (counts: decimal digits; B1 values: positive finite
// decimals) and ranges that do not tile are refused. docs/formats.md has the
// whole format.

constexpr const char *kDictionaryInfoFile = "DatabaseInfo.txt";

struct B1Range {
    double b1 = 1.0;
    std::size_t first = 0;
    std::size_t count = 0;
};

struct DictionaryInfo {
    std::size_t entries = 0;
    std::uint64_t bytes = 0;            // of Database.txt
    std::string sequence;               // empty when not said
    bool offresonanceSignKnown = true;  // false: the samples at f and -f are the same
    std::vector<B1Range> b1;            // increasing; empty without a B1 dimension
};

// The file's text for info (its sequence on one line: line ends and other
// control characters become blanks).
std::string dictionaryInfoText(const DictionaryInfo &info);

// Reads text as above; false with error ("line 6: ...") when it breaks the
// format. Whether it describes the Database.txt beside it is
// dictionaryInfoFits's to say.
bool parseDictionaryInfo(const std::string &text, DictionaryInfo &info, std::string &error);

// Whether info describes a Database.txt of `bytes` bytes and `entries`
// entries; false with error giving both of what differs.
bool dictionaryInfoFits(const DictionaryInfo &info, std::uint64_t bytes, std::size_t entries,
                        std::string &error);

// A B1 value as the description writes it and messages show it: the
// shortest text that reads back to the same double ("0.9", "1.025").
std::string b1Text(double b1);

// The range of the B1 value nearest to b1 (info.b1 not empty); half way
// between two it is the higher one, beyond the ends the end's.
const B1Range &nearestB1Range(const DictionaryInfo &info, double b1);
