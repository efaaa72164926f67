// Cooperative fibers over ucontext: a thread converts itself into its first fiber, created fibers
// get an mmap'ed stack with a guard page below it, and a switch is one swapcontext. Under
// AddressSanitizer every switch tells the sanitizer which stack comes next, or it would take the
// other fiber's frames for a stack overflow. Also where the caller's host stack begins and where
// it is now, for the guard against running too deep on one stack.
#include <cstdio>
#include <cstdlib>

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform.h"

#if defined(__SANITIZE_ADDRESS__)
#define PSX_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PSX_FIBER_ASAN 1
#endif
#endif
#ifdef PSX_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

// One fiber. The thread's own fiber has no mapping; its stack bounds are the thread's.
struct PsxFiber {
    ucontext_t uc;       // saved registers while suspended
    PsxFiberEntry entry; // null for the thread's own fiber
    void *param;
    void *map; // guard page + stack; null for the thread's own fiber
    size_t map_bytes;
    uintptr_t stack_lo, stack_hi; // usable stack [lo, hi); 0, 0 when unknown
    void *asan_fake_stack;        // the sanitizer's fake-stack handle while suspended
};

static thread_local PsxFiber *t_current;      // the running fiber; null until the thread converts
static thread_local PsxFiber *t_thread_fiber; // the fiber the thread converted into
static thread_local uintptr_t t_thread_stack_lo, t_thread_stack_hi; // 0 until asked

static bool thread_stack(uintptr_t *lo, uintptr_t *hi) {
    if (t_thread_stack_hi == 0) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
        void *addr = nullptr;
        size_t size = 0;
        const int rc = pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        if (rc != 0 || size == 0) return false;
        t_thread_stack_lo = reinterpret_cast<uintptr_t>(addr);
        t_thread_stack_hi = t_thread_stack_lo + size;
    }
    *lo = t_thread_stack_lo;
    *hi = t_thread_stack_hi;
    return true;
}

// Runs first on every created fiber's stack; t_current is already the new fiber.
static void fiber_start() {
#ifdef PSX_FIBER_ASAN
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    PsxFiber *self = t_current;
    self->entry(self->param);
    // There is no fiber to fall back to: returning would end the thread with undefined state.
    std::fputs("fiber entry returned\n", stderr);
    std::abort();
}

extern "C" {

PsxFiber *psx_fiber_convert_thread(void) {
    if (t_current) return t_current;
    auto *f = static_cast<PsxFiber *>(std::calloc(1, sizeof(PsxFiber)));
    if (!f) return nullptr;
    thread_stack(&f->stack_lo, &f->stack_hi);
    t_current = t_thread_fiber = f;
    return f;
}

PsxFiber *psx_fiber_current(void) { return t_current; }

PsxFiber *psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void *param) {
    if (!t_current || !entry) return nullptr;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t stack = (stack_bytes + page - 1) / page * page;
    if (stack == 0) return nullptr;
    auto *f = static_cast<PsxFiber *>(std::calloc(1, sizeof(PsxFiber)));
    if (!f) return nullptr;
    f->map_bytes = stack + page;
    f->map =
        mmap(nullptr, f->map_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (f->map == MAP_FAILED) {
        std::free(f);
        return nullptr;
    }
    if (mprotect(f->map, page, PROT_NONE) != 0 || getcontext(&f->uc) != 0) {
        munmap(f->map, f->map_bytes);
        std::free(f);
        return nullptr;
    }
    f->stack_lo = reinterpret_cast<uintptr_t>(f->map) + page;
    f->stack_hi = f->stack_lo + stack;
    f->uc.uc_stack.ss_sp = reinterpret_cast<void *>(f->stack_lo);
    f->uc.uc_stack.ss_size = stack;
    f->uc.uc_link = nullptr;
    f->entry = entry;
    f->param = param;
    makecontext(&f->uc, fiber_start, 0);
    return f;
}

void psx_fiber_switch(PsxFiber *to) {
    PsxFiber *from = t_current;
    if (!to || !from || to == from) return;
    t_current = to;
#ifdef PSX_FIBER_ASAN
    __sanitizer_start_switch_fiber(&from->asan_fake_stack, reinterpret_cast<const void *>(to->stack_lo),
                                   to->stack_hi - to->stack_lo);
#endif
    swapcontext(&from->uc, &to->uc);
    // Back on from's stack: whoever switched here has made it current again.
#ifdef PSX_FIBER_ASAN
    __sanitizer_finish_switch_fiber(from->asan_fake_stack, nullptr, nullptr);
#endif
}

void psx_fiber_destroy(PsxFiber *fiber) {
    if (!fiber || !fiber->map || fiber == t_current || fiber == t_thread_fiber) return;
#ifdef PSX_FIBER_ASAN
    // Frames abandoned on this stack leave poisoned shadow behind; the next mapping may reuse it.
    ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void *>(fiber->stack_lo), fiber->stack_hi - fiber->stack_lo);
#endif
    munmap(fiber->map, fiber->map_bytes);
    std::free(fiber);
}

int psx_host_stack_query(uintptr_t *base, uintptr_t *pos) {
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    uintptr_t lo = 0, hi = 0;
    if (t_current && t_current->map) {
        hi = t_current->stack_hi;
    } else if (!thread_stack(&lo, &hi)) {
        return 0;
    }
    *base = hi;
    *pos = here;
    return 1;
}

} // extern "C"
