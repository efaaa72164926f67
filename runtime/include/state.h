/* Machine state: the whole-machine state file, save-state slots and their requests, the save-state
 * menu image, rewind over the snapshot ring, the state digests and the determinism self-check.
 * Everything here runs on the emulation thread; snapshots are taken and loaded only at guest safe
 * points, where the core's interrupt check calls the three polls.
 *
 * Index
 *   [SECTION] State file           the sectioned blob, its header check, load and save
 *   [SECTION] Save-state slots     twelve slots per game, BIOS, disc and mod set; requests; the poll
 *   [SECTION] Save-state menu      the 640 x 480 menu image and the 8x8 font
 *   [SECTION] Snapshot ring        blobs keyed by frame number
 *   [SECTION] Rewind               captures every few frames, the slide-in view, load with drop-after
 *   [SECTION] State digests        CRC-32 fingerprints of parts of the machine
 *   [SECTION] Determinism self-check
 *   [SECTION] Test support and diagnostics
 */
#ifndef PSX_STATE_H
#define PSX_STATE_H

#include "cpu_state.h"
#include "core/switch_rows.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] State file -------------------------------------------------------------------- */

#define BOOT_STATE_MAGIC 0x50535842u       /* "BXSP" */
#define BOOT_STATE_VERSION 9u              /* written; 7..9 are read */
/* The code-generation hash the header carries is the linked game's, psx_game_codegen_hash()
 * (core/dispatch.h), derived by the generator from the generated code itself. */
#define BOOT_STATE_ABI_TAG 34u
#define BOOT_STATE_CODEGEN_VERSION 18u
#define BOOT_STATE_HEADER_BYTES 36u
#define BOOT_STATE_SECTION_BYTES 16u
#define BOOT_STATE_MAX_BYTES 0x4000000u    /* 64 MiB: whole blobs and single payloads */

/* Section ids, in the order they are written (17 and 19 only when they hold something). */
enum BootStateSectionId {
    BOOT_STATE_CPU = 1,
    BOOT_STATE_RAM = 2,
    BOOT_STATE_SCRATCHPAD = 3,
    BOOT_STATE_IRQ = 4,
    BOOT_STATE_TIMERS = 5,
    BOOT_STATE_CYCLES = 6,
    BOOT_STATE_GPU = 7,
    BOOT_STATE_VRAM = 8,
    BOOT_STATE_SPU = 9,
    BOOT_STATE_SPU_RAM = 10,
    BOOT_STATE_CDROM = 11,
    BOOT_STATE_DMA = 12,
    BOOT_STATE_SIO = 13,
    BOOT_STATE_DIRTY = 14,
    BOOT_STATE_MDEC = 15,
    BOOT_STATE_ICACHE = 16,
    BOOT_STATE_MOD_MEMORY = 17,
    BOOT_STATE_GAME_STARTED = 18,
    BOOT_STATE_GCS = 19,
    BOOT_STATE_SCHED = 20,
    BOOT_STATE_CD_AUDIO = 21,
};

/* g_boot_state_cpu_timing_restored (core/cycles.h) is set when a section 20 was applied. */

/* All return 1 on success, 0 on failure. Heap buffers are malloc'd: the caller frees them. */
int boot_state_save(CPUState *cpu, u32 bios_checksum, u32 entry_pc, const char *path); /* durable */
int boot_state_save_buffer(CPUState *cpu, u32 bios_checksum, u32 entry_pc, u8 **out_data, size_t *out_len);
/* Uncompressed, VRAM from the incremental mirror: rewind, the self-check and load rollbacks. */
int boot_state_save_buffer_raw(CPUState *cpu, u32 bios_checksum, u32 entry_pc, u8 **out_data, size_t *out_len);
/* Length and header against the running build; reason (may be null) gets the comma-separated reasons. */
int boot_state_check_buffer(const u8 *data, size_t len, u32 bios_checksum, u32 entry_pc, char *reason,
                            size_t reason_size);
/* Check, parse and validate the whole blob, then apply it; all or nothing: a device that refuses its
 * section puts the machine back as it was before the call. Does not resume the guest. */
int boot_state_load_buffer(const u8 *data, size_t len, u32 bios_checksum, u32 entry_pc, CPUState *cpu);
int boot_state_load(const char *path, u32 bios_checksum, u32 entry_pc, CPUState *cpu);
/* One-shot capture file written when the game proper starts (path up to 511 characters). */
int boot_state_set_capture(const char *path, u32 bios_checksum, u32 entry_pc);
void boot_state_trigger_capture(CPUState *ctx); /* writes the armed capture, then disarms */
double boot_state_mono_ms(void);                /* monotonic milliseconds */
u32 boot_state_last_vram_dirty_rows(void);      /* rows copied into the mirror last time; 512 = all */
int boot_state_last_vram_incremental(void);
void boot_state_vram_mirror_reset(void);

/* [SECTION] Save-state slots -------------------------------------------------------------- */

