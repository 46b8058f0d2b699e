// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/messageSink.h"

#include <optional>
#include <string>

// The one thread policy of the program and its tools.

// The CPUs this process may run on: its affinity mask (taskset, a batch
// system's binding), limited by the CPU quota of its cgroup (a container's or
// a cluster job's limit), rounded up; at least 1.
unsigned availableCpus();

// How many CPUs a cgroup CPU quota allows, from the text of cgroup v2's
// cpu.max ("150000 100000", or "max 100000" for none), rounded up; nothing
// when the text sets no limit or cannot be read.
std::optional<unsigned> cpusOfQuota(const std::string &cpuMax);

// The count RELAXOGRAM_THREADS asks for when it is a positive whole number
// (at most 1024); nothing when it is not set, empty or anything else. Says
// nothing about an unusable value (threadCount does).
std::optional<unsigned> threadsFromEnvironment();

// How many worker threads to use: an explicit request (a tool's --threads)
// when it is positive, else the environment variable RELAXOGRAM_THREADS when
// it is a positive whole number, else availableCpus(). Any other value of the
// variable is named in one warning on the standard error of messages. At most
// 1024. Read at each call, so a benchmark or a test may change the variable
// between runs. A count asked for that exceeds availableCpus() is used as
// asked, and said once there with the numbers and the way out
// (threadsBeyondCpus).
unsigned threadCount(unsigned requested = 0, MessageSink &messages = consoleMessages());

// The worker threads of the matcher and the reader: threadCount(0).
unsigned workerThreads(MessageSink &messages = consoleMessages());

// The warning that threadCount gives when asked (the request as the user
// wrote it: "--threads 16", "RELAXOGRAM_THREADS=16") exceeds cpus, the CPUs
// that the affinity mask allows, or the cgroup's CPU quota when byQuota.
std::string threadsBeyondCpus(const std::string &asked, unsigned cpus, bool byQuota);

// From now on threadCount leaves that warning to the caller: relaxogram-mpi
// says it once for all its ranks, in its own words.
void leaveThreadsBeyondCpusUnsaid();
