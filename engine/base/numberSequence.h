// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// An allocator under which a vector that grows leaves its new doubles
// unwritten (default- rather than value-initialised). The reader sizes its
// target over numbers that its workers write in parallel a moment later;
// with std::allocator the calling thread would first clear every one of
// them, a pass over the whole dictionary (100 ms for 600 MB) in which the
// workers wait. Everything else is std::allocator's.
template <typename T> struct GrowsUnwritten : std::allocator<T> {
    template <typename U> struct rebind {
        using other = GrowsUnwritten<U>;
    };
    GrowsUnwritten() = default;
    template <typename U> GrowsUnwritten(const GrowsUnwritten<U> &) noexcept {}

    template <typename U>
    void construct(U *p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args> void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

// A number sequence: the engine's siemensData and databaseData, and what the
// reader appends to. A std::vector in all but the allocator; resize(n) grows
// it without writing, resize(n, 0.0) with zeros.
using NumberSequence = std::vector<double, GrowsUnwritten<double>>;
