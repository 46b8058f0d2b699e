// SPDX-License-Identifier: MPL-2.0
#include "simulate/defaultGrid.h"

namespace {

// Expects well-formed range text, as a parse error does not reach the caller.
std::vector<double> valuesOf(const char *text)
{
    ParameterRange range;
    std::string error;
    parseRange(text, range, error);
    return rangeValues(range);
}

}  // namespace

DictionaryGrid defaultDictionaryGrid()
{
    DictionaryGrid grid;
    // Looked up by MapId, so the order of kDefaultRanges must follow it.
    for (MapId parameter : kMapIds)
        grid[parameter] = valuesOf(kDefaultRanges[parameter]);
    return grid;
}
