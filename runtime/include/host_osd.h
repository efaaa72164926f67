/* The on-screen display and host volume, the disc tray every disc change goes through, and the
 * fallback Game menu drawn in software for multi-disc rosters.
 *
 * Index
 *   [SECTION] On-screen display and volume
 *   [SECTION] Disc tray
 *   [SECTION] Fallback Game menu and the menu overlay
 *
 * The setters run on the emulation thread. The pointer getters are for the emulation thread; a
 * presenter on another thread takes the copy-out forms, which hand over whole images only. */
#ifndef PSX_HOST_OSD_H
#define PSX_HOST_OSD_H

#include <stddef.h>

#include "psx_types.h"
#include "runtime_ui.h"

PSX_EXTERN_C_BEGIN

typedef struct SDL_Renderer SDL_Renderer;
typedef struct SDL_Texture SDL_Texture;

/* [SECTION] On-screen display and volume ------------------------------------------------------ */

#define HOST_OSD_TEXT_MAX_W 1032
#define HOST_OSD_TEXT_MAX_H 56
#define HOST_OSD_VOLUME_W 32
#define HOST_OSD_VOLUME_H 240

void host_osd_push(const char *text, int ms); /* toast; 2,000 ms for ms <= 0; 63 characters */
void host_osd_set_status(const char *text);   /* null or "" clears it */
/* 0 without a change when both lines equal the stored ones; else 1 while either is non-empty. */
int host_osd_set_diagnostics_for_test(const char *line1, const char *line2);
void host_osd_show_volume(int percent, int ms);
int host_volume_get(void); /* 0..100 */
void host_volume_set(int volume);
int host_volume_adjust(int delta); /* shows the bar for 2,000 ms; the new volume */
int host_osd_needs_present(void);
/* 0 with null and zeros when nothing of the kind is visible; valid until the next OSD call. */
int host_osd_image(const u32 **pixels, int *width, int *height);
int host_osd_volume_image(const u32 **pixels, int *width, int *height);
void host_osd_present_done(void);
/* Any thread: the whole image, or 0 without writing (nothing visible, null or short buffer). */
int host_osd_copy_image(u32 *dst, size_t capacity_pixels, int *out_width, int *out_height);
int host_osd_copy_volume_image(u32 *dst, size_t capacity_pixels);

/* The software path: text, volume bar, rewind view and menu overlay over the renderer's output. */
void host_osd_draw_sdl(SDL_Renderer *renderer);
/* Drops the cached textures; call before the renderer they belong to is destroyed. */
void host_osd_sdl_release(void);
/* Uploads an ARGB8888 image into a cached streaming texture (recreated when the size changes)
 * and draws it at (x, y); a draw size of 0 or less is the image's own. 0 when nothing was drawn. */
int sdl_blit_argb(SDL_Renderer *renderer, SDL_Texture **texture, int *texture_w, int *texture_h,
                  const u32 *pixels, int width, int height, int x, int y, int draw_w, int draw_h);
/* Millisecond ticks of the OSD's expiries; null restores SDL's. */
void host_osd_set_clock_for_test(u64 (*ticks_ms)(void));

/* [SECTION] Disc tray -------------------------------------------------------------------------- */

enum {
    PSX_DISC_TRAY_OK = 0,
    PSX_DISC_TRAY_NO_ROSTER = 1,
    PSX_DISC_TRAY_OUT_OF_RANGE = 2,
    PSX_DISC_TRAY_NETPLAY = 3,
    PSX_DISC_TRAY_OPEN_FAILED = 4,
};
enum {
    PSX_DISC_ORIGIN_MENU = 1,
    PSX_DISC_ORIGIN_HOTKEY_REINSERT = 2,
    PSX_DISC_ORIGIN_DEBUG_SELECT = 3,
    PSX_DISC_ORIGIN_DEBUG_REINSERT = 4,
    PSX_DISC_ORIGIN_DEBUG_MENU = 5,
    PSX_DISC_ORIGIN_AUTO = 6,
};

typedef void (*PsxDiscTrayHook)(void *context, int disc, const char *path);

typedef struct PsxDiscTrayRecord PsxDiscTrayRecord; /* host.h */

int psx_disc_tray_cycle(int target, int origin);          /* the result code */
int psx_disc_tray_auto_poll(int target, int enabled);     /* -1 nothing tried, else the change's result */
int psx_disc_tray_mounted_disc(void);                     /* 1-based in a multi-disc set, else 0 */
u64 psx_disc_tray_log(const PsxDiscTrayRecord **records); /* changes so far; the 32-record ring */
int psx_disc_tray_disc_count(void);                       /* the roster size when 2 or more, else 0 */
const char *psx_disc_tray_disc_path(int n);               /* 1-based; null out of range or under 2 discs */
void psx_disc_tray_reset_session(void);
void psx_disc_tray_set_host_hook(PsxDiscTrayHook hook, void *context);
/* Start-up's hook: a change to another disc is stored as the last used disc in settings_path
 * (a file that does not parse is left alone) and shown as "Disc %d inserted" for 2,500 ms. */
void psx_disc_tray_install_settings_hook(const char *settings_path);
const char *psx_disc_tray_result_name(int result); /* "unknown" for other values */
const char *psx_disc_tray_origin_name(int origin);

/* [SECTION] Fallback Game menu and the menu overlay ------------------------------------------ */

#define PSX_RUNTIME_MENU_W 640
#define PSX_RUNTIME_MENU_H 480

/* Draws the model into an existing ARGB8888 image; nothing unless the model and pixels are given,
 * both sizes lie in 1..16,383 and stride >= width x 4. */
void morvek_runtime_ui_render_argb8888(MorvekRuntimeUi *ui, u32 *pixels, int width, int height, int stride);

void psx_runtime_menu_init(void); /* once the roster is known */
MorvekRuntimeUi *psx_runtime_menu_model_for_test(void);
int psx_runtime_menu_open(void); /* 1 when opened */
void psx_runtime_menu_close(void);
int psx_runtime_menu_is_open(void);
int psx_runtime_menu_selected_disc(void);
int psx_runtime_menu_select_disc(int n);                  /* 1-based; 1 when selected */
int psx_runtime_menu_insert(void);                        /* 1 when the tray took the selected disc */
void psx_runtime_menu_input(unsigned action, int repeat); /* actions 0..6 */
void psx_runtime_menu_set_fallback_enabled(int enabled);
int psx_runtime_menu_overlay_image(const u32 **pixels, int *width, int *height);
int psx_runtime_menu_copy_image(u32 *dst, size_t capacity_pixels);
/* The fallback menu's image while it is open, else the save-state menu's. */
int psx_host_menu_overlay_image(const u32 **pixels, int *width, int *height);
int psx_host_menu_copy_overlay_image(u32 *dst, size_t capacity_pixels, int *out_width, int *out_height);

PSX_EXTERN_C_END

#endif
