/*
 * Derives the map's columns and rows from the pixel records: the row count comes from the first
 * and last row coordinates, the column count from dividing the records among those rows. Each
 * check guards the arithmetic after it, and the first that fails returns a refusal with its reason
 * instead of a size.
 */
#include "mapGeometry.h"

#include "recordLayout.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace {

MapGeometry refuse(const std::string &problem) { return {false, 0, 0, problem}; }

std::string plain(double v)
{
    // The classic locale keeps a decimal point whatever the global locale is, and 17 significant
    // digits tell any two different doubles apart.
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.precision(17);
    s << v;
    return s.str();
}

}  // namespace

MapGeometry mapGeometry(const std::vector<double> &dictionary, const std::vector<double> &pixels)
{
    constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();
    // Integer division drops a trailing partial entry or record from the counts.
    const std::size_t entries = dictionary.size() / kEntrySize;
    const std::size_t records = pixels.size() / kRecordSize;
    if (entries == 0)
        return refuse("the dictionary holds " + std::to_string(dictionary.size())
                      + " numbers, fewer than one whole entry of 16 numbers");
    if (records == 0)
        return refuse("the pixel data hold " + std::to_string(pixels.size())
                      + " numbers, fewer than one whole pixel record of 13 numbers");

    const double first = pixels[kRowCoordinateIndex];
    const double last = pixels[pixels.size() - 2];
    // Both end rows count, hence the 1: coordinates 5 to 8 give 4 rows.
    const double rowSpan = last - first + 1.0;
    const std::string coordinates = "the row coordinates (first " + plain(first) + ", last "
                                    + plain(last) + ")";
    // This comes before the range checks because NaN compares false with everything and would pass
    // them both. Two finite coordinates can also overflow to infinity here.
    if (!std::isfinite(rowSpan))
        return refuse(coordinates + " give no finite row count");
    const double truncated = std::trunc(rowSpan);
    if (truncated < 1.0)
        return refuse(coordinates + " give a row count of " + plain(truncated)
                      + "; there must be at least one row");
    // Converting a double outside the integer's range is undefined, so the limit is tested before
    // the cast below.
    if (truncated > double(int32Max))
        return refuse(coordinates + " give a row count of " + plain(truncated)
                      + ", more than 2147483647");

    const std::int64_t rows = std::int64_t(truncated);
    // The quotient is rounded down: 10 records over 3 rows give 3 columns.
    const std::int64_t columns = std::int64_t(records) / rows;
    if (columns < 1)
        return refuse(std::to_string(records) + " pixel records are fewer than the "
                      + std::to_string(rows) + " map rows that " + coordinates + " give");
    if (columns > int32Max || columns * rows > int32Max)
        return refuse(std::to_string(records) + " pixel records are more than 2147483647");
    return {true, std::int32_t(columns), std::int32_t(rows), {}};
}
