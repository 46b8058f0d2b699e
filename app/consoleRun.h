// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <QString>

class bloch;

// The console run on one data directory: create the maps, load both inputs,
// match. Returns the exit status: 0 when everything was read and written,
// 128 + the signal number after SIGINT, SIGTERM or SIGHUP during the matching,
// 2 otherwise, with the reasons on standard error.
int runConsole(const QString &directoryValue, bloch &engine);
