// The device timeline: one entry per timed device with its next-event cycle, worked out when the
// device changes and read at every query of the cycle service; the steps that advance only the
// devices that are due or doing more than counting down; and the polling it replaces, kept as a
// switch, which asks and advances every device at every step.
#include "core/timeline.h"

#include <algorithm>
#include <cstdlib>

#include "cdrom.h"
#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/timers.h"
#include "sio.h"

PsxTimelineEntry g_psx_tl[PSX_TL_DEVICES];
u64 g_psx_tl_cycle;
u32 g_psx_tl_look;
u64 g_psx_tl_known;
int g_psx_device_polling;
u32 g_psx_tl_answer_valid;
u32 g_psx_tl_dma_carry;
u32 g_psx_tl_dma_repeat;
PsxTimelineObserver g_psx_tl_observer;
PsxTimelineCounters g_psx_tl_counters;
u32 g_psx_tl_spu_off;

namespace {

constexpr u32 kAll = 0xFFFFFFFFu;
// A distance this large may be a device's cap rather than its event (the CD-ROM caps at 2^31-1):
// the polling would keep answering the cap, so such an entry is asked again at every query.
constexpr u32 kCapped = 0x7FFFFFFFu;

inline u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

inline void advance_device(int dev, u32 k) {
    switch (dev) {
    case PSX_TL_SIO:
        sio_advance(k);
        break;
    case PSX_TL_CDROM:
        cdrom_advance(k);
        break;
    case PSX_TL_DMA:
        dma_advance(k);
        break;
    default:
        timers_advance(k);
        break;
    }
}

// The device's own answer, as the polling asks it.
inline u32 forecast(int dev) {
    switch (dev) {
    case PSX_TL_SIO:
        return sio_cycles_to_irq(kAll);
    case PSX_TL_CDROM:
        return cdrom_cycles_to_irq(kAll);
    case PSX_TL_DMA:
        return dma_cycles_to_internal_event();
    default:
        return timers_cycles_to_irq(kAll);
    }
}

inline int countdown_only(int dev) {
    switch (dev) {
    case PSX_TL_SIO:
        return sio_countdown_only();
    case PSX_TL_CDROM:
        return cdrom_countdown_only();
    case PSX_TL_DMA:
        return dma_countdown_only();
    default:
        return timers_countdown_only();
    }
}

u64 s_min_due = PSX_TL_NONE; // earliest due of the entries not marked in g_psx_tl_look

// The last query's answer and the cycles it was given at (valid while g_psx_tl_answer_valid).
u32 s_answer;
u64 s_answer_tl_cycle, s_answer_cycle, s_answer_guest_cycle;
u32 s_answer_in_exception;
u32 s_answer_vblank;     // the vblank's part of it while that only counts down (not due), else 0
u32 s_dma_stands;        // the controller's last answer stands when asked again (PSX_DMA_ANSWER_STANDS)
u64 s_dma_repeat_events; // the events noted when the controller's repeating answer was given

// One marked device asked again (dev a constant, so each answer is a direct call); its due goes
// into min_due, its bit into look when it is asked again at every query.
template <int dev> inline void look_one(u64 now, u32 &look, u64 &min_due) {
    PsxTimelineEntry &e = g_psx_tl[dev];
    if (g_psx_tl_look & (1u << dev)) {
        if (dev == PSX_TL_DMA && g_psx_tl_dma_carry && e.synced == now && e.due > now) {
            // moved only by its own advance, short of its event: the same answer, less the
            // cycles passed
            look |= 1u << dev;
            ++g_psx_tl_counters.reuses;
            if (e.due < min_due) min_due = e.due;
            return;
        }
        if (dev == PSX_TL_DMA && g_psx_tl_dma_repeat && s_dma_repeat_events == g_psx_tl_counters.events &&
            e.synced == now && !g_event_step_conservative) {
            // a walk advanced with no event noted: the same answer, a cycle away
            e.due = now + 1;
            look |= 1u << dev;
            ++g_psx_tl_counters.reuses;
            if (e.due < min_due) min_due = e.due;
            return;
        }
        if (e.synced != now) psx_timeline_catch_up(dev);
        ++g_psx_tl_counters.recomputes;
        // the controller answers its kind with its distance, in one question
        u32 kind = 0;
        const u32 f = dev == PSX_TL_DMA ? dma_cycles_to_internal_event_kind(&kind) : forecast(dev);
        e.due = f == kAll ? PSX_TL_NONE : now + f;
        if (dev == PSX_TL_DMA) {
            g_psx_tl_dma_carry = static_cast<u32>(f != kAll && f > 1 && f < kCapped &&
                                                  !g_event_step_conservative && (kind & PSX_DMA_COUNTS_DOWN));
            s_dma_stands = kind & PSX_DMA_ANSWER_STANDS;
            g_psx_tl_dma_repeat = (kind & PSX_DMA_ANSWER_REPEATS) ? 1u : 0u;
            s_dma_repeat_events = g_psx_tl_counters.events;
        }
        // an answer given while guest time runs ahead of the devices may count part of it
        // from the counter (the drive's deadlines do): good for this query only
        e.lazy = static_cast<u8>(
            f != 0 && (f == kAll || f < kCapped) && psx_cycle_count == now &&
            (dev == PSX_TL_DMA ? (kind & PSX_DMA_COUNTDOWN_ONLY) != 0 : countdown_only(dev) != 0));
        if (!e.lazy) look |= 1u << dev; // asked again at every query, as the polling asks it
    }
    if (e.due < min_due) min_due = e.due;
}

// Asks the marked devices, in the service's order (a device's answer may move another: the DMA
// answer loads the drive's data FIFO), and keeps the earliest due of the table.
void look_again() {
    const u64 now = g_psx_tl_cycle;
    if (g_psx_tl_look == 1u << PSX_TL_DMA && g_psx_tl_dma_carry) {
        // only the controller is marked and its answer carries: every due, and so the earliest,
        // stands
        const PsxTimelineEntry &e = g_psx_tl[PSX_TL_DMA];
        if (e.synced == now && e.due > now) {
            ++g_psx_tl_counters.reuses;
            return;
        }
    }
    u32 look = 0;
    u64 min_due = PSX_TL_NONE;
    look_one<PSX_TL_TIMERS>(now, look, min_due);
    look_one<PSX_TL_CDROM>(now, look, min_due);
    look_one<PSX_TL_DMA>(now, look, min_due);
    look_one<PSX_TL_SIO>(now, look, min_due);
    g_psx_tl_look = look;
    s_min_due = min_due;
}

// One device's part of a step (dev a constant): advanced when it is marked or due, else left
// behind, since it only counts down.
template <int dev> inline void step_one(u64 now) {
    PsxTimelineEntry &e = g_psx_tl[dev];
    const u32 bit = 1u << dev;
    if (!(g_psx_tl_look & bit) && e.due > now) return;
    const u64 owed = now - e.synced;
    e.synced = now;
    g_psx_tl_look |= bit; // its state moved: asked again
    ++g_psx_tl_counters.advances;
    advance_device(dev, static_cast<u32>(owed)); // a lazy one owes less than kCapped
}

// What the table replaces: every device asked, in the service's order.
u32 polled_next_event() {
    u32 d = interrupts_cycles_to_vblank_service();
    d = min_u32(d, timers_cycles_to_irq(kAll));
    d = min_u32(d, cdrom_cycles_to_irq(kAll));
    d = min_u32(d, dma_cycles_to_internal_event());
    d = min_u32(d, sio_cycles_to_irq(kAll));
    d = min_u32(d, psx_spu_sample_event_cycles_to_next());
    return d;
}

} // namespace

