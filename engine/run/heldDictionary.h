// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "run/bloch.h"
#include "run/searchChoice.h"

#include <cstddef>

struct DataDirectory;

// A data directory's dictionary as the window holds it between choosing the
// directory and computing its maps: whole in the engine's databaseData when
// it fits the memory budget; otherwise only counted when it is loaded
// (block by block, with the reader's report as loadDictionary gives it) and
// streamed again when the maps are computed.
class HeldDictionary {
public:
    // loadDictionary's reading and messages, streamed when it would not fit.
    // True when the file was read.
    bool load(bloch &engine, const DataDirectory &files);
    // The numbers Database.txt held when it was loaded.
    std::size_t numbers() const { return numbers_; }
    bool streamed() const { return choice_.streamed; }
    // computeMaps, streaming the dictionary again (stopped by the engine's
    // cancel request) when it was too large to hold.
    MapsResult compute(bloch &engine, const DataDirectory &files) const;

private:
    SearchChoice choice_;
    std::size_t numbers_ = 0;
};
