// SPDX-License-Identifier: MPL-2.0
#include "maps/mapGeometry.h"

#include "base/vocabulary.h"
#include "read/numberLines.h"

#include <limits>
#include <sstream>

namespace {

// The sizes are zero in every refusal, so no half-checked count leaves this code.
MapGeometry refuse(const std::string &problem) { return {false, 0, 0, problem}; }

// Seventeen significant digits tell any two different doubles apart, so a coordinate that is off
// by a rounding error shows as such: 0.1 prints as 0.10000000000000001. The classic locale keeps
// the decimal point whatever the global locale is.
std::string plain(double v)
{
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.precision(17);
    s << v;
    return s.str();
}

std::string numbers(std::size_t n) { return n == 1 ? "1 number" : std::to_string(n) + " numbers"; }

// "PATH, line L" for the number at index of a sequence, or "RECORD k" where
// the file is unknown.
std::string placeOf(const std::vector<NumberSource> &sources, std::size_t index,
                    std::size_t recordSize, const char *recordName)
{
    // The index counts through all files together; subtracting source->first makes it count within
    // its own file. A line of 0 means that none was found, and the record number is used instead.
    if (const NumberSource *source = sourceOf(sources, index))
        if (const std::size_t line = lineOfNumber(source->path, index - source->first))
            return source->path + ", line " + std::to_string(line);
    // Counts records from 1: with records of 5 numbers, index 12 lies in record 12 / 5 + 1 = 3.
    return std::string(recordName) + " " + std::to_string(index / recordSize + 1);
}

// A file that added a partial record: the first line where its records go
// wrong is a line that a bad token cut short inside a record, or else the
// line where its last, incomplete record begins.
std::string partialRecords(std::size_t sequenceSize,
                           const std::vector<NumberSource> &sources, std::size_t recordSize,
                           const char *recordsName, const char *dataName)
{
    // Each file is checked by itself, because remainders can hide each other. With records of 5
    // numbers, files of 7 and 8 numbers add up to 15, three whole records, yet one record would be
    // pieced together from both files.
    for (const NumberSource &source : sources) {
        const std::size_t left = source.count % recordSize;
        if (left == 0)
            continue;
        std::string where;
        // A cut line is looked for first, as it is the cause; otherwise count - left is the index
        // where the incomplete record begins. For 7 numbers in records of 5, left is 2 and that
        // index is 5.
        if (const std::size_t cut = firstLineCutInsideRecord(source.path, recordSize))
            where = "line " + std::to_string(cut) + ", where a bad token cut the line short inside "
                    "a record";
        else if (const std::size_t line = lineOfNumber(source.path, source.count - left))
            where = "line " + std::to_string(line) + ", where its last record begins and ends after "
                    + numbers(left);
        return source.path + " holds " + numbers(source.count) + ", not a whole number of "
               + recordsName + " of " + std::to_string(recordSize) + " numbers"
               + (where.empty() ? std::string() : "; it goes wrong at " + where);
    }
    // Reached when no source is known or each one holds whole records; only the total can be
    // judged then.
    if (sequenceSize % recordSize != 0)
        return std::string(dataName) + " " + numbers(sequenceSize) + ", not a whole number of "
               + recordsName + " of " + std::to_string(recordSize) + " numbers";
    return {};
}

// The first record whose row coordinate is not first + k / rowLength, or
// records when all are.
std::size_t firstOutOfOrder(const NumberSequence &pixels, std::size_t records,
                            std::size_t rowLength)
{
    // The whole-number division k / rowLength is the row's offset: with first 1 and 4 pixels per
    // row, records 0 to 3 must hold 1 and record 4 must hold 2. The comparison is exact, and its
    // negated form makes a NaN count as out of order.
    const double first = pixels[kRowCoordinateIndex];
    for (std::size_t k = 0; k < records; ++k)
        if (!(pixels[k * kRecordSize + kRowCoordinateIndex] == first + double(k / rowLength)))
            return k;
    return records;
}

// Refuses pixel records that are not a whole number of rows listed row by row.
std::string rowOrderProblem(const NumberSequence &pixels, const std::vector<NumberSource> &sources,
                            std::size_t records, std::size_t rows, std::size_t columns,
                            const std::string &coordinates)
{
    const bool wholeRows = records % rows == 0;
    const double first = pixels[kRowCoordinateIndex];
    // Rows of unequal length have no one length; the first row as listed
    // shows where the records begin to go astray.
    std::size_t rowLength = columns;
    if (!wholeRows) {
        // Record 0 holds first by definition, so counting starts at 1, which also keeps the
        // divisor above zero. Ten records for 3 rows with coordinates 1,1,1,1,2,2,2,3,3,3 give a
        // length of 4; record index 7 then holds 3 where 1 + 7 / 4 = 2 was due.
        rowLength = 1;
        while (rowLength < records
               && pixels[rowLength * kRecordSize + kRowCoordinateIndex] == first)
            ++rowLength;
    }
    const std::size_t k = firstOutOfOrder(pixels, records, rowLength);
    if (wholeRows && k == records)
        return {};

    std::string problem = wholeRows
        ? std::string("the pixel records are not listed row by row")
        : std::to_string(records) + " pixel records do not fill the " + std::to_string(rows)
              + " map rows that " + coordinates + " give with rows of equal length";
    const auto place = [&](std::size_t record) {
        return placeOf(sources, record * kRecordSize + kRowCoordinateIndex, kRecordSize,
                       "pixel record");
    };
    if (k < records) {
        problem += "; " + place(k) + " holds the pixel of row "
                   + plain(pixels[k * kRecordSize + kRowCoordinateIndex]) + " where row "
                   + plain(first + double(k / rowLength)) + " was due, with "
                   + std::to_string(rowLength) + " pixels per row from row " + plain(first);
    } else {
        // All records are in order but do not fill equal rows, so the last row is named as the
        // short one. Ten records in rows of 4 leave 10 % 4 = 2, told as 2 of 4 pixels; a remainder
        // of 0 means a full row.
        const std::size_t last = records - 1;
        problem += "; " + place(last) + " ends the last row, row "
                   + plain(pixels[last * kRecordSize + kRowCoordinateIndex]) + ", after "
                   + std::to_string(records % rowLength == 0 ? rowLength : records % rowLength)
                   + " of " + std::to_string(rowLength) + " pixels";
    }
    return problem;
}

}  // namespace

