// Frame generation's switches and timing inputs: switching on and off, the method, the rates the
// frame loop hands over each vblank, the holds dynamic resolution asks for, the counters and
// costs the host reads, and the trip that backs generation off. The governors' instances live
// here, set up on first use by whichever caller comes first.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

#include "fg_internal.h"
#include "gl_rth.h"

// Most values here cross threads as atomics: the setters below store switches, rates and holds,
// and the counters and costs go back to the host. They are loaded one at a time, so two of them
// may come from different moments. Only the measured count and its cost sum are read as a matching
// pair, through the sequence counter.
std::atomic<int> s_fg_force{0}, s_fg_reproject{0}, s_fg_flip_vb{1};
std::atomic<double> s_fg_refresh_hz{0.0}, s_fg_guest_hz{59.94};
std::atomic<const char *> s_fg_hold_reason{nullptr}, s_fg_hold_why{nullptr};
std::atomic<u64> s_fg_hold_until{0};
std::atomic<int> s_fg_late{0};
std::atomic<double> s_fg_cost_ema_pub{0.0};
std::atomic<u64> s_fg_generated{0}, s_fg_real_presents{0};
std::atomic<u32> s_fg_gen_cost_seq{0};
std::atomic<u64> s_fg_gen_measured{0}, s_fg_gen_cost_ns{0};

// These records are plain memory, so another thread must read the copies in s_fg_diag instead. A
// zero init marker means the record has not been set up.
FgBreaker s_fg_brk;
int s_fg_brk_init;
FgCost s_fg_cost;
u8 s_fg_cost_init;
FgCeiling s_fg_ceil;
u8 s_fg_ceil_init;
FgPace s_fg_pace;
u8 s_fg_pending;
int s_fg_n;
FgDiag s_fg_diag;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
// Longer holds are as good as for ever, and keep the end within u64 nanoseconds.
constexpr double kMaxHoldS = 1e6;

double now_s() { return double(rt_now_ns()) * 1e-9; }

} // namespace

// [SECTION] Governor instances ---------------------------------------------------------------

void fg_breaker_follow_method(void) {
    const int want = s_fg_reproject.load(kRelaxed) + 1;
    if (s_fg_brk_init == want) return;
    // Reprojection is cheap to retry: shorter back-offs.
    if (want == 2)
        fg_breaker_init(&s_fg_brk, 0.1, 1.0, 1.0);
    else
        fg_breaker_init(&s_fg_brk, 0.5, 8.0, 2.0);
    s_fg_brk_init = want;
}

FgCost *fg_cost_ready(void) {
    if (!s_fg_cost_init) {
        fg_cost_init(&s_fg_cost, 2.0, 16.0);
        s_fg_cost_init = 1;
    }
    // Refreshed on every call, so a method change takes effect without losing the estimate. With
    // the cap, a 20 ms sample on a 2 ms estimate counts as 8 ms and moves it to 3.2 ms, not 5.6
    // ms.
    s_fg_cost.spike_cap = s_fg_reproject.load(kRelaxed);
    return &s_fg_cost;
}

FgCeiling *fg_ceiling_ready(void) {
    if (!s_fg_ceil_init) {
        fg_ceiling_init(&s_fg_ceil, 15, 2.0);
        s_fg_ceil_init = 1;
    }
    return &s_fg_ceil;
}

void fg_publish_governors(void) {
    FgDiag &d = s_fg_diag;
    d.brk_init.store(s_fg_brk_init, kRelaxed);
    d.brk_open_until.store(s_fg_brk.open_until, kRelaxed);
    d.brk_trips.store(s_fg_brk.trips, kRelaxed);
    d.brk_reason.store(s_fg_brk.reason, kRelaxed);
    // Until the estimator and the ceiling are set up, the status keeps its defaults, such as a
    // ceiling of 15.
    if (s_fg_cost_init) {
        d.cost_samples.store(u32(s_fg_cost.samples), kRelaxed);
        d.cost_cold.store(u32(s_fg_cost.skipped), kRelaxed);
        d.cost_probes.store(u32(s_fg_cost.probes), kRelaxed);
    }
    if (s_fg_ceil_init) d.ceiling.store(s_fg_ceil.current, kRelaxed);
}

