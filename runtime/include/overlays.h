/* Native overlays: the shard loader as the core, the host shell and the debug server call it.
 *
 * Index
 *   [SECTION] Core services        dispatch, code-change notes, escapes, fingerprints
 *   [SECTION] Loader               start-up, the gate, cache names, publication, switches
 *   [SECTION] Capture and compile  (built with the capture side)
 *   [SECTION] Debug reports and controls
 */
#ifndef PSX_OVERLAYS_H
#define PSX_OVERLAYS_H

#include "cpu_state.h"
#include "overlay_host.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Core services ----------------------------------------------------------------- */

/* Set while native overlay code with uncharged cycles runs; stores call it first. */
extern void (*g_overlay_flush_pending_cycles)(void);
extern int g_call_unit_depth; /* nesting depth of native-overlay calls */

/* After a scheduler escape: runs the loader's pending escape callback, drops abandoned frames. */
void overlay_loader_shadow_scheduler_escape_fixup(void);
/* Before an exception escape longjmps: drops shadow frames armed after that escape point. */
void overlay_loader_shadow_escape_fixup(u64 setjmp_epoch);
/* 1 (with the call-bail flag set) when a shadowed native frame forbids a guest thread switch now. */
int overlay_loader_shadow_native_thread_switch_bail(void);
int psx_overlay_shadow_diff_active(void); /* a shadow comparison pass (side effects discarded) runs */

/* The fingerprint of native overlay execution; the debug server's frame recorder copies it and a
 * save-state load may put it back to its start: wr, pc, mmio and sp at the FNV-1a 64 offset basis
 * 0x14650fb0739d0383, the others 0. */
typedef struct PsxOverlayFingerprint {
    u64 wr, pc, wc, ws, mmio, mc, sp, sc, qc;
} PsxOverlayFingerprint;
extern PsxOverlayFingerprint s_fp;

/* Code-change notes: a store hit a watched code page (then the loader checks that store), and
 * guest RAM was replaced by a restore. */
void overlay_loader_note_code_write(void);
int overlay_loader_active_write_check(u32 addr, u32 width); /* the active native-call depth */
void overlay_loader_resync_validation_after_restore(void);

/* Shards as the dirty-RAM dispatcher and the interpreter ask for them: 1 when a shard ran. */
int overlay_loader_is_candidate(u32 phys);
int overlay_loader_dispatch(CPUState *ctx, u32 pc);
int overlay_loader_call_native(CPUState *ctx, u32 target);
/* CRC of the resident overlay bytes at phys; *flag 1 when one is resident there. */
u32 psx_overlay_resident_crc_at(u32 phys, u8 *flag);
/* The shard false-positive log: the registers before a dispatch, and whether a shard ran. */
typedef struct PsxOverlayRegsSnap {
    u32 gpr[32];
    u32 hi, lo;
} PsxOverlayRegsSnap;
int overlay_fp_enabled(void);
void overlay_regs_snap(const CPUState *ctx, PsxOverlayRegsSnap *out);
void overlay_fp_log(u32 pc, const PsxOverlayRegsSnap *before, const CPUState *ctx, int ran);

/* [SECTION] Loader ------------------------------------------------------------------------ */

/* Start-up: scans root/game for shards, preloads BIOS-resident ones, reads the switches. Once. */
void overlay_loader_init(const char *cache_root, const char *game_id, u32 config_hash);
/* The callback table, filled; handed to every shard and native BIOS module. */
const OverlayHostCallbacks *overlay_loader_callbacks(void);
const char *overlay_loader_arch_abi(void);           /* "linux-x64" */
u32 overlay_loader_codegen_hash(void);
const char *overlay_runtime_interface_digest(void); /* SHA-256 of the headers shards compile against */
/* The one gate of every shared library this program loads: the file must be a regular file inside
 * canonical_root, private to the user from the root down, with a "<base>.sha256" naming its digest
 * and this runtime's interface digest. Loads it from the checked descriptor; null with why on
 * refusal, nothing run. image, when given, receives the hashed bytes (free() them). */
