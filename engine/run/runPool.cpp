/*
 * Builds the pool on the first call; later calls reuse it.
 */
#include "runPool.h"

#include "workerThreads.h"

WorkerPool &RunPool::threads()
{
    if (!pool_)
        pool_.emplace(workerThreads());
    return *pool_;
}