#define SAVESTATE_SLOTS 12
#define SAVESTATE_THUMB_W 128
#define SAVESTATE_THUMB_H 96
#define SAVESTATE_THUMB_MAGIC 0x48545350u /* "PSTH" */

typedef struct PsxSavestateStatus {
    u32 generation; /* bumped when a request is served, fails or is cancelled */
    int pending;
    int last_ok;
    int last_op;    /* 1 load, 0 save */
    int last_slot;
} PsxSavestateStatus;

/* g_psx_savestate_pending: a switch (core/switch_rows.h); read by the interrupt check */

void savestate_configure(const char *root, u32 bios_checksum, u32 entry_pc, const char *bios_token,
                         u32 openbios_wordsum);
void savestate_set_disc_scope(int disc);           /* "_disc<n>" for n >= 1, none for 0 or less */
const char *savestate_disc_scope(void);            /* "" when there is none */
int savestate_set_content_scope(const char *digest); /* 1: empty or 64 lower-case hex digits */
void savestate_set_title_blocked(int blocked);
int savestate_title_blocked(void);
const char *savestate_dir(void);
const char *savestate_root_dir(void);
const char *savestate_bios_token(void);
u32 savestate_openbios_wordsum(void);
void savestate_get_integrity(u32 *out_checksum, u32 *out_entry);

/* Slot files; each 0 for a slot outside 0..11, before configuration or with an invalid scope. */
int savestate_slot_path(int slot, char *buf, size_t size);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, i64 *out_time);
int savestate_capture_thumb(int slot);
int savestate_read_thumb(int slot, u32 *pixels, int width, int height); /* 128 x 96 only */
int savestate_read_slot(int slot, u8 **out_data, size_t *out_len);     /* caller frees */
int savestate_write_slot(int slot, const u8 *data, size_t len);
int savestate_slot_compatible(int slot, char *reason, size_t size);
int savestate_read_hd_residency(int slot);

/* Requests: 1 when queued; served by savestate_poll at the next safe point. */
int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const u8 *data, size_t len); /* copied */
int savestate_pending(void);
void savestate_get_status(PsxSavestateStatus *status);
int savestate_status_json(char *buf, size_t size); /* snprintf-like */
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
u32 savestate_last_save_pc(void);
/* A served load does not return: the scheduler resumes the guest at the restored pc. */
void savestate_poll(CPUState *cpu, u32 resume_pc);

/* [SECTION] Save-state menu --------------------------------------------------------------- */

#define SAVESTATE_MENU_W 640
#define SAVESTATE_MENU_H 480

extern const u8 FONT8X8[95][8]; /* codes 32..126; bit 0 of a row is the leftmost pixel */

void psx_savestate_menu_set_state(int open, int slot);
void psx_savestate_menu_note_slots_changed(void);
int psx_savestate_menu_needs_present(void);
/* While open: 1 with the image (redrawn when out of date), valid until the next call. */
int psx_savestate_menu_overlay_image(const u32 **out_pixels, int *out_width, int *out_height);
/* Any thread: copies the image (640 x 480 pixels, redrawn first while open and out of date) under its
   lock; 0 for a short buffer. */
int psx_savestate_menu_copy_image(u32 *dst, size_t capacity_pixels);

/* [SECTION] Snapshot ring ----------------------------------------------------------------- */

typedef struct RbeSnapSlot {
    u32 used;
    u32 tick;
    u8 *data; /* owned by the ring */
    u64 size;
} RbeSnapSlot;

typedef struct RbeSnapRing {
    RbeSnapSlot *slots;
    u32 capacity;
    u32 used;
    u32 cursor; /* next slot to try for a free one */
} RbeSnapRing;

typedef struct RbeSnapOps {
    void *user;
    int (*save)(void *user, u32 tick, u8 **out_data, size_t *out_size); /* hands over a heap blob */
    int (*load)(void *user, u32 tick, const u8 *data, size_t size);
} RbeSnapOps;

RbeSnapRing *rbe_snap_ring_create(u32 depth); /* 0 means 40, at most 512 */
void rbe_snap_ring_destroy(RbeSnapRing *ring);
void rbe_snap_ring_clear(RbeSnapRing *ring);
u32 rbe_snap_ring_depth(const RbeSnapRing *ring);
u32 rbe_snap_ring_count(const RbeSnapRing *ring);
int rbe_snap_ring_has(const RbeSnapRing *ring, u32 tick);
int rbe_snap_ring_store(RbeSnapRing *ring, u32 tick, u8 *data, size_t size); /* takes a malloc'd blob */
const u8 *rbe_snap_ring_peek(const RbeSnapRing *ring, u32 tick, size_t *out_size);
int rbe_snap_ring_save(RbeSnapRing *ring, u32 tick, const RbeSnapOps *ops);
int rbe_snap_ring_load(RbeSnapRing *ring, u32 tick, const RbeSnapOps *ops);
int rbe_snap_ring_drop_tick(RbeSnapRing *ring, u32 tick);
u32 rbe_snap_ring_drop_after(RbeSnapRing *ring, u32 tick); /* how many were dropped */
u32 rbe_snap_ring_oldest_tick(const RbeSnapRing *ring);
u32 rbe_snap_ring_newest_tick(const RbeSnapRing *ring);

