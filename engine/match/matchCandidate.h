#pragma once

#include <cstddef>
#include <limits>

// The best entry found so far for one pixel. An entry replaces it when its
// in-order sum is smaller, or equal and the entry comes later in the
// dictionary; a sum of +inf never does, since it is greater than the starting
// value, the largest finite double.
struct MatchCandidate {
    double sum = std::numeric_limits<double>::max();
    std::size_t entry = 0;
    bool found = false;

    bool offer(double s, std::size_t e)
    {
        if (s < sum || (s == sum && (!found || e > entry))) {
            sum = s;
            entry = e;
            found = true;
            return true;
        }
        return false;
    }
};
