/* Debug server and diagnostics: the services the core calls.
 *
 * Index
 *   [SECTION] Fatal halt
 *   [SECTION] Traces and rings
 *   [SECTION] Game start
 *   [SECTION] Guest threads
 *   [SECTION] Serial-port recorders
 *   [SECTION] What the host shell starts and reads
 *   [SECTION] Debug server        the loopback server, its status, the quit request, test seams
 *   [SECTION] Pad overrides       what debug requests set for a pad source to apply
 *   [SECTION] Frame recorder      the per-frame rings of the frame-history commands
 *   [SECTION] Start-up arming     recorders of the watch, trace and probe families the start-up arms
 */
#ifndef PSX_DEBUG_H
#define PSX_DEBUG_H

#include "cpu_state.h"
#include "core/switch_rows.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Fatal halt -------------------------------------------------------------------- */
/* Records msg ("(fatal)" for null) as the fatal reason, writes the run report and a freeze dump
 * once, then exits with status 1; with the debug server listening it serves requests instead
 * until a quit or an exit signal ends the process (status 1). */
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void psx_fatal_halt(const char *msg);
void psx_crash_trace_dump(const char *reason, ...); /* then a fault's siginfo_t and ucontext_t, or null */
void psx_crash_trace_set_exit_origin(const char *reason); /* why the process exits; null keeps the last */

/* [SECTION] Traces and rings -------------------------------------------------------------- */
/* Host frames: 0 at the program entry, 1 more at the start of every vblank; the recorders and
 * the per-frame ages read its low 32 bits. */
extern u64 s_frame_count;
extern u32 g_debug_current_func_addr;   /* guest function being executed */
/* g_ram_read_watch_active: a switch (core/switch_rows.h) */
extern CPUState *debug_cpu_ptr;

/* Registers the guest context (debug_cpu_ptr) and installs the guest cycle profiler, whose
 * result it returns. */
int debug_server_set_cpu(CPUState *ctx);
/* The display commands (video settings and pacing, the renderer's options, rings and GL checks,
 * GPU and GTE state) read the renderers and the frame loop; the program's main installs them so
 * that binaries without those pieces do not pull them in. Until then they answer that they
 * are not installed. */
void debug_display_commands_install(void);
/* The emulation thread's safe point: runs the one waiting debug request, if any. Nothing waiting
 * costs one atomic load. A handler that reaches a safe point does not nest. */
void debug_server_poll(void);
void debug_server_trace_mmio_read(u32 addr, u32 value, int width);
void debug_server_trace_mmio_write(u32 addr, u32 value, int width);
void debug_server_trace_ram_read_watch(u32 phys, u32 value);
void device_trace_note(int source, int detail);
void debug_server_trace_dispatch(u32 pc);
void fntrace_record(CPUState *ctx, u32 pc);
void psx_segment_miss_record_kind(u32 pc, u32 canonical_pc, u32 r31, u32 r29, u32 frame, u32 kind);
void psx_unknown_dispatch_record(u32 pc, u32 key, u32 r31, u32 a0, u32 a1);
/* A game-text dispatch that missed the table; is_entry tells function entries apart. */
void psx_segment_miss_note(u32 pc, int (*is_entry)(u32), u32 r31, u32 r29, u32 frame);
u64 psx_segment_miss_total(void);
extern u64 s_unknown_seq;          /* unknown dispatches recorded */
extern int s_unknown_unique_count; /* distinct unknown dispatch targets */
void debug_server_wait_if_paused(void);
/* Instruction-log freeze: at the nth dispatch of this address the log stops recording. */
extern u32 g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_hits;
extern int g_insn_log_frozen;
void event_ring_record(u16 kind, u8 detail);
void event_ring_record_aux(u16 kind, u8 detail, u32 value);
int parity_trace_is_armed(void); /* g_parity_trace_armed, a switch (core/switch_rows.h) */
void parity_trace_note_write(u32 phys, u32 size, u32 pc);
void card_data_writes_check(u32 phys, u32 value, u8 size);
/* Nonzero while either store note above may record (the parity trace or the card-data watch
 * armed). Plain RAM stores skip the notes; while this is set, stores take the bus's full path,
 * which calls them: g_debug_store_notes_armed, a switch (core/switch_rows.h). */
