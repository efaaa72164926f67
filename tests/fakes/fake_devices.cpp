// The scriptable device fakes: the same entry points as the stand-ins, with logs and scripts.
#include "fakes/fake_devices.h"
#include "fakes/fake_bios.h"

#include <cstring>
#include <map>

#include "cdrom.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "mdec.h"
#include "sio.h"
#include "spu.h"

// GPU state the widescreen layer reads.
i32 ws_fb_base[4];
int ws_fb_n;
// Wraps to 0xFFFFFC18, so an unsigned x - stamp yields x + 1000.
u32 ws_sust_ovh_stamp = static_cast<u32>(-1000);

namespace fakes {

static std::vector<Call> s_log;
static std::map<std::string, uint32_t> s_reads;
static Timeline s_tl[DEV_COUNT];
// Silences only the advances, the distance queries and interrupts_service_scheduled_events; reads,
// writes and fired events are logged regardless.
static bool s_logging = true;
int in_exception;
int refresh_count;

// Leaves i_stat alone: bits raised by fired events or psx_irq_raise stay set until something else
// clears them.
void reset() {
    s_log.clear();
    s_reads.clear();
    for (Timeline &t : s_tl) t = Timeline{};
    s_logging = true;
    in_exception = 0;
    refresh_count = 0;
}

// The live log, not a copy: a test may clear it between phases and keep its scripts and timelines.
std::vector<Call> &log() { return s_log; }
void set_logging(bool on) { s_logging = on; }

std::vector<Call> calls_named(const std::string &fn) {
    std::vector<Call> out;
    for (const Call &c : s_log)
        if (c.fn == fn) out.push_back(c);
    return out;
}

// The name must match the string the fake passes to scripted(). The value is not used up: every
// later read returns it until it is replaced or reset() runs.
void set_read(const std::string &fn, uint32_t value) { s_reads[fn] = value; }
Timeline &timeline(Dev d) { return s_tl[d]; }

// Replaces whatever event the device had. A dist of 0 makes the event due at once, but it fires
// only at the next advance, even one of 0 cycles.
void schedule(Dev d, uint32_t dist, uint32_t period, uint32_t irq_source) {
    Timeline &t = s_tl[d];
    t.due = t.clock + dist;
    t.period = period;
    t.irq_source = irq_source;
}

const char *dev_name(Dev d) {
    // Must stay in the order of the Dev enum, which indexes it; these names also form the "fire:"
    // entries that tests compare.
    static const char *const names[DEV_COUNT] = {"sio", "cdrom", "dma", "timers", "irq", "spu"};
    return names[d];
}

static void note(const char *fn, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
    s_log.push_back(Call{fn, a, b, c});
}

// The script is looked up by function name alone. The address goes to the log but does not choose
// the value, so reads of two different registers through one function return the same result.
static uint32_t scripted(const char *fn, uint32_t a = 0) {
    note(fn, a);
    auto it = s_reads.find(fn);
    return it == s_reads.end() ? 0 : it->second;
}

// Cycles left until the device's event, with 0xFFFFFFFF kept for "nothing scheduled". An event
// further off than 32 bits can say is reported as 0xFFFFFFFE, so it cannot be mistaken for none;
// one already due gives 0.
static uint32_t distance(Dev d) {
    const Timeline &t = s_tl[d];
    if (t.due == UINT64_MAX) return 0xFFFFFFFFu;
    if (t.due <= t.clock) return 0;
    uint64_t left = t.due - t.clock;
    return left >= 0xFFFFFFFFull ? 0xFFFFFFFEu : static_cast<uint32_t>(left);
}

// Moves the clock by the whole step first, then fires every event passed on the way. With clock 0,
// due 100 and period 50, an advance of 220 logs fires at 100, 150 and 200 and leaves due at 250.
static void advance(Dev d, const char *fn, uint32_t k) {
    if (s_logging) note(fn, k);
    Timeline &t = s_tl[d];
    t.clock += k;
    while (t.due != UINT64_MAX && t.clock >= t.due) {
        // Logged even with logging off, and carries the low 32 bits of the due time rather than
        // the clock reached, so a late advance still shows when the event was meant to happen.
        s_log.push_back(Call{std::string("fire:") + dev_name(d), static_cast<uint32_t>(t.due)});
        // Sets the bit directly, without a psx_irq_raise entry in the log or a change to
        // refresh_count.
        if (t.irq_source != 0xFFFFFFFFu) i_stat |= 1u << (t.irq_source & 31);
        // Counting from the old due time, not the clock, keeps the period free of drift when a
        // step overshoots. A one-shot goes back to the sentinel, which ends the loop.
        t.due = t.period ? t.due + t.period : UINT64_MAX;
    }
}

// The mask is logged but does not filter: the distance is to the device's event even if that event
// raises no interrupt or one outside the mask.
static uint32_t query(Dev d, const char *fn, uint32_t mask) {
    if (s_logging) note(fn, mask);
    return distance(d);
}

} // namespace fakes

