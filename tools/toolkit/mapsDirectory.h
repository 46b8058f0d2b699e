// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/fileDescriptor.h"

#include <string>

// Opens the data directory a tool reads a run's maps from, through which
// everything is then read, never through a link. Refused (ToolFailure)
// while a run's journal is there: the maps may then hold part of its rows.
// action names what the tool does, for the way out ("export": "..., then
// export again").
FileDescriptor openMapsDirectory(const std::string &directory, const std::string &action);
