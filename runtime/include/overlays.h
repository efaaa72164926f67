/* Native overlays: the services the core calls. */
#ifndef PSX_OVERLAYS_H
#define PSX_OVERLAYS_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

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
void overlay_loader_active_write_check(u32 addr, u32 width);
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

/* Before CD-ROM data overwrites RAM: keep executed pages for the overlay store. */
void overlay_capture_before_dma(u32 addr, u32 len);
/* After CD-ROM data reached RAM: record the region once the game has started. */
void overlay_capture_on_dma(u32 addr, u32 len, const u8 *bytes);
/* The host frame's overlay work: the capture's per-frame step, then the code provider's. */
void overlay_autocapture_tick(void);
typedef struct CodeProviderOps {
    const char *name;
    int (*configured)(void);
    int (*request)(void); /* 1 when a compile run started */
    int (*busy)(void);
    void (*poll_main)(void); /* per frame, on the emulation thread */
} CodeProviderOps;           /* a null slot is absent */
const CodeProviderOps *code_provider_active(void);

/* 1 while a native-overlay compile run is in progress. */
int autocompile_busy(void);

/* The loader's controls the determinism self-check uses. */
void overlay_loader_set_load_freeze(int frozen);
int overlay_loader_load_frozen(void);
void overlay_loader_clear_lazy_miss(void);
int overlay_loader_registered_count(void);

PSX_EXTERN_C_END

#ifdef __cplusplus
#include <filesystem>
#include <string>
#include <vector>

/* The overlay compile worker: start-up runs it on a thread of its own while the rest of start-up
 * goes on and joins it before the disc is resolved. An exception it throws is start-up's to report. */
struct OverlayWorkerInputs {
    int argc = 0;
    char **argv = nullptr;
    std::filesystem::path game_dir, game_config;
    std::string game_id;
    u32 config_hash = 0;
    bool capture_history = false;
    std::string capture_persist_dir;
    std::string autocompile_cmd, autocompile_cmd_tcc; /* empty when not given */
    bool has_autocompile_cmd = false, has_autocompile_cmd_tcc = false;
    std::string backend;
    std::vector<u32> native_block;
};
void overlay_worker_main(const OverlayWorkerInputs &in);
#endif

#endif
