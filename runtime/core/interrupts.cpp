// The interrupt controller: sources latch into I_STAT, and the CPU's one interrupt line (CAUSE
// IP2) follows I_STAT & I_MASK. It also runs the vblank event, which fires once per video frame
// from the elapsed cycles it is handed, and answers how far away the next enabled source is.
#include "core/interrupts.h"

#include <cstdlib>
#include <cstring>

#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/irq_diag.h"
#include "core/memory.h"
#include "core/timeline.h"
#include "core/timers.h"
#include "cdrom.h"
#include "debug.h"
#include "gpu.h"
#include "host.h"
#include "interrupts_internal.h"
#include "sio.h"
#include "spu.h"

// Event-ring records of the vblank event.
static const u16 kRingIrqNote = 10;
static const u16 kRingDeadline = 9;
static const u16 kRingVblank = 3;
static const u8 kRingVblankDetail = 16;
// A stalled memory-card exchange holds the vblank for at most this many frame periods.
static const u64 kSerialHoldFrames = 10;

static u32 *s_cause_ptr;          // CAUSE of the single CPU context; null = not registered
static u32 s_cycles_since_vblank; // may exceed the period until the event is serviced
static u32 s_last_sio_seq_seen;
static u64 s_last_sio_progress_cycle; // cycle at which s_last_sio_seq_seen last changed
static void (*s_midframe_audio_pump)(void);

u64 g_vblank_raise_count;
u64 g_spu_sample_deadline_queries, g_spu_sample_mode_rejects, g_spu_sample_pump_null_rejects,
    g_spu_sample_ctrl_rejects, g_spu_sample_enabled_queries, g_spu_sample_service_checks,
    g_spu_sample_enabled_services, g_spu_sample_raw_boundaries, g_spu_sample_deferred_mismatches,
    g_spu_sample_service_pumps;
u32 g_spu_sample_last_query_phase, g_spu_sample_last_query_delta, g_spu_sample_last_service_phase;

static struct {
    int enabled = -1; // -1 until PSX_SPU_SAMPLE_EVENTS has been read
} spu_sample_event_mode;

[[gnu::noinline, gnu::cold]] static void read_spu_sample_event_mode() {
    const char *v = std::getenv("PSX_SPU_SAMPLE_EVENTS");
    spu_sample_event_mode.enabled = (v && std::strcmp(v, "0") == 0) ? 0 : 1;
}

// Asked at every advance: the switch is read once, out of line.
static inline bool spu_sample_events_on() {
    if (spu_sample_event_mode.enabled < 0) read_spu_sample_event_mode();
    return spu_sample_event_mode.enabled != 0;
}

static const u16 kSpuCtrlIrqEnable = 0x40;

static inline u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

static void sample_serial_baseline() {
    s_last_sio_seq_seen = sio_get_seq();
    s_last_sio_progress_cycle = psx_get_cycle_count();
}

static void note_serial_progress() {
    const u32 seq = sio_get_seq();
    if (seq != s_last_sio_seq_seen) {
        s_last_sio_seq_seen = seq;
        s_last_sio_progress_cycle = psx_get_cycle_count();
    }
}

// A memory-card exchange mid-flight would be torn by a vblank handler that polls the pads, so
// the event waits for serial progress, but never longer than the hold-off.
static bool serial_holds_vblank() {
    if (!sio_card_protocol_active()) return false;
    const u64 now = psx_get_cycle_count();
    const u64 since = now > s_last_sio_progress_cycle ? now - s_last_sio_progress_cycle : 0;
    return since < kSerialHoldFrames * g_psx_vblank_cycles;
}

static void fire_vblank() {
    const u32 period = g_psx_vblank_cycles;
    s_cycles_since_vblank -= period;
    dispatch_count = 0;
    const u64 now = psx_get_cycle_count();
    event_ring_record_aux(kRingIrqNote, kRingVblankDetail, static_cast<u32>(now));
    event_ring_record_aux(kRingDeadline, kRingVblankDetail, static_cast<u32>(now + period));
    i_stat |= 1u << PSX_IRQ_VBLANK;
    psx_irq_refresh_cause_ip2();
    device_trace_note(PSX_IRQ_VBLANK, 0);
    ++g_vblank_raise_count;
    event_ring_record(kRingVblank, 0);
    psx_timeline_note(PSX_TL_EV_VBLANK, 0);
    // the interrupt is pending before the GPU's frame work and the host frame run
    gpu_vblank_tick();
    psx_guest_cycle_scale_vblank();
    if (s_midframe_audio_pump) s_midframe_audio_pump();
}