/* [SECTION] Rewind ------------------------------------------------------------------------ */

#define REWIND_VIEW_W 640
#define REWIND_VIEW_H 176

void psx_rewind_set_enabled(int on);
void psx_rewind_set_depth(int depth);       /* snapped to 50, 100, 150, 200 */
void psx_rewind_set_interval(int frames);   /* snapped to 1, 4, 8, 12, 15 */
void psx_rewind_configure(u32 bios_checksum, u32 entry_pc);
void psx_rewind_shutdown(void);
int psx_rewind_discard_history(void);       /* thumbnails dropped */
void psx_rewind_set_title_blocked(int blocked);
int psx_rewind_title_blocked(void);
int psx_rewind_enabled(void);
int psx_rewind_is_open(void);
int psx_rewind_snap_count(void);
int psx_rewind_needs_present(void);
float psx_rewind_slide(void);
void psx_rewind_note_frame(void);           /* once per host frame */
void psx_rewind_present_tick(u64 now_ms);
int psx_rewind_overlay_image(const u32 **out_pixels, int *out_width, int *out_height);
/* Any thread: copies the published view (640 x 176 pixels) and the slide under its lock. */
int psx_rewind_copy_image(u32 *dst, size_t capacity_pixels, float *out_slide);
int psx_rewind_toggle(void);
int psx_rewind_cancel(void);
int psx_rewind_accept(void);
int psx_rewind_move(int delta);
int psx_rewind_nav_held(int left, int right, int accept, int cancel, u64 now_ms);
/* Captures when due; serves a pending load (which does not return). */
void psx_rewind_poll(CPUState *cpu, u32 resume_pc);

/* [SECTION] State digests ----------------------------------------------------------------- */

typedef struct NetplayCoreDigest {
    u32 cpu, clk, tim, ram, dirty, mod, core;
} NetplayCoreDigest;

typedef struct NetplaySioDigest {
    u32 part[5]; /* registers, pads, memory cards, transfer state, trailing fields */
} NetplaySioDigest;

void netplay_core_digest_parts(const CPUState *cpu, NetplayCoreDigest *out);
u32 netplay_core_digest(const CPUState *cpu);
u32 netplay_master_digest(const CPUState *cpu);
u32 netplay_av_digest(void);
u32 netplay_cdrom_digest(void);
u32 netplay_spu_regs_digest(void);
u32 netplay_mdec_digest(void);
u32 netplay_dma_digest(void);
u32 netplay_spu_digest(void);
u32 netplay_aux_digest(void);
u32 netplay_spad_digest(void);
u32 netplay_sio_digest(void);
u32 netplay_sio_digest_parts(NetplaySioDigest *out); /* the snapshot length when out is null */
u32 netplay_baseline_ext_digest(void);

/* [SECTION] Determinism self-check -------------------------------------------------------- */

void psx_selfcheck_init(CPUState *cpu, u32 bios_checksum, u32 entry_pc);
int psx_selfcheck_enabled(void);       /* phase not 0: idle skipping stays off */
int psx_selfcheck_defer_present(void);
int psx_selfcheck_resim_active(void);
int psx_selfcheck_replay_input(void);
int psx_selfcheck_input_locked(void);
void psx_selfcheck_note_pad(int port, u16 buttons, u8 a0, u8 a1, u8 a2, u8 a3, u8 type);
int psx_selfcheck_mash_override(u16 *pad);
void psx_selfcheck_finish_frame(int skip);
void psx_selfcheck_poll(CPUState *cpu, u32 resume_pc);
void psx_selfcheck_flush_load(void);

/* [SECTION] Test support and diagnostics ------------------------------------------------- */

void savestate_test_support_set_clock(double (*now_ms)(void)); /* null: the monotonic clock */
void savestate_test_support_reset(void);                      /* unconfigured, nothing pending */
void psx_rewind_test_support_reset(void);                     /* unresolved, no history */
void psx_selfcheck_test_support_reset(void);                  /* off */
u32 psx_rewind_effective_interval(void);
u32 psx_rewind_effective_depth(void);
u32 psx_rewind_frame(void);
int psx_rewind_selected(void);
u32 psx_rewind_thumb_tick(int index); /* oldest first */
u32 psx_selfcheck_windows_passed(void);
u32 psx_selfcheck_windows_failed(void);
u32 psx_selfcheck_cold_mismatches(void);
u32 psx_selfcheck_cold_first(void);
u32 psx_selfcheck_warm_mismatches(void);
u32 psx_selfcheck_restore_drifts(void);

PSX_EXTERN_C_END

#endif