using namespace fakes;

PSX_SWITCH_DEFINE(g_dma_exec_depth);
u32 g_dma_cur_ch;
u32 g_dma_cur_madr;
u32 g_dma_cur_bcr;
u32 g_dma_initiator_pc;
u64 g_dma_async_stores;

extern "C" {
// GPU
u32 gpu_read_gpuread(void) { return scripted("gpu_read_gpuread"); }
u32 gpu_read_gpustat(void) { return scripted("gpu_read_gpustat"); }
void gpu_set_gp0_source(u32 addr) { note("gpu_set_gp0_source", addr); }
void gpu_write_gp0(u32 word) { note("gpu_write_gp0", word); }
void gpu_write_gp1(u32 word) { note("gpu_write_gp1", word); }
void gpu_vblank_tick(void) { note("gpu_vblank_tick"); }
void gpu_vblank_clear_deferred_present(void) { note("gpu_vblank_clear_deferred_present"); }
void gpu_vblank_flush_present(void) { note("gpu_vblank_flush_present"); }
int gpu_render_projective_enabled(void) { return 0; } // the GTE asks it
// What the widescreen layer asks: a display of unknown size, no drawing area, no wide surface.
void gpu_get_display_info(GpuDisplayInfo *out) { *out = GpuDisplayInfo{}; }
void gpu_get_draw_area(GpuDrawArea *out) { *out = GpuDrawArea{}; }
#include "gpu_widescreen_stubs.inc"
// The debug server's transfer histories: none kept.
int gpu_get_a0_count(void) { return 0; }
int gpu_get_a0_history(int, int *, int *, int *, int *, int *, int *, int *) { return 0; }
int gpu_get_a0_extra(int, int *, int *, int *, int *, u8 *) { return 0; }
int gpu_get_a0_src(int, int *, int *, int *, int *) { return 0; }
u64 gpu_get_c0_total(void) { return 0; }
u64 gpu_get_c0_count(void) { return 0; }
int gpu_get_c0_history(int, int *, int *, int *, int *, int *, int *, int *, int *, int *, int *) { return 0; }
int gpu_get_c0_frame(int) { return 0; }

// CD-ROM
u8 cdrom_read(u32 addr) { return static_cast<u8>(scripted("cdrom_read", addr)); }
void cdrom_write(u32 addr, u32 value) { note("cdrom_write", addr, value); }
void cdrom_advance(u32 cycles) { advance(CDROM, "cdrom_advance", cycles); }
u32 cdrom_cycles_to_irq(u32 mask) { return query(CDROM, "cdrom_cycles_to_irq", mask); }
u32 cdrom_dma_read(void) { return scripted("cdrom_dma_read"); }
int cdrom_dma_ready(void) { return static_cast<int>(scripted("cdrom_dma_ready")); }
u32 cdrom_dma_sector_word_count(void) { return scripted("cdrom_dma_sector_word_count"); }
// Script 0xFFFFFFFF to have this return -1.
i32 cdrom_get_setloc_lba(void) { return static_cast<i32>(scripted("cdrom_get_setloc_lba")); }
int cdrom_load_in_progress(void) { return static_cast<int>(scripted("cdrom_load_in_progress")); }
i32 cdrom_notify_game_started(void) {
    note("cdrom_notify_game_started");
    return 1;
}
void cdrom_debug_snapshot(CdromDebugState *out) {
    note("cdrom_debug_snapshot");
    *out = CdromDebugState{};
}
// Weak: the binaries that also link the debug server's inert device stubs take theirs.
__attribute__((weak)) u64 cdrom_debug_get_trace(const CdromTraceRecord **out) {
    // The count of 0 goes with a null record pointer, so callers must go by the count before
    // reading records.
    if (out) *out = nullptr;
    return 0;
}
int cdrom_trace_can_repeat(u32) { return 0; }
void cdrom_trace_repeat(u32 per_pass, u64 passes, u32 quantum) {
    // Only the low 32 bits of passes reach the log, as Call holds 32-bit arguments.
    note("cdrom_trace_repeat", per_pass, static_cast<uint32_t>(passes), quantum);
}
// No disc roster, for the host's disc tray.
i32 cdrom_disc_roster_count(void) { return 0; }
const char *cdrom_disc_roster_path(i32) { return nullptr; }
i32 cdrom_disc_selected(void) { return 0; }
int cdrom_disc_select(i32) { return 0; }
void debug_force_cd_reinsert(void) {}

// SPU: its sample event runs on the shared counter rather than an advance call.
u16 spu_read(u32 addr) { return static_cast<u16>(scripted("spu_read", addr)); }
void spu_write(u32 addr, u32 value) { note("spu_write", addr, value); }
// Scripted under its own name, so a value set for "spu_read" does not show here. Both keep only
// the low 16 bits: 0x12345 reads as 0x2345.
u16 spu_ctrl_read(void) { return static_cast<u16>(scripted("spu_ctrl_read")); }
u32 spu_dma_read(void) { return scripted("spu_dma_read"); }
void spu_dma_write(u32 word) { note("spu_dma_write", word); }
u32 psx_spu_sample_event_cycles_to_next(void) {
    // Measured from the SPU timeline's own clock, which the service call below brings up to the
    // shared counter.
    return query(SPU, "psx_spu_sample_event_cycles_to_next", 0);
}
int psx_spu_sample_event_off_stays(void) { return 0; } // the script may turn it on at any query
void psx_spu_sample_event_service(void) {
    Timeline &t = s_tl[SPU];
    uint64_t now = psx_get_cycle_count();
    // The step is whatever the shared counter gained since the last service: clock 300 and counter
    // 1068 advance by 768. A second service at the same count logs a step of 0.
    advance(SPU, "psx_spu_sample_event_service", static_cast<uint32_t>(now - t.clock));
}
void audio_trace_event(u32 kind, i32 value, u32 argument) {
    note("audio_trace_event", kind, static_cast<uint32_t>(value), argument);
}

// MDEC
u32 mdec_read(u32 addr) { return scripted("mdec_read", addr); }
void mdec_write(u32 addr, u32 value) { note("mdec_write", addr, value); }
int mdec_recently_active(int) { return 0; }
int mdec_dma_read_ready(void) { return static_cast<int>(scripted("mdec_dma_read_ready")); }
u32 mdec_dma_read_word(void) { return scripted("mdec_dma_read_word"); }
int mdec_dma_write_ready(void) { return static_cast<int>(scripted("mdec_dma_write_ready")); }
void mdec_dma_write_word(u32 word) { note("mdec_dma_write_word", word); }
// Accepts the whole block and logs one entry with its length; the words themselves are neither
// read nor logged.
u32 mdec_dma_write_words(const u32 *, u32 count) { note("mdec_dma_write_words", count); return count; }
// word by word, as a decoder that may change at any word
u32 mdec_dma_write_words_quiet(void) { return 0; }
u32 mdec_dma_read_words_left(void) { return 1; }
void mdec_debug_dma_in_start(u32 addr) { note("mdec_debug_dma_in_start", addr); }
void mdec_debug_dma_in_end(u32 addr, u32 words) { note("mdec_debug_dma_in_end", addr, words); }
void mdec_debug_dma_out_start(u32 addr) { note("mdec_debug_dma_out_start", addr); }
void mdec_debug_dma_out_end(u32 addr, u32 words) { note("mdec_debug_dma_out_end", addr, words); }

// Serial ports
u32 sio_read(u32 addr) { return scripted("sio_read", addr); }
void sio_write(u32 addr, u32 value) { note("sio_write", addr, value); }
// Only logged: the SIO timeline moves through sio_advance, so ticks here never fire its scheduled
// event.
void sio_tick(int cycles) { note("sio_tick", static_cast<uint32_t>(cycles)); }
void sio_advance(u32 cycles) { advance(SIO, "sio_advance", cycles); }
void sio_note_quiet_reads(u64 reads) { note("sio_note_quiet_reads", static_cast<uint32_t>(reads)); }
u32 sio_cycles_to_irq(u32 mask) { return query(SIO, "sio_cycles_to_irq", mask); }
void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask) { note("sio_card_handoff_on_imask", old_mask, new_mask); }
int sio_card_protocol_active(void) { return 0; }
u32 sio_get_seq(void) { return 0; }
void sio_set_card_idle_hook(SioCardIdleHook) {}
// What the debug server reads of the pads and the port: no pad, an idle port.
u16 sio_peek_stat(void) { return 0; }
u16 sio_peek_ctrl(void) { return 0; }
// Pad buttons are active low, so all ones means nothing is pressed.
u16 sio_get_pad_buttons(void) { return 0xFFFF; }
u16 sio_get_pad_buttons_slot(int) { return 0xFFFF; }
int sio_get_pad_connected(int) { return 0; }
int sio_get_pad_analog(int) { return 0; }
// 0x80 is the centre of each stick axis, so both sticks read as at rest.
void sio_get_pad_sticks(int, u8 out[4]) { std::memset(out, 0x80, 4); }
void sio_get_pad_negcon(int, u8 out[3]) { std::memset(out, 0, 3); }
int sio_get_pad_mode_locked(int) { return 0; }
// What the freeze check reads: an idle port, no interrupt raised, no card exchange.
void sio_get_freeze_diag(int *pending, int *countdown, u16 *status, u16 *control, int *card_active) {
    *pending = *countdown = *card_active = 0;
    *status = *control = 0;
}
u32 sio_get_irq_ring(const PsxSioIrqRecord **ring, u32 *next_index) {
    *ring = nullptr;
    *next_index = 0;
    return 0;
}
u32 sio_get_mc_max_state(void) { return 0; }
u32 sio_get_mc_abort_count(void) { return 0; }
u32 sio_get_mc_read_done(void) { return 0; }
u32 sio_get_tx_writes(void) { return 0; }
void memcard_flush_all(void) {}