void fg_trip(const char *reason) {
    // Must come before the trip: a later re-initialisation would wipe the back-off just opened.
    fg_breaker_follow_method();
    if (reason && reason[0] == 'g')
        s_fg_diag.trips_late.fetch_add(1, kRelaxed);
    else
        s_fg_diag.trips_backed_up.fetch_add(1, kRelaxed);
    const double t = now_s();
    fg_breaker_trip(&s_fg_brk, t, reason);
    // Between runs the last planned count stands in for the running one. A trip at 4 lowers a
    // ceiling of 15 to 3; a count of 0 leaves it alone.
    fg_ceiling_trip(fg_ceiling_ready(), s_fg_pending ? s_fg_n : s_fg_diag.last_n.load(kRelaxed), t);
    fg_publish_governors();
}

double fg_real_share(int vb, double guest_hz, double refresh_hz, double cost, double swap) {
    const double period = vb / (guest_hz > 1 ? guest_hz : 59.94);
    if (!(period > 0) || !(refresh_hz > 0)) return 1.0;
    const int slots = fg_slots(period, refresh_hz);
    if (!(cost > 0)) return 1.0;
    cost += swap;
    if (slots < 2 || !(cost > 0)) return 1.0;
    // Keeps 15 % of the period in reserve and pays for slots - 1 generated frames. Two vblanks at
    // 59.94 Hz are 33.4 ms, four slots at 120 Hz: 4 ms per frame with its swap leaves about 0.49,
    // while 8 ms would leave 0.13 and gets the floor.
    const double share = (0.85 * period - cost * (slots - 1)) / period;
    return share >= 0.35 ? std::min(share, 1.0) : 0.35; // NaN: the floor
}

// Needs a single writer at a time, since a second one would make the sequence even while the sums
// still change.
void fg_gen_cost_note(u64 ns) {
    // Odd while the two sums change; readers retry.
    s_fg_gen_cost_seq.fetch_add(1, kRelaxed);
    // Keeps the new sums from being seen before the odd sequence; pairs with the acquire fence in
    // gl_renderer_frame_gen_costs.
    std::atomic_thread_fence(std::memory_order_release);
    s_fg_gen_measured.fetch_add(1, kRelaxed);
    s_fg_gen_cost_ns.fetch_add(ns, kRelaxed);
    s_fg_gen_cost_seq.fetch_add(1, std::memory_order_release);
}

void fg_reset_for_test(void) {
    s_fg_on = s_fg_force = s_fg_reproject = 0;
    s_fg_flip_vb = 1;
    s_fg_refresh_hz = 0.0;
    s_fg_guest_hz = 59.94;
    s_fg_hold_reason = s_fg_hold_why = nullptr;
    s_fg_hold_until = 0;
    s_fg_late = 0;
    s_fg_cost_ema_pub = 0.0;
    s_fg_generated = s_fg_real_presents = 0;
    s_fg_gen_cost_seq = 0;
    s_fg_gen_measured = s_fg_gen_cost_ns = 0;
    s_fg_brk = FgBreaker{};
    s_fg_brk_init = 0;
    s_fg_cost = FgCost{};
    s_fg_cost_init = 0;
    s_fg_ceil = FgCeiling{};
    s_fg_ceil_init = 0;
    s_fg_pace = FgPace{};
    s_fg_pending = 0;
    s_fg_n = 0;
    // Atomic members make the struct unassignable, so it is rebuilt in place to get its default
    // values back.
    s_fg_diag.~FgDiag();
    new (&s_fg_diag) FgDiag();
}

// [SECTION] Public entry points --------------------------------------------------------------

