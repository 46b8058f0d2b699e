// SPDX-License-Identifier: MPL-2.0
#include "refine/refineInputs.h"

#include "base/entryText.h"
#include "read/b1Map.h"
#include "read/dictionaryInfo.h"
#include "read/numberFileReader.h"
#include "simulate/sequenceFile.h"
#include "toolkit/inputFile.h"
#include "toolkit/toolCommandLine.h"

#include <QRegularExpression>
#include <QString>

namespace {

// Gathers what a refinement needs from a data directory, and throws ToolFailure as soon as one
// piece is missing or does not fit the others. readRefineInputs drives it in an order that
// matters: the pixel samples give the pixel count and the number of map rows, which the maps are
// then read with and checked against. The dictionary is streamed for its parameter ranges only.
// Its description then helps to choose the acquisition and decides whether a B1 map is used.
constexpr std::size_t kLargestText = std::size_t(1) << 20;

// The numbers of input in the directory, which must be a regular file there;
// with options' hand-over, those the hand-over leaves.
NumberSequence readNumbers(int data, const std::string &directory, const InputFile &input,
                           ReaderOptions options = {})
{
    const std::string path = directory + "/" + input.fileName;
    NumberSequence numbers;
    std::string error;
    // With a hand-over in options, numbers ends up holding just what the hand-over left, so the
    // checks below go by the report's totals and not by numbers.size().
    const NumberFileReport report = readInputNumbers(data, input.fileName, path, numbers, error, options);
    if (!report.opened)
        throw ToolFailure(error);
    if (!report.complete)
        throw ToolFailure("cannot read " + path + (report.error.empty() ? "" : ": " + report.error));
    // A cut line drops numbers from the middle of the stream, so every later record would start at
    // the wrong number even if the total still divided evenly.
    if (report.cutLines > 0)
        throw ToolFailure(path + " has " + std::to_string(report.cutLines)
                          + " lines cut short by a token that is not a number; its " + input.recordName
                          + " would not be those the run matched");
    if (report.numbers % input.recordSize != 0 || report.numbers == 0)
        throw ToolFailure(path + " does not hold whole " + input.recordName + " of "
                          + std::to_string(input.recordSize) + " numbers");
    return numbers;
}

// The dictionary's description, when there is one.
std::optional<DictionaryInfo> readDescription(int data, const std::string &directory)
{
    const EntryText entry = readEntryText(data, kDictionaryInfoFile, kLargestText);
    // A missing description is no failure here; readAcquisition complains only if it needs one.
    if (!entry.present)
        return std::nullopt;
    const std::string path = directory + "/" + kDictionaryInfoFile;
    if (!entry.read)
        throw ToolFailure(path + " cannot be read: " + entry.problem);
    DictionaryInfo info;
    std::string error;
    if (!parseDictionaryInfo(entry.text, info, error))
        throw ToolFailure(path + ", " + error);
    return info;
}

// The phase-cycled bSSFP that a description names as the simulator writes it.
std::optional<Acquisition> describedBssfp(const std::string &text)
{
    static const QRegularExpression pattern(
        "^phase-cycled bSSFP, TR ([0-9.eE+-]+) ms, flip angle ([0-9.eE+-]+) degrees$");
    const QRegularExpressionMatch match = pattern.match(QString::fromStdString(text));
    if (!match.hasMatch())
        return std::nullopt;
    bool trOk = false, flipOk = false;
    const Sequence seq{match.captured(1).toDouble(&trOk), match.captured(2).toDouble(&flipOk)};
    // Values out of range count as no description at all: with TR 0.2 ms, below kShortestTrMs, the
    // caller goes on to look for a file of that name. Flip angles of exactly 0 and 180 are refused
    // too.
    if (!trOk || !flipOk || !trOutOfRange(seq.trMs).empty() || seq.flipAngleDeg <= 0.0
        || seq.flipAngleDeg >= 180.0)
        return std::nullopt;
    return phaseCycledBssfp(seq);
}

const char *const kSequenceWayOut =
    "give the sequence file the dictionary was simulated from with --sequence FILE";

// Fills in.acquisition and in.sequenceSource from the first source that applies: the user's file,
// then a bSSFP described in words, then a sequence file named by the description. A user's file
// returns before info is looked at, so it works without a description.
void readAcquisition(int data, const std::string &directory, const std::optional<std::string> &sequence,
                     const std::optional<DictionaryInfo> &info, RefineInputs &in)
{
    std::string error;
    if (sequence) {
        require(readSequenceFile(QString::fromStdString(*sequence), in.acquisition, error), error);
        in.sequenceSource = *sequence;
        return;
    }
    if (!info || info->sequence.empty())
        throw ToolFailure(std::string("no sequence to model the samples with: ") + directory + " holds no "
                          + kDictionaryInfoFile + " that names one; " + kSequenceWayOut);
    const std::string &name = info->sequence;
    if (const std::optional<Acquisition> bssfp = describedBssfp(name)) {
        in.acquisition = *bssfp;
        in.sequenceSource = name + " (" + kDictionaryInfoFile + ")";
        return;
    }
    // A file name beside the dictionary, never a path out of the directory.
    const std::string path = directory + "/" + name;
    // Any slash disqualifies the name, so even "sub/seq.txt" is not looked up.
    const bool plainName = name.find('/') == std::string::npos && name != "." && name != "..";
    const EntryText entry = plainName ? readEntryText(data, name, kLargestText) : EntryText{};
    if (!entry.present)
        throw ToolFailure(std::string(kDictionaryInfoFile) + " names the sequence \"" + name
                          + "\", which is not in " + directory + "; " + kSequenceWayOut);
    if (!entry.read)
        throw ToolFailure(path + " cannot be read: " + entry.problem);
    if (!parseSequence(QByteArray::fromStdString(entry.text), in.acquisition, error))
        throw ToolFailure(path + ": " + error);
    in.sequenceSource = path;
}

}  // namespace