// Interrupt controller
void interrupts_init(void) { note("interrupts_init"); }
void interrupts_set_cpu(CPUState *) {}
// Counted instead of logged, so refreshes do not appear among the calls when a test compares the
// log.
void psx_irq_refresh_cause_ip2(void) { ++refresh_count; }
void psx_irq_raise(int source, int detail) {
    note("psx_irq_raise", static_cast<uint32_t>(source), static_cast<uint32_t>(detail));
    // The mask keeps the shift within 32 bits; source 4 sets 0x10. The bit only accumulates, so
    // raising a source twice leaves i_stat the same but logs two calls.
    i_stat |= 1u << (source & 31);
}
void interrupts_service_scheduled_events(void) {
    if (s_logging) note("interrupts_service_scheduled_events");
}
u32 interrupts_cycles_to_vblank(void) { return query(IRQ, "interrupts_cycles_to_vblank", 0); }
// Goes through the plain vblank query, so the log shows that function's name; the overdue variant
// below ends up there too.
u32 interrupts_cycles_to_vblank_service(void) { return interrupts_cycles_to_vblank(); }
void interrupts_vblank_hold_ended(void) {}
int interrupts_vblank_overdue(void) { return 0; }
u32 interrupts_cycles_to_vblank_service_overdue(int *overdue) {
    *overdue = 0;
    return interrupts_cycles_to_vblank_service();
}
void interrupts_advance_cycles(u32 cycles) { advance(IRQ, "interrupts_advance_cycles", cycles); }
// Shares the IRQ clock with interrupts_advance_cycles. The logged name tells which path the core
// took, and passing the same cycles to both would count them twice.
void interrupts_pass_cycles(u32 cycles) { advance(IRQ, "interrupts_pass_cycles", cycles); }
void interrupts_resync_after_restore(void) { note("interrupts_resync_after_restore"); }
// Logs the value without moving the IRQ timeline; a test that needs the two to agree must set the
// timeline itself.
void interrupts_set_cycles_since_vblank(u64 cycles) { note("interrupts_set_cycles_since_vblank", static_cast<uint32_t>(cycles)); }
int psx_get_in_exception(void) { return fakes::in_exception; }
// Looks at the IRQ timeline alone, not the nearest event of all devices, so a test that wants an
// earlier stop must schedule it on IRQ.
u32 cycles_to_next_event(void) { return query(IRQ, "cycles_to_next_event", 0); }
// Read by the interrupt diagnostics, which exception delivery links in.
u32 interrupts_get_cycles_since_vblank(void) { return 0; }
u64 interrupts_last_sio_progress_cycle(void) { return 0; }

