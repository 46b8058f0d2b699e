// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <QString>

class bloch;
class DictionarySearch;

// The console run on one data directory, with the dictionary read and the
// winners found by `search`: print the directory, create the maps, load the
// pixel records, then the dictionary through the search, match and write.
// Every search gives the same standard output, standard error, maps and
// status as the in-memory one (InMemorySearch), so that a program with a
// search of its own (streamed, sharded) is the console run. Returns the exit
// status: 0 when everything was read and written, 128 + the signal number
// after SIGINT, SIGTERM or SIGHUP during the matching, 2 otherwise, with the
// reasons on standard error. The search's read() is called at most once; a
// search with helpers elsewhere ends them after this returns.
int runConsoleFlow(const QString &directoryValue, bloch &engine, DictionarySearch &search);
