/* Host shell and frame loop: the services the core and the machine state call.
 *
 * Index
 *   [SECTION] Video timing and network play
 *   [SECTION] Save-state notices and mod frame hooks
 *   [SECTION] Persistent game options and the atomic file writer
 *   [SECTION] Frame-loop services the machine state calls
 */
#ifndef PSX_HOST_H
#define PSX_HOST_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Video timing and network play ------------------------------------------------- */

extern u32 g_psx_vblank_cycles;    /* 677,376 PAL, 564,480 NTSC */
extern u32 g_psx_hblank_cycles;    /* 2,157 PAL, 2,146 NTSC */
extern u32 g_psx_lines_per_frame;  /* 314 PAL, 263 NTSC */

int psx_video_timing_set_pal(int pal);
int psx_netplay_active(void);
/* Records a GPU timeline event (kind, frame, cycle, values) for the frame-loop diagnostics. */
void gpu_timeline_note(u8 kind, u32 a, u32 b);

/* [SECTION] Save-state notices and mod frame hooks ---------------------------------------- */

/* What a restore leaves for the frame loop to pick up before its next present. */
typedef struct PsxHostLoadResync {
    int force_present_after_load;
    int disabled_frame_presented;
    int smoothing_reset;   /* empty the 60 FPS smoothing state, keep its buffer */
    int pacer_reset;       /* zero the pacer deadline and the FPS readout base */
    int d24_cutover_blank;
    int d24_saw_gap;
    int d24_prev_mdec;
    int restage_vram;      /* renderers re-stage VRAM and forget the presented frame */
} PsxHostLoadResync;

extern PsxHostLoadResync g_host_load_resync;
extern int g_audio_cycle_resync; /* the audio pump resynchronises its cycle base */

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok); /* slot is 0-based */
void psx_frontend_on_savestate_refused(int kind, int slot, const char *reason);
void psx_frontend_on_savestate_loaded(void);
void psx_frontend_on_rb_snap_loaded(void);
/* The post-load input guard: the pad reads released before the earliest release, and until the
 * latest while anything is held (the frame loop decides what is held). */
int psx_post_load_guard_active(u64 now_ms, int anything_held);
int psx_post_load_probe_armed(void); /* vblanks the probe still runs; 0 when off */

typedef void (*PsxModFrameHook)(void);
void mod_register_frame_hook(PsxModFrameHook fn); /* null is ignored; nothing removes hooks */
void mod_frame_hooks_run(void);                   /* once per frame, in registration order */

/* [SECTION] Persistent game options and the atomic file writer ---------------------------- */

#define GAME_OPTIONS_MAX 32

int game_options_configure(const char *path, const u32 *addresses, const int *sizes, const char *const *names,
                           const i32 *minimums, const i32 *maximums, int count);
/* The value the game's initial store of an option writes: the saved one while it lasts. */
u32 psx_game_option_store(u32 address, u32 value);
void game_options_save_now(void);
int game_options_debug_json(char *buf, size_t size); /* snprintf-like */

/* [SECTION] Frame-loop services the machine state calls ----------------------------------- */

/* A pad as network play and the self-check carry it. */
typedef struct PsxNetPad {
    u16 buttons;  /* active low */
    u8 analog[4];
    u8 type;
    u8 valid;     /* 0: not noted this frame */
} PsxNetPad;

void host_osd_push(const char *text, int ms);                    /* toast; 2,000 ms for ms <= 0 */
const char *host_keymap_label(int action, char *buf, size_t size); /* null or "" when unbound */
void psx_pad_apply_to_sio(int player, const PsxNetPad *pad);     /* player 0 only */
void psx_local_mouse_reset(void);
void psx_dynres_post_hold(double seconds);
int psx_runtime_perf_enabled(void);
void psx_runtime_perf_note_frame_end(u64 counter);

PSX_EXTERN_C_END

#ifdef __cplusplus
#include <filesystem>
#include <string>
#include <string_view>

namespace psx {
// Writes bytes to a temporary file beside target (its name, "." and the process id, ".tmp"), syncs
// it and renames it over target, so a crash leaves the old file or the new one.
bool atomic_write_file(const std::filesystem::path &target, std::string_view bytes, std::string *error);
} // namespace psx

// Stamps the end of a host frame for the runtime performance diagnostics.
struct RuntimePerfFrameScope {
    RuntimePerfFrameScope() = default;
    RuntimePerfFrameScope(const RuntimePerfFrameScope &) = delete;
    RuntimePerfFrameScope &operator=(const RuntimePerfFrameScope &) = delete;
    ~RuntimePerfFrameScope();
};
#endif

#endif
