// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/workerPool.h"

#include <cstddef>
#include <memory>

// Returns the whole pages inside [p, p + bytes) to the system, in slices on
// the pool's threads: a large block of small pages, given back by the one
// thread that frees it, takes tens of milliseconds. The block stays
// allocated and reads as zeros (its edges, where the allocator keeps its
// records, are left alone); free it as usual after.
void returnPages(void *p, std::size_t bytes, WorkerPool &pool);

// The same on the pool's workers while the caller goes on: the pages go back
// by the time the batch is done (Batch::waitForAll). The block must stay
// allocated until then, or until the batch is dropped, which leaves the
// slices nobody took yet where they are.
std::shared_ptr<WorkerPool::Batch> startReturningPages(void *p, std::size_t bytes, WorkerPool &pool);