void starvation_ring_pc_sample(void);
void starvation_watchdog_check(void);
int guest_cycle_profile_install(void);
/* Host spans: microseconds on a monotonic clock that starts at its first use; a span of at least
 * 50 us is recorded with its kind (16 "disc_read") and detail. */
u64 host_span_begin(void);
void host_span_end(int kind, u64 start, int detail);
/* One host frame: the frame counter just advanced, the dirty-RAM instructions interpreted so far, 0. */
void host_frame_stamp(u32 frame, u32 value_a, u32 value_b);

/* [SECTION] Game start -------------------------------------------------------------------- */
/* The game proper has started once the guest first dispatches the game's entry (any segment), or
 * game text that may run natively once the reference text image is registered. */
void fntrace_set_game_range(u32 entry, u64 range_end); /* the entry to wait for; not started yet */
int fntrace_is_game_started(void);                     /* 0 or 1 */
int fntrace_restore_game_started(int flag);            /* from a saved state: no one-shot work */
/* Marks the game as started when pc is its start; the first time, clears the image baseline and
 * the low boot scratch, tells the CD-ROM and triggers the armed boot-state capture. */
void fntrace_maybe_mark_game_started(CPUState *ctx, u32 pc);
void fntrace_mark_game_started(CPUState *ctx); /* the marking steps, unless already started */

/* [SECTION] Guest threads ----------------------------------------------------------------- */
/* The thread log: one event of a guest-thread save, restore or switch; a, b, c depend on kind. */
void debug_server_log_thread_event(int kind, CPUState *ctx, u32 a, u32 b, u32 c);
/* The restore log: an exception escape leaving a handler (kind 2, code 1) or a guest longjmp out of
 * one (kind 1, code 2), at the guest PC of the registered context. */
void debug_server_log_restore_event(u32 kind, u32 pc, u32 code);
/* Parity trace: a record of kind at pc with the value, reading guest words through rd. */
void parity_trace_record(int kind, u32 pc, u32 r31, u32 r29, u32 value, u32 (*rd)(CPUState *ctx, u32 addr),
                         CPUState *ctx);

/* [SECTION] Serial-port recorders -------------------------------------------------------- */
/* A completed memory-card read: kept while fewer than 32 are recorded. */
void card_read_summary_record(int slot, u8 command, u16 frame, u8 checksum, i32 data_index, const u8 data[128]);
/* Arms the watch of guest stores into the buffer that receives memory-card data. */
void card_data_writes_arm(u8 answer, i32 card_state, i32 data_index, i32 slot);
void debug_server_log_sio_write(u32 addr);
void starvation_ring_record(u8 tag, u8 a, u8 b, u16 control);

/* [SECTION] What the host shell starts and reads ------------------------------------------ */
/* The function trace the exit trace reads: debug_recorders.h. */
void psx_crash_trace_install_handlers(void);
void starvation_ring_reset(void);
void starvation_watchdog_heartbeat(void);
void freeze_heartbeat_start(const char *name);
void freeze_heartbeat_set_paused(int paused); /* a host pause is not a freeze */
/* The watched TCB (0: every thread), the trigger (0: none), the offsets of the saved-PC and state
 * words in a TCB and up to 6 watched words (null clears them); the read ring's count goes to 0. */
void parity_trace_config(u32 tcb, u32 trigger, u32 epc_off, u32 state_off, const u32 *watch, unsigned count);
void parity_trace_arm(int on);
void device_trace_arm(int on);

/* [SECTION] Debug server ------------------------------------------------------------------ */
/* Starts the server on 127.0.0.1 (port 4370 unless port is above 0) and arms the diagnostics of
 * the environment; a failed step is printed and leaves the server off, the game running on. */