void *overlay_library_open(const char *path, const char *canonical_root, u8 **image, u64 *image_size, char *why,
                           int why_size);
void overlay_library_close(void *handle); /* the one close of what overlay_library_open loaded */
int overlay_path_canonicalize(const char *path, char *out, int size); /* 0 when it does not resolve */
int overlay_path_canonicalize_handle(int fd, char *out, int size);
/* A shard name: 8 hex, "_", 8 hex (, "_", 8 hex) and ".so"; the first two groups. */
int psx_overlay_cache_name_parse(const char *name, u32 *first, u32 *second);
int overlay_unit_defer_enabled(void); /* PSX_OVERLAY_UNIT_DEFER, read once */

/* Publication of a freshly built shard: prepared (gate and load) on any thread, committed on the
 * emulation thread; a record is consumed by commit or discard. */
typedef struct OverlayPrepared OverlayPrepared;
OverlayPrepared *overlay_loader_prepare_published(const char *path);
int overlay_loader_commit_published(OverlayPrepared *prepared); /* candidates, 0 or -1 (a known pair) */
void overlay_loader_discard_prepared(OverlayPrepared *prepared);
void overlay_loader_check_cache(u32 addr, u32 len, const u8 *bytes); /* a region came by DMA: nothing to do */

/* The four services of the callback table's first slots. */
int overlay_dispatch_call_probed(CPUState *ctx, u32 target, u32 return_pc);
void overlay_ci_wrapper(CPUState *ctx);
void overlay_ci_at_wrapper(CPUState *ctx, u32 resume_pc);
void overlay_cpu_charge(u32 cycles);
/* Slot 16: a shard entered where it cannot resume. */
void psx_native_bad_entry(CPUState *ctx, u32 owner, u32 addr);

/* Native calls in progress, kept around render-pass checkpoints. */
void overlay_loader_native_nesting(int *depth, u32 *inprogress);
void overlay_loader_set_native_nesting(int depth, u32 inprogress); /* a depth above 64 is ignored */
u32 overlay_loader_native_inprogress(void); /* the native unit executing, 0 when none */
u32 overlay_loader_get_inprogress(void);
int overlay_loader_get_native_exec(void);
void overlay_image_warm_delay_ms_for_test(u64 ms);
void overlay_loader_reset_for_test(void); /* every table and counter back to its start */

/* [SECTION] Capture and compile ----------------------------------------------------------- */

/* The capture store: its path (null or empty: "overlay_captures.json"; 768 characters or more
 * refused, 0), capture on or off, and the history of every distinct store (persist_folder may be
 * empty; game names the numbered copies). Start-up's overlay worker sets them. */
int overlay_capture_set_path(const char *path);
void overlay_capture_set_enabled(int on);
void overlay_capture_configure_history(int enabled, const char *persist_folder, const char *game);
/* Before CD-ROM data overwrites RAM: keep executed pages for the overlay store. */
void overlay_capture_before_dma(u32 addr, u32 len);
/* After CD-ROM data reached RAM: record the region once the game has started. */
void overlay_capture_on_dma(u32 addr, u32 len, const u8 *bytes);
/* The host frame's overlay work: the capture's per-frame step, then the code provider's. */
void overlay_autocapture_tick(void);
void overlay_autocapture_set_enabled(int on);
/* Shutdown, in this order: the compile run, the periodic writer, the preserve writer (a periodic
 * job still unwritten handed to it), then the final store. */
void autocompile_shutdown(void);
void overlay_autocapture_shutdown(void);
void overlay_capture_wait_pending(void);
/* Tests: every table, thread and counter back to its start; clock null for the steady clock. */
void overlay_capture_reset_for_test(void);
void overlay_autocapture_reset_for_test(u64 (*clock)(void));
/* Tests: the next n snapshots cannot be made (as when memory runs out); the preserve writer's pause
 * between attempts in ms, 0 for its own. */
