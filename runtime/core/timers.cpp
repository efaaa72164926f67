// The three 16-bit root counters: registers, advance by elapsed CPU cycles in jumps from one
// target or wrap event to the next, the forecast of the next counter interrupt for the cycle
// service, and their snapshot. Synchronisation modes are stored but every counter runs free.
#include "core/timers.h"

#include "core/interrupts.h"
#include "core/timeline.h"
#include "debug.h"
#include "host.h"

namespace {

// One counter. count and target are the 16-bit register values; toggle is 0 or 1 and only
// matters in toggle mode.
struct Timer {
    u16 count;
    u16 target;
    u32 mode;
    u32 toggle;
};

const u32 kBase = 0x1F801100u;
const u32 kEnd = 0x1F80112Fu;
const u32 kTimerIrq[3] = {PSX_IRQ_TIMER0, PSX_IRQ_TIMER1, PSX_IRQ_TIMER2};
const u16 kRingIrqNote = 10;
const u16 kRingModeWrite = 9;
const u32 kIrqEnables = PSX_TMR_IRQ_AT_TARGET | PSX_TMR_IRQ_AT_WRAP;
const u32 kOneShotClear = PSX_TMR_IRQ_AT_TARGET | PSX_TMR_IRQ_AT_WRAP | PSX_TMR_REPEAT;

} // namespace

static Timer s_timer[3];
// Cycles not yet converted into a tick; below the counter's ratio, and 0 on the system clock.
static u32 s_frac[3];

u64 g_timer_irq_fired[3];

static bool alt_clock(u32 n) {
    return (s_timer[n].mode & (n == 2 ? PSX_TMR_CLOCK_ALT2 : PSX_TMR_CLOCK_ALT01)) != 0;
}

// Cycles per tick on the alternative clock.
static u32 alt_ratio(u32 n) {
    if (n == 0) return 5;
    if (n == 2) return 8;
    return g_psx_hblank_cycles ? g_psx_hblank_cycles : 1;
}

static u32 target_distance(const Timer &t) {
    const u32 d = static_cast<u32>(t.target - t.count) & 0xFFFFu;
    return d ? d : 0x10000u;
}

static u32 wrap_distance(const Timer &t) { return 0x10000u - t.count; }

// A target or wrap event: sets the reached bit and, when its enable is on, signals the request.
static void counter_event(u32 n, u32 reached, u32 enable) {
    Timer &t = s_timer[n];
    const u32 m = t.mode;
    t.mode = m | reached;
    if (!(m & enable)) return;
    ++g_timer_irq_fired[n];
    if (!(m & PSX_TMR_TOGGLE)) {
        // pulse: the request bit is low only for the instant of the raise
        t.mode = (m | reached) & ~PSX_TMR_NO_REQUEST;
        psx_irq_raise(static_cast<int>(kTimerIrq[n]), static_cast<int>(n));
        t.mode |= PSX_TMR_NO_REQUEST;
    } else {
        t.toggle ^= 1u;
        if (t.toggle) {
            t.mode = (m | reached) & ~PSX_TMR_NO_REQUEST;
            psx_irq_raise(static_cast<int>(kTimerIrq[n]), static_cast<int>(n));
        } else {
            t.mode = m | reached | PSX_TMR_NO_REQUEST;
        }
    }
    if (!(t.mode & PSX_TMR_REPEAT)) t.mode &= ~kOneShotClear;
    event_ring_record_aux(kRingIrqNote, static_cast<u8>(0x18u + n), t.count);
}

static void target_event(u32 n) {
    counter_event(n, PSX_TMR_REACHED_TARGET, PSX_TMR_IRQ_AT_TARGET);
    if (s_timer[n].mode & PSX_TMR_RESET_AT_TARGET) s_timer[n].count = 0;
}

static void advance_counter(u32 n, u32 cycles) {
    u64 ticks = cycles;
    if (alt_clock(n)) {
        const u64 r = static_cast<u64>(s_frac[n]) + cycles;
        const u32 ratio = alt_ratio(n);
        s_frac[n] = static_cast<u32>(r % ratio);
        ticks = r / ratio;
    }
    Timer &t = s_timer[n];
    while (ticks) {
        const u32 dt = target_distance(t);
        const u32 dw = wrap_distance(t);
        u32 step = dt < dw ? dt : dw;
        if (ticks < step) step = static_cast<u32>(ticks);
        const u32 next = t.count + step;
        t.count = static_cast<u16>(next);
        if (step == dt) target_event(n);
        if (next >= 0x10000u) counter_event(n, PSX_TMR_REACHED_WRAP, PSX_TMR_IRQ_AT_WRAP);
        ticks -= step;
    }
}

