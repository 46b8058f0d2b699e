// SPDX-License-Identifier: MPL-2.0
#include "read/dictionaryInfo.h"

#include <charconv>
#include <cmath>
#include <set>

namespace {

// Writes and reads a short keyed text that describes a dictionary: its entry count, its size in
// bytes and which run of entries belongs to each B1 value. Writer and parser share this version
// and the text form of B1. The parser checks that the text agrees with itself, dictionaryInfoFits
// compares the result with the database at hand, and nearestB1Range picks a run of entries. A
// failed parse leaves the caller's info as it was.
constexpr const char *kVersion = "1";

std::string countText(std::size_t n) { return std::to_string(n); }

// The words of a line, split at blanks and tabs.
std::vector<std::string> wordsOf(const std::string &line)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string::npos)
            break;
        const std::size_t end = line.find_first_of(" \t", start);
        // Without a blank after the word, end is npos and the oversized length is clamped to the
        // rest of the line.
        words.push_back(line.substr(start, end - start));
        at = end == std::string::npos ? line.size() : end;
    }
    return words;
}

// Takes digits only, so a sign or a trailing unit fails. Count must be unsigned: Count(-1) is then
// its largest value, and a number that would wrap in a narrower type is refused. value is set only
// on success.
template <class Count> bool readCount(const std::string &word, Count &value)
{
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long v = 0;
    const auto r = std::from_chars(word.data(), word.data() + word.size(), v);
    if (r.ec != std::errc() || r.ptr != word.data() + word.size() || v > Count(-1))
        return false;
    value = Count(v);
    return true;
}

// The character filter keeps out "inf" and "nan", which from_chars would accept. A sign may stand
// only after the first character, so "9.5e-1" passes and "-1" does not. The end check refuses
// "1.0.5", where conversion stops after "1.0". value may be overwritten even on failure, as "0"
// shows.
bool readB1(const std::string &word, double &value)
{
    if (word.empty() || word.find_first_not_of("0123456789.eE-+") != std::string::npos || word[0] == '+'
        || word[0] == '-')
        return false;
    const auto r = std::from_chars(word.data(), word.data() + word.size(), value);
    return r.ec == std::errc() && r.ptr == word.data() + word.size() && std::isfinite(value) && value > 0.0;
}

}  // namespace

std::string dictionaryInfoText(const DictionaryInfo &info)
{
    std::string text = "# Written by relaxogram-simulate with Database.txt; describes its entries.\n";
    text += std::string("version ") + kVersion + "\n";
    text += "entries " + countText(info.entries) + "\n";
    text += "bytes " + std::to_string(info.bytes) + "\n";
    if (!info.sequence.empty()) {
        std::string sequence = info.sequence;
        // A line feed left inside the sequence would make its remainder read back as another key.
        // The cast keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative.
        for (char &c : sequence)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = ' ';
        text += "sequence " + sequence + "\n";
    }
    text += std::string("offresonance-sign ") + (info.offresonanceSignKnown ? "determined" : "undetermined")
            + "\n";
    // Ranges go out in the order held, unchecked; parseDictionaryInfo accepts them only with
    // rising B1 values and adjoining entries.
    for (const B1Range &r : info.b1)
        text += "b1 " + b1Text(r.b1) + " " + countText(r.first) + " " + countText(r.count) + "\n";
    return text;
}

