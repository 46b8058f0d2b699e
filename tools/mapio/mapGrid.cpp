// SPDX-License-Identifier: MPL-2.0
#include "mapio/mapGrid.h"

#include "base/vocabulary.h"
#include "read/lineParser.h"
#include "read/numberFileReader.h"
#include "read/tokenText.h"
#include "toolkit/inputFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The last `keep` lines (every line for 0) of the open file fd, which it
// closes, and how many it holds; false when a read fails. Only the lines
// kept are held: an image's rows, not every run's.
bool readLines(int fd, std::size_t keep, std::deque<std::string> &lines, std::size_t &total)
{
    // On success the stream owns fd, and fclose below closes it; only when fdopen fails must fd be
    // closed directly.
    std::FILE *in = ::fdopen(fd, "rb");
    if (!in) {
        ::close(fd);
        return false;
    }
    char *buffer = nullptr;
    std::size_t capacity = 0;
    ssize_t length = 0;
    total = 0;
    // getline returns -1 both at the end of the file and on a failed read, so ferror tells the two
    // apart after the loop, while the stream is still open.
    while ((length = ::getline(&buffer, &capacity, in)) >= 0) {
        // Only a newline that is there is cut off: "1 2\n" has length 4 and keeps 3 characters,
        // while a last line without one is kept whole.
        lines.emplace_back(buffer, std::size_t(length) - (length > 0 && buffer[length - 1] == '\n'));
        if (keep > 0 && lines.size() > keep)
            lines.pop_front();
        ++total;
    }
    std::free(buffer);
    const bool whole = !std::ferror(in);
    std::fclose(in);
    return whole;
}

}  // namespace

MapReadResult readMapFile(const std::string &path, int lastRows) { return readMapFile(AT_FDCWD, path, path, true, lastRows); }

MapReadResult readMapFile(int directory, const std::string &name, const std::string &path, bool followLinks,
                          int lastRows)
{
    MapReadResult result;
    struct stat info {};
    // Only a name that does not exist is reported here; after any other stat failure openInputFile
    // decides and words the error. With followLinks false a dangling link counts as existing and
    // goes on to it as well.
    if (::fstatat(directory, name.c_str(), &info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        result.error = path + " is missing or cannot be read";
        return result;
    }
    const int fd = openInputFile(directory, name, path, followLinks, result.error);
    if (fd < 0)
        return result;
    std::deque<std::string> lines;
    std::size_t total = 0;
    // A negative lastRows becomes 0, which keeps every line; cast directly to std::size_t it would
    // be a huge count.
    if (!readLines(fd, std::size_t(std::max(lastRows, 0)), lines, total)) {
        result.error = path + " could not be read to its end";
        return result;
    }
    if (total > std::size_t(std::numeric_limits<int>::max())) {
        result.error = path + " holds " + std::to_string(total) + " rows, more than a map holds";
        return result;
    }
    // Set before the remaining checks, so a caller learns the row count even when the read then
    // fails.
    result.rowsInFile = int(total);
    if (lines.empty()) {
        result.error = path + " holds no rows";
        return result;
    }
    if (lastRows > 0 && std::size_t(lastRows) > total) {
        result.error = path + " holds " + std::to_string(total) + " rows, fewer than the " +
                       std::to_string(lastRows) + " of the image";
        return result;
    }
    // The line number in the file of the first line kept.
    const std::size_t first = total - lines.size();

    MapGrid &grid = result.grid;
    std::vector<double> row;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string &text = lines[i];
        row.clear();
        const LineOutcome outcome = parseLine(text.data(), text.data() + text.size(), row);
        const std::string where = path + " line " + std::to_string(first + i + 1);
        if (outcome.cut) {
            result.error = where + ": \"" + shownToken(outcome.badToken, text.data() + text.size()) + "\" " +
                           scanProblem(outcome.why);
            return result;
        }
        // The first kept row sets the width for the rest. Dropped rows are never parsed, so an
        // earlier run of another width does no harm.
        if (i == 0) {
            grid.columns = int(row.size());
        } else if (int(row.size()) != grid.columns) {
            result.error = where + " holds " + std::to_string(row.size()) + " values, but line " +
                           std::to_string(first + 1) + " holds " + std::to_string(grid.columns) +
                           ": the rows are ragged";
            return result;
        }
        grid.values.insert(grid.values.end(), row.begin(), row.end());
        ++grid.rows;
    }
    // Rows that all parse to no values agree on a width of 0 and pass the ragged check, so they
    // are caught here.
    if (grid.columns == 0) {
        result.error = path + " holds rows without values";
        return result;
    }
    // Reached only after every check; with ok false the grid may hold the rows parsed before the
    // error.
    result.ok = true;
    return result;
}

int mapRowsOfPixelFile(int directory, const std::string &name, const std::string &shownPath, std::string &error)
{
    NumberSequence numbers;
    const NumberFileReport report = readInputNumbers(directory, name, shownPath, numbers, error);
    if (!report.opened)
        return 0;
    const MapRows rows = mapRows(numbers);
    return rows.verdict == MapRows::Usable ? int(rows.count) : 0;
}