RefineInputs readRefineInputs(int data, const std::string &directory,
                              const std::optional<std::string> &sequence, WorkerPool &pool)
{
    RefineInputs in;
    in.pixels = readNumbers(data, directory, kPixelInput);
    in.pixelCount = in.pixels.size() / kRecordSize;
    // The row count comes from the samples and is needed before the maps, because readMapSet has
    // to know how many rows make up the last run.
    const MapRows rows = mapRows(in.pixels);
    if (rows.verdict != MapRows::Usable)
        throw ToolFailure(directory + "/" + kPixelInput.fileName + " gives no usable number of map rows");
    in.maps = readMapSet(directory, int(rows.count));
    require(in.maps.ok, in.maps.error);
    const MapGrid &first = in.maps.maps[T1Map];
    // refinePixels uses one index for the maps' values and the pixel records, so both must cover
    // the same pixels.
    if (std::size_t(first.rows) * std::size_t(first.columns) != in.pixelCount)
        throw ToolFailure("the maps' last run holds " + std::to_string(first.rows) + " x "
                          + std::to_string(first.columns) + " pixels, but " + directory + "/"
                          + kPixelInput.fileName + " holds " + std::to_string(in.pixelCount)
                          + " pixel records: run relaxogram on the directory first");

    // Only the parameters' ranges are needed: the dictionary is taken part
    // by part as it is read, never held whole.
    in.bounds = noBounds();
    ReaderOptions options;
    options.pool = &pool;
    options.handOverAt = std::size_t(1) << 20;
    // Widens the bounds by the whole entries and keeps the numbers of a split one for the next
    // call. Were kEntrySize 5, 1,048,578 numbers would give 209,715 entries and leave 3 numbers in
    // the sequence; dropping those would shift every entry after them.
    const auto take = [&](NumberSequence &numbers) {
        const std::size_t whole = numbers.size() / kEntrySize;
        widenBounds(in.bounds, numbers.data(), whole);
        NumberSequence rest(numbers.begin() + std::ptrdiff_t(whole * kEntrySize), numbers.end());
        numbers.swap(rest);
    };
    options.handOver = [&](NumberSequence &numbers, const NumberFileReport &) {
        take(numbers);
        return true;
    };
    // What came after the last hand-over is still in left, so without the final take the end of
    // the dictionary, or all of a small one, would not count towards the bounds.
    NumberSequence left = readNumbers(data, directory, kDictionaryInput, options);
    take(left);
    for (MapId p : kMapIds)
        if (!(in.bounds.lower[p] <= in.bounds.upper[p]))
            throw ToolFailure(directory + "/" + kDictionaryInput.fileName + " holds no finite "
                              + kMaps[p].title + " value");

    const std::optional<DictionaryInfo> info = readDescription(data, directory);
    readAcquisition(data, directory, sequence, info, in);

    // Each pixel's B1, where the dictionary has a B1 dimension to match it in.
    const EntryText b1 = readEntryText(data, kB1Input.fileName, largestB1Map(in.pixelCount));
    // Without a description, or with one that names no B1, the map is ignored even if unreadable;
    // in.b1 then stays empty and refinePixels uses the nominal flip angles.
    if (b1.present && info && !info->b1.empty()) {
        const std::string path = directory + "/" + kB1Input.fileName;
        if (!b1.read)
            throw ToolFailure(path + " cannot be read: " + b1.problem);
        std::string error;
        if (!parseB1Map(b1.text, in.b1, error))
            throw ToolFailure(path + ", " + error);
        // refinePixels takes b1[n] for pixel n, so there must be exactly one value per record.
        if (in.b1.size() != in.pixelCount)
            throw ToolFailure(path + " holds " + std::to_string(in.b1.size()) + " B1 values for "
                              + std::to_string(in.pixelCount) + " pixel records");
        // A map in percent is caught here: 100 lies far above kLargestB1, 3, which itself still
        // passes.
        for (double value : in.b1)
            if (value > kLargestB1)
                throw ToolFailure(path + " holds the B1 " + b1Text(value) + ", beyond " + b1Text(kLargestB1));
    }
    return in;
}
