// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "read/numberScanner.h"

#include <cstddef>
#include <string>

// Characters of a failed token that the messages show; the reader keeps this
// many at the end of a block so that a token cut there is shown whole.
constexpr std::size_t kTokenShown = 24;

// How the messages show a token that is not a number: at most a few
// characters, unprintable ones as "?", and "..." when it goes on.
std::string shownToken(const char *begin, const char *end);

// Why a token failed, as the messages say it: "is out of range", "is too
// long for a number" or "is not a number".
const char *scanProblem(ScanStatus why);
