// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/messageSink.h"
#include "base/workerPool.h"

#include <optional>

// The worker threads of a whole run, shared by its steps (the inputs'
// reading, the matching), started when a step first asks for them: whatever
// the thread count has to say (an unusable RELAXOGRAM_THREADS) then goes to
// that step's messages, where its own pool would have said it.
class RunPool {
public:
    WorkerPool &threads(MessageSink &messages = consoleMessages());

private:
    std::optional<WorkerPool> pool_;
};
