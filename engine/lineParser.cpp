/*
 * Runs parseLineWith with a callback that pushes onto a vector, so numbers read before a bad token
 * stay in out.
 */
#include "lineParser.h"

LineOutcome parseLine(const char *begin, const char *end, std::vector<double> &out)
{
    return parseLineWith(begin, end, [&out](double v) { out.push_back(v); });
}
