// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <signal.h>

// SIGINT, SIGTERM and SIGHUP during a matching run. While a guard lives, the
// first such signal only raises a flag that the matcher looks at between
// pixels, so the run ends without touching any map; a second one ends the
// process at once, as the signal does without a guard. A signal that was
// ignored when the guard began (under nohup, say) stays ignored.
class InterruptionGuard {
public:
    InterruptionGuard();
    ~InterruptionGuard();  // puts the earlier dispositions back
    InterruptionGuard(const InterruptionGuard &) = delete;
    InterruptionGuard &operator=(const InterruptionGuard &) = delete;
};

// The signal that asked the run to stop, or 0. Stays set after the guard ends.
int interruptionSignal();

// Ignores SIGXFSZ and SIGPIPE, so that a file size limit or a closed pipe
// comes back as a write error instead of ending the process.
void ignoreWriteFailureSignals();

// "SIGINT", "SIGTERM" or "SIGHUP".
const char *interruptionSignalName(int signal);

// Holds SIGINT, SIGTERM and SIGHUP back while alive; one that arrives meanwhile
// is delivered when the block ends. Used around the writes of the maps, so that
// no signal can end the process halfway through a file.
class InterruptionBlock {
public:
    InterruptionBlock();
    ~InterruptionBlock();
    InterruptionBlock(const InterruptionBlock &) = delete;
    InterruptionBlock &operator=(const InterruptionBlock &) = delete;

private:
    sigset_t saved_;  // the mask before the block
};
