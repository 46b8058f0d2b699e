/*
 * Reads the text maps back into a rectangular grid and tells how many rows one run's map should
 * have. The file is held as lines first, because the rows wanted are counted from its end. Any
 * problem stops the reading with a message, and ok is set only when every kept row has passed.
 */
#include "mapGrid.h"

#include "lineParser.h"
#include "numberFileReader.h"
#include "tokenText.h"
#include "vocabulary.h"

#include <cmath>
#include <fstream>
#include <sstream>

MapReadResult readMapFile(const std::string &path, int lastRows)
{
    MapReadResult result;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.error = path + " is missing or cannot be read";
        return result;
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    if (in.bad()) {
        result.error = path + " could not be read to its end";
        return result;
    }
    // Set before the checks below, so the count is there even when they refuse the file.
    result.rowsInFile = int(lines.size());
    if (lines.empty()) {
        result.error = path + " holds no rows";
        return result;
    }
    // With 300 lines and lastRows 100 the kept rows start at index 200. A request for more rows
    // than the file has is refused just below.
    const std::size_t first = lastRows > 0 && std::size_t(lastRows) < lines.size() ? lines.size() - lastRows : 0;
    if (lastRows > 0 && std::size_t(lastRows) > lines.size()) {
        result.error = path + " holds " + std::to_string(lines.size()) + " rows, fewer than the " +
                       std::to_string(lastRows) + " of the image";
        return result;
    }

    MapGrid &grid = result.grid;
    std::vector<double> row;
    // Earlier lines are not parsed, so rows of another width from a previous run do no harm.
    // Messages still count lines from the top of the file.
    for (std::size_t i = first; i < lines.size(); ++i) {
        const std::string &text = lines[i];
        row.clear();
        const LineOutcome outcome = parseLine(text.data(), text.data() + text.size(), row);
        const std::string where = path + " line " + std::to_string(i + 1);
        if (outcome.cut) {
            result.error = where + ": \"" + shownToken(outcome.badToken, text.data() + text.size()) + "\" " +
                           scanProblem(outcome.why);
            return result;
        }
        // The first kept row sets the width for the rest.
        if (i == first) {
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
    if (grid.columns == 0) {
        result.error = path + " holds rows without values";
        return result;
    }
    result.ok = true;
    return result;
}

int mapRowsOfPixelFile(const std::string &path)
{
    NumberSequence numbers;
    const NumberFileReport report = readNumberFile(path, numbers);
    if (!report.opened)
        return 0;
    const MapRows rows = mapRows(numbers);
    // Zero stands for no usable answer, so a count is passed on only with the Usable verdict.
    return rows.verdict == MapRows::Usable ? int(rows.count) : 0;
}