static void tick_once(u32 n) {
    Timer &t = s_timer[n];
    const u16 before = t.count;
    t.count = static_cast<u16>(before + 1u);
    if (t.count == t.target) target_event(n);
    if (before == 0xFFFFu) counter_event(n, PSX_TMR_REACHED_WRAP, PSX_TMR_IRQ_AT_WRAP);
}

static void tick_many(u32 n, u32 ticks) {
    for (u32 i = 0; i < ticks; ++i)
        tick_once(n);
}

extern "C" {

void timers_init(void) {
    psx_timeline_touch(PSX_TL_TIMERS);
    for (u32 n = 0; n < 3; ++n) {
        s_timer[n] = Timer{};
        s_frac[n] = 0;
    }
}

u32 timers_read(u32 addr) {
    if (addr < kBase || addr > kEnd) return 0;
    psx_timeline_sync(PSX_TL_TIMERS); // a read changes nothing the next event depends on
    Timer &t = s_timer[(addr - kBase) >> 4];
    switch (addr & 0xFu) {
    case 0x0:
        return t.count;
    case 0x4: {
        // the reached bits report once per read
        const u32 m = t.mode;
        t.mode &= ~(PSX_TMR_REACHED_TARGET | PSX_TMR_REACHED_WRAP);
        return m;
    }
    case 0x8:
        return t.target;
    default:
        return 0;
    }
}

void timers_write(u32 addr, u32 value) {
    if (addr < kBase || addr > kEnd) return;
    psx_timeline_touch(PSX_TL_TIMERS);
    const u32 n = (addr - kBase) >> 4;
    Timer &t = s_timer[n];
    switch (addr & 0xFu) {
    case 0x0:
        t.count = static_cast<u16>(value);
        break;
    case 0x4:
        t.mode = (value & 0x3FFu) | PSX_TMR_NO_REQUEST;
        t.count = 0;
        t.toggle = 0;
        s_frac[n] = 0;
        event_ring_record_aux(kRingModeWrite, static_cast<u8>(0x18u + n), t.target);
        break;
    case 0x8:
        t.target = static_cast<u16>(value);
        break;
    default:
        break;
    }
}

void timers_advance(u32 cycles) {
    if (!cycles) return;
    for (u32 n = 0; n < 3; ++n)
        advance_counter(n, cycles);
}

u32 timers_cycles_to_irq(u32 mask) {
    u64 best = 0xFFFFFFFFu;
    for (u32 n = 0; n < 3; ++n) {
        const Timer &t = s_timer[n];
        if (!(mask & (1u << kTimerIrq[n])) || !(t.mode & kIrqEnables)) continue;
        u64 d = 0;
        if (t.mode & PSX_TMR_IRQ_AT_TARGET) {
            d = target_distance(t);
            if ((t.mode & PSX_TMR_IRQ_AT_WRAP) && wrap_distance(t) < d) d = wrap_distance(t);
        } else {
            d = wrap_distance(t);
        }
        const u64 span = alt_clock(n) ? d * alt_ratio(n) : d;
        const u64 cycles = span > s_frac[n] ? span - s_frac[n] : 0;
        if (cycles < best) best = cycles;
    }
    return static_cast<u32>(best);
}

// Between their events the counters only count: the timeline may leave them behind.
int timers_countdown_only(void) { return 1; }

void timers_get_snapshot(u16 counts[3], u32 modes[3], u16 targets[3], u32 toggles[3], u32 fracs[3]) {
    psx_timeline_sync(PSX_TL_TIMERS);
    for (u32 n = 0; n < 3; ++n) {
        counts[n] = s_timer[n].count;
        modes[n] = s_timer[n].mode;
        targets[n] = s_timer[n].target;
        toggles[n] = s_timer[n].toggle;
        fracs[n] = s_frac[n];
    }
}

void timers_set_snapshot(const u16 counts[3], const u32 modes[3], const u16 targets[3], const u32 toggles[3],
                         const u32 fracs[3]) {
    psx_timeline_touch(PSX_TL_TIMERS);
    for (u32 n = 0; n < 3; ++n) {
        s_timer[n] = Timer{counts[n], targets[n], modes[n], toggles[n]};
        s_frac[n] = fracs[n];
    }
}

void timers_get_debug(u32 n, u16 *count, u16 *target, u32 *mode, u64 *irq_fired) {
    if (n > 2) return;
    if (count) *count = s_timer[n].count;
    if (target) *target = s_timer[n].target;
    if (mode) *mode = s_timer[n].mode;
    if (irq_fired) *irq_fired = g_timer_irq_fired[n];
}

void timers_tick(u32 cycles) {
    psx_timeline_touch(PSX_TL_TIMERS);
    if (alt_clock(1)) tick_many(1, g_psx_lines_per_frame);
    if (!alt_clock(0)) tick_many(0, cycles);
    if (!alt_clock(1)) tick_many(1, cycles);
    tick_many(2, alt_clock(2) ? cycles / 8 : cycles);
}

} // extern "C"
