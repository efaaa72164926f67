// Replaces the program's global allocator with one that counts every allocation, so that a
// benchmark can report allocs_per_iter. Include it in exactly one source file of a benchmark.
// With BENCH_ALLOC_COUNT_C defined before it, malloc, calloc and realloc are counted too
// (s_c_allocations), but only when called from the program's own code: the drivers and system
// libraries it loads allocate as they please.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#ifdef BENCH_ALLOC_COUNT_C
extern "C" {
void *__libc_malloc(std::size_t n) noexcept;
void *__libc_calloc(std::size_t n, std::size_t size) noexcept;
void *__libc_realloc(void *p, std::size_t n) noexcept;
void __libc_free(void *p) noexcept;
extern char __executable_start, etext; // the program's code, as the linker lays it out
}
#endif

namespace bench_alloc {
inline long s_allocations = 0;
#ifdef BENCH_ALLOC_COUNT_C
inline std::atomic<long> s_c_allocations{0};
inline void *raw_malloc(std::size_t n) { return __libc_malloc(n); }
inline void note_c(void *caller) {
    if (caller >= static_cast<void *>(&__executable_start) && caller < static_cast<void *>(&etext))
        s_c_allocations.fetch_add(1, std::memory_order_relaxed);
}
#else
inline void *raw_malloc(std::size_t n) { return std::malloc(n); }
#endif
inline void *counted(std::size_t n) {
    ++s_allocations;
    return raw_malloc(n ? n : 1);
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

#ifdef BENCH_ALLOC_COUNT_C
// The C allocator, passed on to the C library's own; a call's return address tells whose it is.
extern "C" {
void *malloc(std::size_t n) noexcept {
    bench_alloc::note_c(__builtin_return_address(0));
    return __libc_malloc(n);
}
void *calloc(std::size_t n, std::size_t size) noexcept {
    bench_alloc::note_c(__builtin_return_address(0));
    return __libc_calloc(n, size);
}
void *realloc(void *p, std::size_t n) noexcept {
    bench_alloc::note_c(__builtin_return_address(0));
    return __libc_realloc(p, n);
}
void free(void *p) noexcept { __libc_free(p); }
}
#endif
