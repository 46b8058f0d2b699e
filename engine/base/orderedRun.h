// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/workerPool.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// How many items an ordered run makes ahead of the one being consumed, per
// thread of the pool, unless told otherwise.
constexpr std::size_t kOrderedLookaheadPerThread = 8;

// Runs make(i) for i = 0 .. count - 1 on the pool's threads and hands each
// result to consume(i, item) on the calling thread in increasing i, so that
// what consume does (write a file, say) does not depend on the number of
// threads. At most `lookahead` items are made ahead of the one being
// consumed (0: kOrderedLookaheadPerThread per thread), which bounds the
// memory held. consume returns false to stop early: the items under way are
// finished and dropped, those not begun are never made, and the function
// returns false. An exception of make reaches the caller when its item's turn
// comes, one of consume at once; either way after the items under way have
// ended. With no worker started, the calling thread makes every item itself,
// just before consuming it.
template <class Make, class Consume>
bool runOrdered(WorkerPool &pool, std::size_t count, const Make &make, const Consume &consume,
                std::size_t lookahead = 0)
{
    using Item = std::decay_t<decltype(make(std::size_t(0)))>;
    if (lookahead == 0)
        lookahead = kOrderedLookaheadPerThread * pool.threads();
    const std::size_t window = std::min(lookahead, count);
    std::vector<Item> items(window);
    // Declared after the items, so that the batches still under way end
    // before the items they fill go.
    std::vector<std::shared_ptr<WorkerPool::Batch>> batches(window);
    const auto launch = [&](std::size_t i) {
        Item *const slot = &items[i % window];
        batches[i % window] = pool.start(1, [slot, &make, i](std::size_t) { *slot = make(i); });
    };
    for (std::size_t i = 0; i < window; ++i)
        launch(i);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t s = i % window;
        batches[s]->waitFor(0);
        batches[s].reset();
        Item item = std::move(items[s]);
        // The next item before this one is consumed, so the workers go on.
        if (i + window < count)
            launch(i + window);
        if (!consume(i, item))
            return false;
    }
    return true;
}
