// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/fileDescriptor.h"
#include "base/messageSink.h"

#include <atomic>
#include <memory>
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
    // When ok: the directory's descriptor, through which the journal and
    // the maps are reached.
    std::shared_ptr<const FileDescriptor> directory;
};

// Takes the lock of directory unless this process holds it already, and rolls
// back an interrupted run under it. While another process holds it: with
// wait, waits (see DirectoryLock); without, returns busy. Safe to call from
// any thread. The wait and the rollback are said in messages.
WritingStart beginMapWriting(const std::string &directory, bool wait = true,
                             const std::atomic<bool> *cancel = nullptr,
                             MessageSink &messages = consoleMessages());

// Lets the lock of directory go, if this process holds it.
void endMapWriting(const std::string &directory);

// Makes the maps of directory fit to be read: when a journal says that a run
// was cut off while it wrote them, takes the lock without waiting, rolls the
// maps back and lets the lock go. Returns why the maps may not be read now
// (another run writes them, or the rollback failed), or an empty string.
std::string rollBackBeforeReading(const std::string &directory, MessageSink &messages = consoleMessages());