extern "C" {

void psx_timeline_catch_up(int dev) {
    PsxTimelineEntry &e = g_psx_tl[dev];
    if (e.synced >= g_psx_tl_cycle) return;
    u64 owed = g_psx_tl_cycle - e.synced;
    e.synced = g_psx_tl_cycle; // first: the advance may reach the device's own entry points
    ++g_psx_tl_counters.catch_ups;
    while (owed) {
        const u32 k = owed > kAll ? kAll : static_cast<u32>(owed);
        advance_device(dev, k);
        owed -= k;
    }
}

void psx_timeline_reset(u64 cycle) {
    g_psx_tl_cycle = cycle;
    for (PsxTimelineEntry &e : g_psx_tl)
        e = PsxTimelineEntry{PSX_TL_NONE, cycle, 0};
    g_psx_tl_look = (1u << PSX_TL_DEVICES) - 1;
    g_psx_tl_known = 0;
    s_min_due = PSX_TL_NONE;
    g_psx_tl_answer_valid = 0;
    g_psx_tl_dma_carry = 0;
    g_psx_tl_dma_repeat = 0;
    g_psx_tl_spu_off = 0;
}

void psx_timeline_env_init(void) {
    const char *v = std::getenv("PSX_DEVICE_POLLING");
    g_psx_device_polling = v && v[0] == '1';
    const char *m = std::getenv("PSX_MDEC_DMA_STEPPED");
    g_dma_mdec_stepped = m && m[0] == '1';
}

u32 psx_timeline_next_event(void) {
    if (g_psx_device_polling) return polled_next_event();
    ++g_psx_tl_counters.queries;
    int vblank_overdue = 0;
    u32 d = interrupts_cycles_to_vblank_service_overdue(&vblank_overdue);
    s_answer_vblank = vblank_overdue ? 0 : d;
    if (g_psx_tl_look) look_again();
    const u64 now = g_psx_tl_cycle;
    if (s_min_due != PSX_TL_NONE) d = min_u32(d, s_min_due > now ? static_cast<u32>(s_min_due - now) : 0);
    u32 spu = kAll;
    if (!g_psx_tl_spu_off) {
        spu = psx_spu_sample_event_cycles_to_next();
        if (spu == kAll) g_psx_tl_spu_off = static_cast<u32>(psx_spu_sample_event_off_stays());
    }
    // Kept while only time passes: then each later query would answer it less the cycles passed.
    g_psx_tl_known = 0;
    const bool overdue = vblank_overdue != 0; // the device questions move no time
    if (!g_psx_tl_look && spu == kAll && d != 0 && d != kAll && psx_cycle_count == now && !overdue)
        g_psx_tl_known = now + d;
    const u32 answer = min_u32(d, spu);
    // Kept for a query at the same cycles with nothing moved between; the exception state (a
    // vblank due waits for the handler's exit) and the guest's own time with its batched charges
    // (a card exchange's hold counts from it) are part of the key. Only while every device only
    // counts down or the controller's answer stands when asked again (a linked-list walk's does,
    // though it never carries past an advance: its next node lies in RAM); not with a vblank due
    // outside both (it is served at the next step) or the SPU sample event on (its phase follows
    // the guest's time).
    s_answer = answer;
    s_answer_tl_cycle = now;
    s_answer_cycle = psx_cycle_count;
    s_answer_guest_cycle = psx_cyc_now();
    s_answer_in_exception = in_exception;
    const u32 dma = 1u << PSX_TL_DMA;
    g_psx_tl_answer_valid = spu == kAll && (g_psx_tl_look & ~dma) == 0 &&
                            (!(g_psx_tl_look & dma) || g_psx_tl_dma_carry || s_dma_stands) &&
                            (!overdue || in_exception || sio_card_protocol_active()) &&
                            !g_event_step_conservative;
    return answer;
}

u32 psx_timeline_next_event_again(void) {
    if (g_psx_tl_answer_valid && !g_psx_device_polling && s_answer_tl_cycle == g_psx_tl_cycle &&
        s_answer_cycle == psx_cycle_count && s_answer_in_exception == in_exception &&
        s_answer_guest_cycle == psx_cyc_now()) {
        ++g_psx_tl_counters.reuses;
        return s_answer;
    }
    return psx_timeline_next_event();
}

u32 psx_timeline_cycles_to_any_event(void) {
    const u64 now = g_psx_tl_cycle;
    u32 d = kAll;
    for (int dev = 0; dev < PSX_TL_DEVICES; ++dev) {
        const PsxTimelineEntry &e = g_psx_tl[dev];
        u32 f;
        if (e.synced != now) {
            // left behind: it only counts down until its due, and catching it up just to ask
            // would step it where the run would not
            if (g_psx_tl_look & (1u << dev)) return 0;
            f = e.due == PSX_TL_NONE ? kAll : e.due > now ? static_cast<u32>(std::min<u64>(e.due - now, kAll - 1)) : 0;
        } else {
            if (!(dev == PSX_TL_DMA ? dma_registers_quiet() : countdown_only(dev))) return 0;
            f = forecast(dev);
        }
        d = min_u32(d, f);
    }
    return d;
}

void psx_timeline_pass(u32 k) {
    g_psx_tl_answer_valid = 0;
    g_psx_tl_cycle += k;
    interrupts_pass_cycles(k);
}

int psx_timeline_advance(u32 k) {
    // The last answer, less k, still holds after an advance short of it that moves only the
    // controller under a carried answer (every other device left behind, no vblank, no SPU
    // sample event: the answer was kept only without them).
    // A list walk's answer (a cycle away) repeats instead: after an advance in which nothing is
    // noted, with the vblank still at least a cycle away and every other device's due ahead,
    // the answer is again a cycle.
    const bool kept = g_psx_tl_answer_valid && g_psx_tl_look == 1u << PSX_TL_DMA &&
                      s_answer_tl_cycle == g_psx_tl_cycle && s_answer_cycle == psx_cycle_count &&
                      s_answer_in_exception == in_exception && s_answer_guest_cycle == psx_cyc_now();
    const bool carry = kept && k < s_answer && g_psx_tl_dma_carry;
    const bool repeat = kept && s_answer == 1 && g_psx_tl_dma_repeat && s_answer_vblank > k;
    g_psx_tl_answer_valid = 0;
    psx_cycle_count += k; // first, so that the SPU sample event sees the new cycle
    const u64 now = g_psx_tl_cycle += k;
    int moved = 0;
    if (g_psx_device_polling || g_event_step_conservative) {
        // conservative stepping asks nothing between its one-cycle steps: every device moves
        for (PsxTimelineEntry &e : g_psx_tl)
            e.synced = now; // first: a device's advance may reach another's entry points
        g_psx_tl_look = (1u << PSX_TL_DEVICES) - 1;
        sio_advance(k);
        cdrom_advance(k);
        dma_advance(k);
        timers_advance(k);
        moved = 1;
    } else if (g_psx_tl_look || now >= s_min_due) {
        moved = 1;
        step_one<PSX_TL_SIO>(now);
        step_one<PSX_TL_CDROM>(now);
        step_one<PSX_TL_DMA>(now);
        step_one<PSX_TL_TIMERS>(now);
    }
    interrupts_advance_cycles(k);
    psx_spu_sample_event_service();
    // a touch or a forget on the way clears the carry
    if (carry && g_psx_tl_dma_carry && g_psx_tl_look == 1u << PSX_TL_DMA && s_min_due > now &&
        g_psx_tl[PSX_TL_DMA].due > now) {
        s_answer -= k;
        s_answer_vblank = s_answer_vblank > k ? s_answer_vblank - k : 0;
        s_answer_tl_cycle = now;
        s_answer_cycle = psx_cycle_count;
        s_answer_guest_cycle = psx_cyc_now();
        g_psx_tl_answer_valid = 1;
    } else if (repeat && g_psx_tl_dma_repeat && s_dma_repeat_events == g_psx_tl_counters.events &&
               g_psx_tl_look == 1u << PSX_TL_DMA && g_psx_tl[PSX_TL_DMA].synced == now) {
        const u64 others = std::min(std::min(g_psx_tl[PSX_TL_SIO].due, g_psx_tl[PSX_TL_CDROM].due),
                                    g_psx_tl[PSX_TL_TIMERS].due);
        if (others > now) {
            // what the query would work out: the same answer, the controller's due a cycle on
            g_psx_tl[PSX_TL_DMA].due = now + 1;
            s_min_due = std::min<u64>(others, now + 1);
            s_answer_vblank -= k;
            s_answer_tl_cycle = now;
            s_answer_cycle = psx_cycle_count;
            s_answer_guest_cycle = psx_cyc_now();
            g_psx_tl_answer_valid = 1;
        }
    }
    return moved;
}

void psx_timeline_sync_all(void) {
    for (int dev = 0; dev < PSX_TL_DEVICES; ++dev)
        psx_timeline_sync(dev);
}

} // extern "C"