void debug_server_init(u16 port);
void debug_server_shutdown(void); /* the I/O thread joined, the listener closed; buffers stay */
void debug_server_get_status(int *listening, int *port, int *last_error); /* any may be null */
int debug_server_is_connected(void);     /* 0: no connection outlives its request */
u64 debug_server_get_tcp_stall_ms(void); /* milliseconds spent sending replies */
u64 debug_server_get_tcp_drops(void);    /* 0 */
u32 debug_guest_ra(void);                /* register 31 of the registered context, 0 without one */
u32 debug_guest_sp(void);                /* register 29 */
/* 1 once a debug client asked the run to end (quit): the scheduler has returned and the host
 * ends the run in order with status 0. */
int debug_server_exit_requested(void);
/* Test seams: give up a request after give_up_waits time-outs of wait_ms each (31 x 1,000), close
 * a connection whose line has not arrived read_deadline_ms after accept (5,000), and hold the
 * next request handler_delay_ms before it runs (0); 0 restores a default. */
void debug_server_timing_for_test(u32 give_up_waits, u32 wait_ms, u32 read_deadline_ms, u32 handler_delay_ms);
void debug_server_clear_exit_for_test(void);

/* [SECTION] Pad overrides ----------------------------------------------------------------- */
/* Set by debug requests and the cold-boot pad; a pad source applies them. Button words are in
 * the serial port's form (a bit is 0 while held). Emulation thread only. */
i32 debug_server_get_input_override(void);       /* port 1's word (the input route first), or -1 */
i32 debug_server_get_input_override_port2(void); /* or -1 */
int debug_server_get_axis_override(u32 *sticks); /* 1 and LX LY RX RY from the low byte up, else 0 */
int debug_server_get_host_pad(u16 *buttons, u32 *sticks, u8 *lt, u8 *rt); /* 1 while the host layer is on */
int debug_server_get_pad_type_override(void);    /* -1, 0, 1 or 2 */
int debug_server_get_pad_connected_override(unsigned port); /* port 0 or 1: -1, 0 or 1; else -1 */
int debug_server_get_trigger_override(int *lt, int *rt);    /* 1 while on */
int debug_server_turbo_enabled(void);

/* [SECTION] Frame recorder ---------------------------------------------------------------- */
/* Records the frame the counter names into the frame history, the fingerprints and the display
 * ring; the host frame loop calls it once per vblank, just before it advances the counter.
 * Emulation thread. */
void debug_server_record_frame(void);
void debug_server_note_savestate_loaded(void); /* the armed fingerprint reset, once */

/* [SECTION] Start-up arming --------------------------------------------------------------- */
/* What the server's start-up hands the recorders of the later command families. Address ranges
 * are physical and [lo, hi). */
typedef struct DebugAddrRange {
    u32 lo, hi;
} DebugAddrRange;
void fntrace_arm_from_env(const char *name);          /* arms function-trace targets from a variable */
void fn_trace_filter_set(u32 lo, u32 hi, int active); /* the function-trace address filter */
void phase_sampler_main(void);                        /* the 1 ms phase sampler's thread body */
void debug_read_watch_arm(u32 lo, u32 hi);            /* the guest RAM read watch's range */
void pc_probe_reset(u32 sample_max);                  /* no PCs, disarmed */
void pc_probe_parse_list(const char *list);
void pc_probe_arm_qv_intro_defaults(void);
void pc_probe_arm_qv_intro_ot_defaults(void);
void pc_probe_arm_qv_intro_wood_defaults(void);
void pc_probe_arm_qv_intro_depth_defaults(void);
void pc_probe_arm_qv_intro_wood_dl_defaults(void);
int pc_probe_count(void);
void pc_probe_set_armed(int on);
void cyc_watch_arm(u32 pc, u32 end, u32 max_hits);    /* as given; the recorder masks them */
void wtrace_ranges_set(const DebugAddrRange *ranges, int count);
void rtrace_ranges_set(const DebugAddrRange *ranges, int count);
/* The boot write rings' extra ranges: count accepted ranges, or 0 and the refusal's reason. */
void wtrace_boot_ranges_set(const DebugAddrRange *ranges, int count, const char *error);
void debug_watchpoints_clear(void);

PSX_EXTERN_C_END

#endif
