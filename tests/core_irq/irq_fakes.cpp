// Recording fakes of the GPU, the serial ports and the debug services, and the fixture that
// resets the controller, the counters and guest time between tests.
#include "irq_fakes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "cycles_internal.h"
#include "debug.h"
#include "debug_recorders.h"
#include "fntrace_hooks.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "host.h"
#include "interrupts_internal.h"
#include "sio.h"
#include "spu.h"

namespace irqfake {
static Devices s_dev;
Devices &dev() { return s_dev; }
} // namespace irqfake

using irqfake::s_dev;

void IrqTest::SetUp() {
    s_dev = irqfake::Devices{};
    psx_video_timing_set_pal(0);
    psx_cycles_test_support_reset(); // guest time, the device deadline and how far devices are synced
    timers_init();
    interrupts_init();
    cause = 0;
    psx_irq_set_cause_ptr(&cause);
    psx_set_midframe_audio_pump(nullptr);
}

void IrqTest::TearDown() {
    psx_irq_set_cause_ptr(nullptr);
    psx_video_timing_set_pal(0);
}

void IrqTest::elapse(u32 cycles) {
    psx_cycle_count += cycles;
    interrupts_advance_cycles(cycles);
}

u64 s_frame_count;
u32 g_debug_current_func_addr;
PSX_SWITCH_DEFINE(g_ram_read_watch_active);
CPUState *debug_cpu_ptr;

// GPU state the widescreen layer reads.
i32 ws_fb_base[4];
int ws_fb_n;
u32 ws_sust_ovh_stamp = static_cast<u32>(-1000);

extern "C" {
// GPU
u32 gpu_read_gpuread(void) { return 0; }
u32 gpu_read_gpustat(void) { return 0; }
void gpu_set_gp0_source(u32) {}
void gpu_write_gp0(u32) {}
void gpu_write_gp1(u32) {}
int gpu_render_projective_enabled(void) { return 0; } // the GTE asks it
// What the widescreen layer asks: no drawing area, no wide surface.
void gpu_get_draw_area(GpuDrawArea *out) { *out = GpuDrawArea{}; }
#include "../fakes/gpu_widescreen_stubs.inc"
void gpu_vblank_tick(void) { s_dev.istat_at_tick.push_back(i_stat); }
void gpu_vblank_clear_deferred_present(void) {}
void gpu_vblank_flush_present(void) {}
void gpu_get_display_info(GpuDisplayInfo *info) { std::memset(info, 0, sizeof *info); }

// Serial ports
u32 sio_read(u32) { return 0; }
void sio_write(u32, u32) {}
void sio_tick(int) {}
void sio_advance(u32) {}
void sio_note_quiet_reads(u64) {}
u32 sio_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
int sio_countdown_only(void) { return 0; }
void sio_card_handoff_on_imask(u32, u32) {}
int sio_card_protocol_active(void) { return s_dev.card_active; }
u32 sio_get_seq(void) { return s_dev.sio_seq; }
void sio_set_card_idle_hook(SioCardIdleHook hook) { s_dev.card_idle_hook = hook; }

// Debug services
void psx_fatal_halt(const char *msg) {
    std::fprintf(stderr, "FATAL: %s\n", msg ? msg : "(fatal)");
    std::exit(1);
}
void psx_crash_trace_dump(const char *, ...) {}
int debug_server_set_cpu(CPUState *ctx) {
    debug_cpu_ptr = ctx;
    return 0;
}
void debug_server_poll(void) {}
void debug_server_wait_if_paused(void) {}
// The mod runtime's boot-patch hook: nothing here dispatches through the tracer.
void fntrace_set_mod_dispatch_hook(FntraceModDispatchHook) {}
void fntrace_set_mod_patch_pending(int) {}
void debug_server_trace_mmio_read(u32, u32, int) {}
void debug_server_trace_mmio_write(u32, u32, int) {}
void debug_server_trace_ram_read_watch(u32, u32) {}
void device_trace_note(int source, int detail) { s_dev.notes.push_back({source, detail}); }
void debug_server_trace_dispatch(u32) {}
void fntrace_record(CPUState *, u32) { g_fntrace_recording = 0; } // nothing to read or record
void psx_segment_miss_record_kind(u32, u32, u32, u32, u32, u32) {}
void psx_unknown_dispatch_record(u32, u32, u32, u32, u32) {}
void event_ring_record(u16 kind, u8 detail) { s_dev.ring.push_back({kind, detail, 0}); }
void event_ring_record_aux(u16 kind, u8 detail, u32 value) { s_dev.ring.push_back({kind, detail, value}); }
int parity_trace_is_armed(void) { return 0; }
PSX_SWITCH_DEFINE(g_debug_store_notes_armed);
void parity_trace_note_write(u32, u32, u32) {}
void card_data_writes_check(u32, u32, u8) {}
void starvation_ring_pc_sample(void) {}
void starvation_watchdog_check(void) {}
int guest_cycle_profile_install(void) { return 0; }
int fntrace_is_game_started(void) { return 0; }
void fntrace_maybe_mark_game_started(CPUState *, u32) {}
PSX_SWITCH_DEFINE(g_fntrace_mark_settled); // the stand-in never marks
PSX_SWITCH_DEFINE(g_fntrace_recording);
// The dispatch road's steps of every call write these; nothing here reads them.
PsxDispatchTailEntry g_disp_tail[PSX_DISP_TAIL_SIZE];
u64 g_disp_tail_seq;
u32 s_spdom_prev_sp;
u64 g_fntrace_bail_seen;
int g_insn_log_frozen;
u32 g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_hits;
void fntrace_spdom_change(CPUState *, u32, u32 sp) { s_spdom_prev_sp = sp; }
void fntrace_bail_note(CPUState *, u32) { g_fntrace_bail_seen = g_psx_bail_flattened; }
void fntrace_road_rare(CPUState *ctx, u32 pc) {
    fntrace_spdom_change(ctx, pc, ctx->gpr[29]);
    fntrace_bail_note(ctx, pc);
}
void debug_server_log_thread_event(int, CPUState *, u32, u32, u32) {}
void debug_server_log_restore_event(u32, u32, u32) {}
void parity_trace_record(int, u32, u32, u32, u32, u32 (*)(CPUState *, u32), CPUState *) {}
void psx_segment_miss_note(u32, int (*)(u32), u32, u32, u32) {}
}

// SPU: only its control register matters to the sample event.
extern "C" {
u16 spu_read(u32) { return 0; }
void spu_write(u32, u32) {}
u16 spu_ctrl_read(void) { return s_dev.spu_ctrl; }
int spu_ctrl_changes_forget(void) { return 0; } // tests set it directly
u32 spu_dma_read(void) { return 0; }
void spu_dma_write(u32) {}
void audio_trace_event(u32, i32, u32) {}
void spu_cd_audio_push(const i16 *, u32) {} // the drive's CD audio, unused here
void spu_cd_audio_reset(void) {}
void spu_set_pcm_overlay(SpuPcmOverlay) {} // plugin sound goes with a mod plan, none here
}
