#include "base/runPool.h"

#include "base/workerThreads.h"

WorkerPool &RunPool::threads()
{
    if (!pool_)
        pool_.emplace(workerThreads());
    return *pool_;
}
