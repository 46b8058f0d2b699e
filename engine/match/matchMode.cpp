// SPDX-License-Identifier: MPL-2.0
#include "match/matchMode.h"

// Turns a MatchMode into its word and back, the parser comparing against matchModeName so both
// directions share one spelling.
const char *matchModeName(MatchMode mode) { return mode == MatchMode::FittedM0 ? "fit" : "exact"; }

bool matchModeNamed(const std::string &name, MatchMode &mode)
{
    for (MatchMode m : {MatchMode::Exact, MatchMode::FittedM0})
        if (name == matchModeName(m)) {
            mode = m;
            return true;
        }
    return false;
}