void overlay_capture_fail_snapshots_for_test(int n);
void overlay_capture_set_retry_pause_for_test(u32 ms);
typedef struct CodeProviderOps {
    const char *name;
    int (*configured)(void);
    int (*request)(void); /* 1 when a compile run started */
    int (*busy)(void);
    void (*poll_main)(void); /* per frame, on the emulation thread */
} CodeProviderOps;           /* a null slot is absent */
const CodeProviderOps *code_provider_active(void);

/* The automatic compiler: the command a run starts (a user's own, run by /bin/sh -c; 8,192
 * characters or more refused) or the built argument vector, its working folder, the cache and the
 * store the child is told of. configured: a command is set. request: 1 when a run started.
 * poll_main: per frame on the emulation thread, one published shard committed. */
void autocompile_configure(const char *command, const char *working_folder);
void autocompile_set_cache_paths(const char *cache_folder, const char *captures_path);
int autocompile_configured(void);
int autocompile_request(void);
void autocompile_poll_main(void);
/* 1 while a native-overlay compile run is in progress. */
int autocompile_busy(void);
/* Backends: 1 gcc, 3 tcc; resolution with PSX_OVERLAY_BACKEND over the configured value. */
int overlay_backend_resolve(const char *config_value, int gcc_available);
const char *overlay_backend_name(int id);
int code_provider_init(const char *config_value, int gcc_available);

/* Why every compile run will fail, when a check found out (599 characters at most): the first
 * reason set stays for the run. Empty while nothing is known. The crash report reads it from a
 * signal handler: it is a plain buffer that is written once. */
void autocompile_set_degraded(const char *reason);
/* The same for a reason failed runs gave, which the next clean run clears again. */
void autocompile_set_failure_reason(const char *reason);
void autocompile_clear_failure_reason(void);
const char *autocompile_degraded_reason(void);
/* 1 when the toolchain whose headers lie in include_folder may be used: its
 * overlay_codegen_hash.h names expected_hash, or cannot tell. 0 (degraded) when it names another. */
int autocompile_check_toolchain_hash(const char *include_folder, u32 expected_hash);
/* 1 when a C++ compiler (g++, c++ or clang++) lies in a folder of PATH; found once per run. */
int autocompile_toolchain_available(void);
/* The checks of a configured compile command, a line the user wrote: its first word (the
 * interpreter) must resolve, and the paths given to --recompiler and --runtime-include (relative
 * ones against working_folder) must exist. Each problem found degrades with its reason and a
 * warning on standard output; nothing is refused. */
void autocompile_check_command(const char *command, const char *working_folder);

/* The loader's controls the determinism self-check uses. */
void overlay_loader_set_load_freeze(int frozen);
int overlay_loader_load_frozen(void);
void overlay_loader_clear_lazy_miss(void);
int overlay_loader_registered_count(void);

/* [SECTION] Debug reports and controls --------------------------------------------------- */
/* The loader's state: each pointer may be null; texts cut to their size - 1. */
void overlay_loader_get_status(i32 *active, i32 *registered, u32 *regions_checked, char *cache_root,
                               int cache_root_size, char *game, int game_size, u32 *checked, int checked_max,
                               i32 *checked_count, u32 *last_crc, i32 *file_found);
/* Loads, invalidations, unregistered candidates, native, interpreter and stale-blocked
 * dispatches, the last write's pc, address and size, loads again, revalidations. */
void overlay_loader_get_counters(u32 *loads, u32 *invalidations, u32 *unregistered, u64 *native, u64 *interp,
                                 u64 *stale_blocked, u32 *last_write_pc, u32 *last_write_addr,
                                 u32 *last_write_size, u32 *regions, u32 *revalidations);
