// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <cstddef>

class WorkerPool;

// Returns the whole pages inside [p, p + bytes) to the system, in slices on
// the pool's threads: a large block of small pages, given back by the one
// thread that frees it, takes tens of milliseconds. The block stays
// allocated and reads as zeros (its edges, where the allocator keeps its
// records, are left alone); free it as usual after.
void returnPages(void *p, std::size_t bytes, WorkerPool &pool);