extern "C" {

void interrupts_init(void) {
    psx_timeline_forget();
    i_stat = 0;
    i_mask = 0;
    s_cycles_since_vblank = 0;
    g_vblank_raise_count = 0;
    psx_exception_state_reset();
    psx_irq_diag_reset_checks();
    psx_irq_diag_reset_entries();
    sample_serial_baseline();
    // A vblank held for a card exchange is serviced as soon as the exchange ends.
    sio_set_card_idle_hook(interrupts_vblank_hold_ended);
}

void psx_irq_refresh_cause_ip2(void) {
    if (!s_cause_ptr) return;
    const bool line = (i_stat & i_mask & PSX_IRQ_LINE_MASK) != 0;
    *s_cause_ptr = line ? (*s_cause_ptr | PSX_CAUSE_IP2) : (*s_cause_ptr & ~PSX_CAUSE_IP2);
}

void psx_irq_raise(int source, int detail) {
    i_stat |= 1u << (static_cast<u32>(source) & 31u);
    psx_irq_refresh_cause_ip2();
    device_trace_note(source, detail);
    psx_timeline_note(PSX_TL_EV_IRQ,
                      (static_cast<u32>(source) & 31u) << 16 | (static_cast<u32>(detail) & 0xFFFFu));
}

void psx_irq_set_cause_ptr(u32 *cause) {
    s_cause_ptr = cause;
    if (cause) psx_irq_refresh_cause_ip2();
}

void interrupts_set_cpu(CPUState *ctx) { psx_irq_set_cause_ptr(ctx ? &ctx->cop0[PSX_COP0_CAUSE] : nullptr); }

void psx_set_midframe_audio_pump(void (*pump)(void)) {
    psx_timeline_forget(); // the SPU sample event needs a pump
    s_midframe_audio_pump = pump;
}

u32 psx_spu_sample_event_cycles_to_next(void) {
    ++g_spu_sample_deadline_queries;
    if (!spu_sample_events_on()) {
        ++g_spu_sample_mode_rejects;
        return 0xFFFFFFFFu;
    }
    if (!s_midframe_audio_pump) {
        ++g_spu_sample_pump_null_rejects;
        return 0xFFFFFFFFu;
    }
    if (!(spu_ctrl_read() & kSpuCtrlIrqEnable)) {
        ++g_spu_sample_ctrl_rejects;
        return 0xFFFFFFFFu;
    }
    ++g_spu_sample_enabled_queries;
    const u32 phase = static_cast<u32>(psx_get_cycle_count() % PSX_SPU_SAMPLE_PERIOD);
    g_spu_sample_last_query_phase = phase;
    g_spu_sample_last_query_delta = PSX_SPU_SAMPLE_PERIOD - phase;
    return PSX_SPU_SAMPLE_PERIOD - phase; // on a boundary the next one is a full period away
}

// The mode never changes after its first reading, and setting the pump forgets.
int psx_spu_sample_event_off_stays(void) {
    if (!spu_sample_events_on() || !s_midframe_audio_pump) return 1;
    return spu_ctrl_changes_forget();
}

void psx_spu_sample_event_service(void) {
    ++g_spu_sample_service_checks;
    if (!spu_sample_events_on() || !s_midframe_audio_pump) return;
    const bool irq_on = (spu_ctrl_read() & kSpuCtrlIrqEnable) != 0;
    const u64 committed = psx_cycle_count; // without the charge batch still pending
    if (irq_on) {
        ++g_spu_sample_enabled_services;
        g_spu_sample_last_service_phase = static_cast<u32>(committed % PSX_SPU_SAMPLE_PERIOD);
    }
    // the guest's own cycle is worked out only where a count or the pump reads it
    const bool raw_boundary = committed % PSX_SPU_SAMPLE_PERIOD == 0;
    if (!raw_boundary && !irq_on) return;
    const bool now_on_boundary = psx_cyc_now() % PSX_SPU_SAMPLE_PERIOD == 0;
    if (raw_boundary) {
        ++g_spu_sample_raw_boundaries;
        if (!now_on_boundary) ++g_spu_sample_deferred_mismatches;
    }
    if (irq_on && now_on_boundary) {
        ++g_spu_sample_service_pumps;
        psx_timeline_note(PSX_TL_EV_SPU_PUMP, 0);
        s_midframe_audio_pump();
    }
}

u32 interrupts_cycles_to_vblank(void) {
    const u32 period = g_psx_vblank_cycles;
    return s_cycles_since_vblank >= period ? 0 : period - s_cycles_since_vblank;
}

// The service distance of a vblank that is due (the period reached, not zero): 0, or the hold.
static u32 due_vblank_service_distance(u32 period) {
    // Held in a handler: the handler's exit asks for the service itself.
    if (in_exception) return 0xFFFFFFFFu;
    if (!sio_card_protocol_active()) return 0;
    // Held by a card exchange: look again when the hold-off runs out, or earlier if the exchange
    // ends or moves (both happen at a serial event or a register access, which look again too).
    note_serial_progress();
    const u64 end = s_last_sio_progress_cycle + kSerialHoldFrames * period;
    const u64 now = psx_get_cycle_count();
    if (now >= end) return 0;
    return end - now > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(end - now);
}

u32 interrupts_cycles_to_vblank_service(void) {
    const u32 period = g_psx_vblank_cycles;
    if (s_cycles_since_vblank < period) return period - s_cycles_since_vblank;
    return period ? due_vblank_service_distance(period) : 0;
}

void interrupts_vblank_hold_ended(void) {
    psx_timeline_forget();
    if (g_psx_vblank_cycles && s_cycles_since_vblank >= g_psx_vblank_cycles) psx_next_service_cycle = 0;
}

int interrupts_vblank_overdue(void) { return s_cycles_since_vblank >= g_psx_vblank_cycles; }

u32 interrupts_cycles_to_vblank_service_overdue(int *overdue) {
    const u32 period = g_psx_vblank_cycles;
    *overdue = s_cycles_since_vblank >= period;
    if (!*overdue) return period - s_cycles_since_vblank;
    return period ? due_vblank_service_distance(period) : 0;
}

u32 interrupts_get_cycles_since_vblank(void) { return s_cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(u64 cycles) {
    psx_timeline_forget();
    s_cycles_since_vblank = static_cast<u32>(cycles);
}

void interrupts_advance_cycles(u32 cycles) {
    s_cycles_since_vblank += cycles;
    interrupts_service_scheduled_events();
}

void interrupts_pass_cycles(u32 cycles) { s_cycles_since_vblank += cycles; }

// The due vblanks fired, apart from the check before them: a service asks at every step of its
// loop and nearly always finds none due.
[[gnu::noinline]] static void fire_due_vblanks() {
    // a zero period would never let the loop end
    while (g_psx_vblank_cycles && s_cycles_since_vblank >= g_psx_vblank_cycles) {
        if (serial_holds_vblank()) return;
        fire_vblank();
    }
}

void interrupts_service_scheduled_events(void) {
    note_serial_progress();
    // no vblank inside a handler: a due event waits until the handler has returned
    if (in_exception || !g_psx_vblank_cycles || s_cycles_since_vblank < g_psx_vblank_cycles) return;
    fire_due_vblanks();
}

u32 cycles_to_next_event(void) {
    psx_timeline_sync_all(); // the table holds no distances under I_MASK: the devices answer them
    const u32 mask = i_mask;
    u32 d = 0xFFFFFFFFu;
    if (mask & (1u << PSX_IRQ_VBLANK)) d = interrupts_cycles_to_vblank();
    d = min_u32(d, timers_cycles_to_irq(mask));
    d = min_u32(d, cdrom_cycles_to_irq(mask));
    d = min_u32(d, dma_cycles_to_irq(mask));
    d = min_u32(d, sio_cycles_to_irq(mask));
    return d;
}

// A restore never resumes inside a delivered exception.
void interrupts_resync_after_restore(void) {
    psx_exception_state_reset();
    psx_irq_diag_reset_checks();
    sample_serial_baseline();
    gpu_vblank_clear_deferred_present();
}

int psx_get_in_exception(void) { return in_exception; }

u64 interrupts_last_sio_progress_cycle(void) { return s_last_sio_progress_cycle; }

} // extern "C"
