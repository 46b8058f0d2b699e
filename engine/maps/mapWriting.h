#pragma once

#include <atomic>
#include <string>

// The right to change the maps of one data directory, held by this process
// from creating the maps until they are written: the directory's lock (taken
// once, however often it is asked for) and, as soon as it is taken, the
// rollback of a run that was cut off while writing the maps.
struct WritingStart {
    bool ok = false;
    bool interrupted = false;  // a signal ended the wait for the lock
    bool cancelled = false;    // *cancel ended the wait for the lock
    bool busy = false;         // another process holds the lock, and it was not waited for
    std::string problem;       // why the maps may not be written, when not ok
};

// Takes the lock of directory unless this process holds it already, and rolls
// back an interrupted run under it. While another process holds it: with
// wait, waits (see DirectoryLock); without, returns busy. Safe to call from
// any thread.
WritingStart beginMapWriting(const std::string &directory, bool wait = true,
                             const std::atomic<bool> *cancel = nullptr);

// Lets the lock of directory go, if this process holds it.
void endMapWriting(const std::string &directory);

// The directory of a map path: all before the last "/" ("." for a bare name).
std::string mapDirectory(const std::string &mapPath);
