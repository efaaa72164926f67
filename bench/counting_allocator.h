// Replaces the program's global allocator with one that counts every allocation, so that a
// benchmark can report allocs_per_iter. Include it in exactly one source file of a benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

namespace bench_alloc {
inline long s_allocations = 0;
inline void *counted(std::size_t n) {
    ++s_allocations;
    return std::malloc(n ? n : 1);
}
// Out of line, so that the compiler never pairs an inlined free with its own idea of new.
[[gnu::noinline]] inline void release(void *p) { std::free(p); }

// Allocations since before, per iteration, as the counter allocs_per_iter.
inline void report(benchmark::State &state, long before) {
    state.counters["allocs_per_iter"] =
        benchmark::Counter(static_cast<double>(s_allocations - before), benchmark::Counter::kAvgIterations);
}
} // namespace bench_alloc

void *operator new(std::size_t n) {
    void *p = bench_alloc::counted(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void *operator new[](std::size_t n) {
    void *p = bench_alloc::counted(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return bench_alloc::counted(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return bench_alloc::counted(n); }
void operator delete(void *p) noexcept { bench_alloc::release(p); }
void operator delete[](void *p) noexcept { bench_alloc::release(p); }
void operator delete(void *p, std::size_t) noexcept { bench_alloc::release(p); }
void operator delete[](void *p, std::size_t) noexcept { bench_alloc::release(p); }
