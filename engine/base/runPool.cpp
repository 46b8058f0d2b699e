// SPDX-License-Identifier: MPL-2.0
#include "base/runPool.h"

#include "base/workerThreads.h"

// Builds the pool on first use; later calls ignore their messages argument.
WorkerPool &RunPool::threads(MessageSink &messages)
{
    if (!pool_)
        pool_.emplace(workerThreads(messages));
    return *pool_;
}