extern "C" {

void gl_renderer_set_frame_generation(int on) {
    // Comes first because the frees and the layer reset below need the GL context current.
    gl_rth_acquire("frame_generation");
    g_fg_forget_hook = fg_context_forget;
    s_fg_on.store(on != 0, kRelaxed);
    const char *force = std::getenv("PSX_FRAME_GEN_FORCE"); // read at every call
    s_fg_force.store(force && force[0] == '1', kRelaxed);
    if (!on && s_ctx) {
        fg_surfaces_free();
        rp_free();
    }
    fg_layers_reset(); // also when nothing changed
}

void gl_renderer_set_frame_generation_method(int method) {
    gl_rth_acquire("frame_generation_method");
    const int reproject = method == 1;
    // An unchanged method keeps the recorded layers. The breaker is not touched here; it follows
    // at its next use.
    if (reproject == s_fg_reproject.load(kRelaxed)) return;
    s_fg_reproject.store(reproject, kRelaxed);
    if (!reproject) rp_free();
    fg_layers_reset();
}

int gl_renderer_frame_generation_method(void) { return s_fg_reproject.load(kRelaxed); }

void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz) {
    s_fg_refresh_hz.exchange(refresh_hz);
    // A guest rate of 1 or less, or NaN, keeps the previous one.
    if (guest_hz > 1.0) s_fg_guest_hz.exchange(guest_hz);
}

void gl_renderer_frame_gen_hold(int kind, double seconds) {
    if (!s_fg_on.load(kRelaxed)) return;
    const int reproject = s_fg_reproject.load(kRelaxed);
    if (kind == 1 && reproject) return;
    s_fg_hold_reason.exchange(kind == 1 ? "dynres over budget" : "dynres stepped down");
    if (!std::isfinite(seconds)) seconds = 0; // no integer nanoseconds for it: the default
    if (reproject && seconds > 0.05) seconds = 0.05;
    if (!(seconds > 0)) seconds = 0.1;
    const u64 end = rt_now_ns() + u64(std::min(seconds, kMaxHoldS) * 1e9);
    u64 cur = s_fg_hold_until.load();
    // A hold can only be extended: 0.1 s asked for during a hold with 3 s left changes nothing. A
    // failed exchange reloads cur, so the loop also ends once another caller has stored a later
    // end.
    while (end > cur && !s_fg_hold_until.compare_exchange_weak(cur, end)) {
    }
}

void gl_renderer_frame_gen_counts(u64 *generated, u64 *real) {
    if (generated) *generated = s_fg_generated.load(kRelaxed);
    if (real) *real = s_fg_real_presents.load(kRelaxed);
}

u64 gl_renderer_frame_gen_costs(u64 *generated, u64 *measured, u64 *cost_ns) {
    u64 m, ns;
    for (int tries = 0;; ++tries) {
        const u32 seq = s_fg_gen_cost_seq.load(std::memory_order_acquire);
        // An odd sequence means an update is under way, and a changed one means the sums may not
        // belong together; both cases read again.
        if (!(seq & 1)) {
            m = s_fg_gen_measured.load(kRelaxed);
            ns = s_fg_gen_cost_ns.load(kRelaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (s_fg_gen_cost_seq.load(kRelaxed) == seq) break;
        }
        if (tries > 64) std::this_thread::yield(); // the writer was preempted mid-update
    }
    // Read outside the sequence check, so this count may not match the measured one exactly.
    if (generated) *generated = s_fg_generated.load(kRelaxed);
    if (measured) *measured = m;
    if (cost_ns) *cost_ns = ns;
    return ns;
}

double gl_renderer_frame_gen_real_share(void) {
    const int vb = s_fg_flip_vb.load(kRelaxed);
    // A game that flips every vblank, like a switched-off generator, leaves the whole period to
    // the real frame.
    if (!s_fg_on.load(kRelaxed) || !rth_recording() || vb < 2) return 1.0;
    return fg_real_share(vb, s_fg_guest_hz.load(kRelaxed), s_fg_refresh_hz.load(kRelaxed),
                         s_fg_cost_ema_pub.load(kRelaxed), s_fg_swap_ema.load(kRelaxed));
}

} // extern "C"