bool parseDictionaryInfo(const std::string &text, DictionaryInfo &info, std::string &error)
{
    DictionaryInfo read;
    std::set<std::string> seen;
    bool versioned = false;
    std::size_t lineNumber = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        // With CR LF line ends the CR would otherwise stick to the last word and spoil its
        // comparison or conversion.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto fail = [&](const std::string &why) {
            error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        };
        const std::vector<std::string> words = wordsOf(line);
        if (words.empty() || words[0][0] == '#')
            continue;
        const std::string &key = words[0];
        // Only blank lines and comments may come before the version. A second version line gets
        // past this test and ends as an unknown key.
        if (!versioned) {
            if (key != "version" || words.size() != 2 || words[1] != kVersion)
                return fail("the file must start with \"version 1\"");
            versioned = true;
            continue;
        }
        // Only b1 may repeat, one line per range. The set also tells the check after the loop
        // which required keys were given.
        if (key != "b1" && !seen.insert(key).second)
            return fail("\"" + key + "\" is given twice");
        if (key == "entries") {
            if (words.size() != 2 || !readCount(words[1], read.entries))
                return fail("\"entries\" takes the number of entries of Database.txt");
        } else if (key == "bytes") {
            if (words.size() != 2 || !readCount(words[1], read.bytes))
                return fail("\"bytes\" takes the size of Database.txt in bytes");
        } else if (key == "sequence") {
            // Cut from the line itself, not joined from words, so blanks inside the sequence
            // survive.
            const std::size_t start = line.find_first_not_of(" \t", line.find(key) + key.size());
            read.sequence = start == std::string::npos ? std::string() : line.substr(start);
        } else if (key == "offresonance-sign") {
            if (words.size() != 2 || (words[1] != "determined" && words[1] != "undetermined"))
                return fail("\"offresonance-sign\" is \"determined\" or \"undetermined\"");
            read.offresonanceSignKnown = words[1] == "determined";
        } else if (key == "b1") {
            B1Range r;
            if (words.size() != 4 || !readB1(words[1], r.b1) || !readCount(words[2], r.first)
                || !readCount(words[3], r.count))
                return fail(
                    "\"b1\" takes a positive B1 value, the first entry (from 0) and the number of entries");
            // Ranges must adjoin from entry 0: after "b1 0.8 0 100" the next one has to start at
            // 100.
            const std::size_t expectedFirst = read.b1.empty() ? 0
                                                              : read.b1.back().first + read.b1.back().count;
            if (!read.b1.empty() && !(r.b1 > read.b1.back().b1))
                return fail("B1 " + words[1] + " does not come after B1 " + b1Text(read.b1.back().b1)
                            + ": the B1 values must increase");
            if (r.first != expectedFirst)
                return fail("the entries of B1 " + words[1] + " start at " + countText(r.first) + ", not at "
                            + countText(expectedFirst)
                            + (read.b1.empty() ? "" : " where those of the B1 before end"));
            if (r.count == 0)
                return fail("B1 " + words[1] + " has no entries");
            // Keeps first + count from wrapping, both for the next range's expected start and for
            // the total compared after the loop.
            if (r.count > std::size_t(-1) - r.first)
                return fail("the entries of B1 " + words[1] + " run beyond any dictionary");
            read.b1.push_back(r);
        } else {
            return fail("unknown key \"" + key + "\"");
        }
    }
    // Also reached when the text holds nothing but blank lines and comments.
    if (!versioned) {
        error = "the file is empty: it must start with \"version 1\"";
        return false;
    }
    for (const char *required : {"entries", "bytes", "offresonance-sign"})
        if (!seen.count(required)) {
            error = std::string("\"") + required + "\" is missing";
            return false;
        }
    // Compared only here because the entries line may follow the b1 lines. A text without b1 lines
    // is accepted as it is.
    if (!read.b1.empty() && read.b1.back().first + read.b1.back().count != read.entries) {
        error = "the B1 ranges end at entry " + countText(read.b1.back().first + read.b1.back().count)
                + ", not at the " + countText(read.entries) + " entries";
        return false;
    }
    info = std::move(read);
    return true;
}

bool dictionaryInfoFits(const DictionaryInfo &info, std::uint64_t bytes, std::size_t entries,
                        std::string &error)
{
    if (info.bytes != bytes) {
        error = "it describes a Database.txt of " + std::to_string(info.bytes) + " bytes, but this one has "
                + std::to_string(bytes) + ": the two were not written together";
        return false;
    }
    if (info.entries != entries) {
        error = "it describes " + countText(info.entries) + " entries, but Database.txt holds "
                + countText(entries);
        return false;
    }
    return true;
}

std::string b1Text(double b1)
{
    // to_chars gives the shortest text that reads back as the same double, at most 24 characters,
    // so the buffer suffices. It writes no terminating null, hence the string built from two
    // pointers.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, b1);
    return std::string(buf, r.ptr);
}

// Needs at least one range, since the first is the starting choice. A tie goes to the later range:
// with 0.5 and 1.0, a b1 of 0.75 is 0.25 from both and gets 1.0. The reference points into info.
const B1Range &nearestB1Range(const DictionaryInfo &info, double b1)
{
    std::size_t best = 0;
    for (std::size_t n = 1; n < info.b1.size(); ++n)
        if (std::fabs(info.b1[n].b1 - b1) <= std::fabs(info.b1[best].b1 - b1))
            best = n;
    return info.b1[best];
}