// DMA
void dma_init(void) { note("dma_init"); }
u32 dma_read(u32 addr) { return scripted("dma_read", addr); }
void dma_write(u32 addr, u32 value) { note("dma_write", addr, value); }
void dma_write_masked(u32 addr, u32 value, u32 lane_mask) { note("dma_write_masked", addr, value, lane_mask); }
void dma_advance(u32 cycles) { advance(DMA, "dma_advance", cycles); }
u32 dma_cycles_to_internal_event(void) { return query(DMA, "dma_cycles_to_internal_event", 0); }
// Same distance as the internal-event query, since DMA has a single scheduled event; only the
// logged name and mask differ.
u32 dma_cycles_to_deliverable_irq(u32 mask) { return query(DMA, "dma_cycles_to_deliverable_irq", mask); }
int dma_cdrom_transfer_active(void) { return 0; }

// Root counters
void timers_init(void) { note("timers_init"); }
u32 timers_read(u32 addr) { return scripted("timers_read", addr); }
void timers_write(u32 addr, u32 value) { note("timers_write", addr, value); }
void timers_advance(u32 cycles) { advance(TIMERS, "timers_advance", cycles); }
u32 timers_cycles_to_irq(u32 mask) { return query(TIMERS, "timers_cycles_to_irq", mask); }

// A fake never counts down on its own: the timeline advances and asks it at every step, as the
// polling does, so the logs show the service's own order of calls.
int sio_countdown_only(void) { return 0; }
int cdrom_countdown_only(void) { return 0; }
int dma_countdown_only(void) { return 0; }
int dma_registers_quiet(void) { return 0; }
int dma_mdec_moving(void) { return 0; }
u32 dma_cycles_to_internal_event_kind(u32 *kind) {
    *kind = 0;
    // Logged under the name of the plain query, with kind always 0.
    return dma_cycles_to_internal_event();
}
// Starts at 0 by static storage; neither these fakes nor reset() write to it.
int g_dma_mdec_stepped;
int timers_countdown_only(void) { return 0; }
}

// A binary that links these fakes in place of the built-in BIOS back end (FAKES bios_builtin)
// gets the fake back end's registry with them, whether or not the test names it.
__attribute__((used)) static const void *const s_pull_fake_bios = &fakes::fake_bios_backend;