const char *overlay_loader_last_msg(void); /* never null */
void overlay_loader_get_reload_debug(u32 *r0_valid, u32 *r0_writes_since_invalid, u32 *r0_fn_lo, u32 *r0_fn_hi,
                                     u32 *r0_crc_live, u32 *reval_attempts, u32 *reval_crc_miss,
                                     u32 *last_reval_crc);
u64 overlay_loader_gen_fastpath(void);
u64 overlay_loader_candidate_overflow(void);
u64 overlay_loader_pair_aliases(void);
u64 overlay_loader_segment_alias_interp(void);
u64 overlay_loader_segment_native(void);
int overlay_loader_range_link_count(void);
int overlay_loader_range_index_overflow(void);
int overlay_loader_lazy_manifest_count(void);
int overlay_loader_lazy_manifest_overflow(void);
void overlay_loader_get_ci_skip_diag(u64 *unit, u64 *suppressed, u64 *none, u64 *sr, u64 *delivery, u64 *entered);
int overlay_loader_call_unit_depth(void);
extern u32 g_overlay_image_warm_loaded, g_overlay_image_warm_pending; /* the pre-warm thread's */
/* One JSON value each, NUL-terminated inside the buffer; the length written. */
int overlay_loader_dump_candidates(char *buf, int size);
int overlay_loader_dump_candidates_at(u32 pc, char *buf, int size);
int overlay_loader_dump_lazy_at(u32 pc, char *buf, int size);
int overlay_loader_dump_native_ring(char *buf, int size);
int overlay_loader_dump_shadow(char *buf, int size);
int overlay_loader_dump_shadow_detail(char *buf, int size);
void overlay_loader_get_load_timing(u64 *total_us, u64 *max_us, u64 *last_us);
u32 overlay_loader_take_hot_native(u64 *count); /* the hottest entry; every count zeroed */
void overlay_loader_get_shadow_summary(u64 *calls, u64 *divergences, u32 *captured_addr);
void overlay_loader_bad_entry_stats(u32 *owner, u32 *addr, u64 *count);
int overlay_loader_write_fp_file(const char *path); /* entries written, -1 when it cannot be written */
void overlay_loader_set_irq_suppress(int mode, int ratelimit); /* its counters reset */
void overlay_loader_get_irq_suppress(i32 *mode, i32 *ratelimit, u64 *suppressed);
int overlay_loader_set_diff_mode(int on); /* the new state */
int overlay_loader_set_native_exec(int on); /* the new state */
int overlay_loader_native_block_add(u32 addr); /* the count, -1 when the 64 entries are full */
void overlay_loader_native_block_clear(void);
int overlay_loader_native_block_list(u32 *dst, int max); /* the count; min(count, max) copied */
u64 overlay_loader_native_block_hits(void);
void overlay_loader_cps_probe_set(u32 addr);
void overlay_loader_cps_probe_get(u32 *probe_pc, u64 *count, u32 *chosen_addr, i32 *ci, i32 *chosen_nranges,
                                  i32 *crc_matched, i32 *outcome, u32 *cands_in_range);
void overlay_loader_rescan(void);
u64 overlay_capture_write_json(void); /* the whole RAM now: the store's signature, 0 when none written */
u32 overlay_capture_count(void);      /* regions recorded from CD DMA */
void overlay_autocapture_get_status(i32 *enabled, u32 *requests, u64 *last_dispatch_delta);
void overlay_autocapture_get_futility(u32 *backoff_mult, u32 *futile_skips);
void overlay_autocapture_get_gates(i32 *capture_active, i32 *write_state, i32 *write_job_pending,
                                   u32 *write_job_attempts, i32 *provider_pending, u32 *provider_attempts);
u64 overlay_autocapture_last_insns_delta(void);
const char *overlay_autocapture_gate_name(void); /* "none" when nothing held it back */
u64 overlay_autocapture_ms_since_sample(void);   /* 0 before the first sample */
/* The compile loop's state as one JSON object: the length the whole text needs (cut when >= size). */
int autocompile_status_json(char *buf, int size);

PSX_EXTERN_C_END

#endif