MapGeometry mapGeometry(const NumberSequence &dictionary, const NumberSequence &pixels,
                        const std::vector<NumberSource> &dictionarySources,
                        const std::vector<NumberSource> &pixelSources)
{
    return mapGeometry(dictionary.size(), pixels, dictionarySources, pixelSources);
}

MapGeometry mapGeometry(std::size_t dictionaryNumbers, const NumberSequence &pixels,
                        const std::vector<NumberSource> &dictionarySources,
                        const std::vector<NumberSource> &pixelSources)
{
    constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();
    // The division drops a partial record, so these counts only show whether one whole entry and
    // one whole record exist. The remainders are checked after that.
    const std::size_t entries = dictionaryNumbers / kEntrySize;
    const std::size_t records = pixels.size() / kRecordSize;
    if (entries == 0)
        return refuse("the dictionary holds " + std::to_string(dictionaryNumbers)
                      + " numbers, fewer than one whole entry of " + std::to_string(kEntrySize)
                      + " numbers");
    if (records == 0)
        return refuse("the pixel data hold " + std::to_string(pixels.size())
                      + " numbers, fewer than one whole pixel record of "
                      + std::to_string(kRecordSize) + " numbers");
    // Both texts are built before the loop starts, and a fault in the dictionary is reported ahead
    // of one in the pixel data.
    for (const std::string &partial :
         {partialRecords(dictionaryNumbers, dictionarySources, kEntrySize, kDictionaryInput.recordName,
                         "the dictionary holds"),
          partialRecords(pixels.size(), pixelSources, kRecordSize, kPixelInput.recordName,
                         "the pixel data hold")})
        if (!partial.empty())
            return refuse(partial);

    // Needs at least one whole pixel record, which the check on records has ensured.
    const MapRows rowCount = mapRows(pixels);
    const std::string coordinates = "the row coordinates (first " + plain(rowCount.first) + ", last "
                                    + plain(rowCount.last) + ")";
    if (rowCount.verdict == MapRows::NotFinite)
        return refuse(coordinates + " give no finite row count");
    if (rowCount.verdict == MapRows::BelowOne)
        return refuse(coordinates + " give a row count of " + plain(rowCount.count)
                      + "; there must be at least one row");
    if (rowCount.verdict == MapRows::AboveLimit)
        return refuse(coordinates + " give a row count of " + plain(rowCount.count)
                      + ", more than 2147483647");

    // The verdicts above leave only a finite count within range, so the conversion is defined. 64
    // bits keep the product of columns and rows below from overflowing.
    const std::int64_t rows = std::int64_t(rowCount.count);
    const std::int64_t columns = std::int64_t(records) / rows;
    // Besides refusing the data, this keeps a row length of zero from reaching the divisions in
    // rowOrderProblem.
    if (columns < 1)
        return refuse(std::to_string(records) + " pixel records are fewer than the "
                      + std::to_string(rows) + " map rows that " + coordinates + " give");
    if (columns > int32Max || columns * rows > int32Max)
        return refuse(std::to_string(records) + " pixel records are more than 2147483647");
    // Comes last because it divides by rows and columns and may read the row coordinate of every
    // record.
    const std::string order = rowOrderProblem(pixels, pixelSources, records, std::size_t(rows),
                                              std::size_t(columns), coordinates);
    if (!order.empty())
        return refuse(order);
    return {true, std::int32_t(columns), std::int32_t(rows), {}};
}
