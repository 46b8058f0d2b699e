// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "read/dictionaryInfo.h"

#include <cstddef>
#include <optional>
#include <string>

// The description relaxogram-simulate writes beside a dictionary
// (DatabaseInfo.txt beside Database.txt), which goes into the data directory
// with it: the B1 of each range of entries, and whether the sign of
// off-resonance can be told.

// Where a dictionary's description lies: beside it, its name without a
// final ".txt" followed by "Info.txt" (Database.txt: DatabaseInfo.txt).
std::string dictionaryDescriptionPath(const std::string &dictionaryPath);

// The description of the dictionary at dictionaryPath, of `entries` entries,
// and its text, when there is one (none: no description). False with error
// ("--dictionary: ...") when it is there but breaks its format or describes
// another dictionary (another size or entry count).
bool readDictionaryDescription(const std::string &dictionaryPath, std::size_t entries,
                               std::optional<DictionaryInfo> &info, std::string &text, std::string &error);
