// SPDX-License-Identifier: MPL-2.0
#include "base/interruption.h"

#include <csignal>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t requested = 0;
struct sigaction earlier[3];

void onInterruption(int signal)
{
    if (requested != 0) {
        // Asked twice: stop now. Nothing has been written yet, since the
        // writes of the maps run with these signals blocked.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    requested = signal;
}

sigset_t interruptionSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals)
        sigaddset(&set, s);
    return set;
}

}  // namespace

InterruptionGuard::InterruptionGuard()
{
    struct sigaction action {};
    action.sa_handler = onInterruption;
    action.sa_flags = SA_RESTART;  // console output and file writes go on undisturbed
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) {
        ::sigaction(kSignals[i], nullptr, &earlier[i]);
        // A signal ignored by whoever started the program (nohup, a
        // background job) stays ignored.
        if (earlier[i].sa_handler != SIG_IGN)
            ::sigaction(kSignals[i], &action, nullptr);
    }
}

InterruptionGuard::~InterruptionGuard()
{
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &earlier[i], nullptr);
}

int interruptionSignal() { return requested; }

void ignoreWriteFailureSignals()
{
    // A map past the file size limit, or a closed pipe on the console or as a
    // map, then fails its write with EFBIG or EPIPE, which is reported.
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
}

const char *interruptionSignalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

InterruptionBlock::InterruptionBlock()
{
    const sigset_t set = interruptionSet();
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

InterruptionBlock::~InterruptionBlock() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
