// The GPU timeline: the last 32,768 GPU and presentation events, each stamped with the guest cycle
// count and the host frame, for tools that line up what the GPU saw with what was presented. It
// sits on the GPU's paths, so a note takes no lock and allocates nothing; a reader on another
// thread checks after copying an entry that the writer had not begun to reuse its slot.
#include <atomic>

#include "core/cycles.h"
#include "debug.h"
#include "host.h"
#include "host_diag.h"

namespace {

constexpr u64 kEntries = 32768;

struct Slot {
    std::atomic<u64> cycle;
    std::atomic<u32> frame;
    std::atomic<i32> a, b;
    std::atomic<u8> kind;
};
static_assert(sizeof(Slot) == 24 && sizeof(GpuTimelineEntry) == 24);

Slot s_ring[kEntries];
std::atomic<u64> s_total{0}; // notes complete
std::atomic<u64> s_begun{0}; // notes begun: a slot is being rewritten while this runs ahead
std::atomic<int> s_frozen{0};

const char *const kKindNames[] = {"?",      "vblank",  "disp_start",   "draw_area",    "ll_start",
                                  "ll_end", "present", "present_skip", "disp_capture", "fill"};

} // namespace

extern "C" {

// Single writer: the emulation thread (the GPU, the vblank road and the software present).
void gpu_timeline_note(u8 kind, u32 a, u32 b) {
    if (s_frozen.load(std::memory_order_relaxed)) return;
    const u64 n = s_total.load(std::memory_order_relaxed);
    s_begun.store(n + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    Slot &e = s_ring[n % kEntries];
    e.cycle.store(psx_cycle_count, std::memory_order_relaxed);
    e.frame.store(static_cast<u32>(s_frame_count), std::memory_order_relaxed);
    e.a.store(static_cast<i32>(a), std::memory_order_relaxed);
    e.b.store(static_cast<i32>(b), std::memory_order_relaxed);
    e.kind.store(kind, std::memory_order_relaxed);
    s_total.store(n + 1, std::memory_order_release);
}

void gpu_timeline_set_frozen(int on) { s_frozen.store(on != 0, std::memory_order_release); }
u64 gpu_timeline_total(void) { return s_total.load(std::memory_order_acquire); }

int gpu_timeline_get(u64 seq, GpuTimelineEntry *out) {
    if (!out) return 0;
    const u64 total = s_total.load(std::memory_order_acquire);
    if (seq >= total || total - seq > kEntries) return 0;
    const Slot &e = s_ring[seq % kEntries];
    GpuTimelineEntry r{};
    r.cycle = e.cycle.load(std::memory_order_relaxed);
    r.frame = e.frame.load(std::memory_order_relaxed);
    r.a = e.a.load(std::memory_order_relaxed);
    r.b = e.b.load(std::memory_order_relaxed);
    r.kind = e.kind.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s_begun.load(std::memory_order_relaxed) - seq > kEntries) return 0; // overwritten meanwhile
    *out = r;
    return 1;
}

const char *gpu_timeline_kind_name(int kind) { return kind >= 1 && kind <= 9 ? kKindNames[kind] : "?"; }

void gpu_timeline_clear_for_test(void) {
    s_total.store(0);
    s_begun.store(0);
    s_frozen.store(0);
}

} // extern "C"
