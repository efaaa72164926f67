/* Texture replacement: the session over one pack folder, the replacement image of a textured
 * draw, the notices the renderer facade sends about VRAM changes and textured draws, and the
 * check of a folder chosen as a texture pack.
 *
 * Index
 *   [SECTION] Session
 *   [SECTION] Draws
 *   [SECTION] Notices
 *   [SECTION] Residency
 *   [SECTION] Install check
 */
#ifndef PSX_TEXTURES_H
#define PSX_TEXTURES_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Session ----------------------------------------------------------------------- */
/* The session's counters and texts; the debug server reports them under these names. The texts
 * stay valid until 256 further distinct diagnostics or the session's end. */
typedef struct GpuHdTextureDiag {
    const char *root;
    i32 active;
    i32 replacements;
    i32 dump;
    i32 format; /* 1 hash-named, 2 texupload only */
    u64 draw_queries;
    u64 matched_draws;
    u64 ready_draws;
    u64 applied_draws;
    u64 dumped_textures;
    u64 replacement_count;
    const char *diagnostic;
    u64 pending_dump_sources;
    u64 composition_hits;
    u64 composition_builds;
    u64 composition_pixels;
    u64 gl_uploads;
    u64 gl_evictions;
    u64 decoded_images;
    u64 decode_evictions;
    u64 decoded_bytes;
} GpuHdTextureDiag;

/* Opens a session on folder (UTF-8); an empty folder with both switches off ends it. 1, or 0
 * with the reason in err and the previous session kept. */
int gpu_hd_textures_configure(const char *folder, int replacements, int dump, char *err, size_t err_size);
int gpu_hd_textures_reload(char *err, size_t err_size); /* a fresh session on the same folder */
void gpu_hd_textures_shutdown(void);
void gpu_hd_textures_set_dump_enabled(int on);
int gpu_hd_textures_replacements_enabled(void);
int gpu_hd_textures_active(void);       /* 1 while a session replaces or dumps textures */
int gpu_hd_textures_dump_enabled(void); /* 1 while used textures are dumped */
void gpu_hd_textures_get_diag(GpuHdTextureDiag *out);
/* The hash-named uploads at a VRAM point as JSON objects; their count. */
int gpu_hd_textures_debug_uploads_at(int x, int y, char *buf, size_t size);

/* [SECTION] Draws ------------------------------------------------------------------------- */
typedef struct GpuHdTextureLease GpuHdTextureLease;
/* One replacement image handed to the renderer until gpu_hd_textures_release_image. */
typedef struct GpuHdTextureImage {
    const u8 *pixels; /* RGBA8; null when the renderer's cache holds (key, generation) */
    u32 width, height;
    u32 row_bytes;
    u64 key;
    u64 generation;
    i32 origin_x, origin_y; /* texel U and V of the top-left corner */
    u32 native_w, native_h; /* texels the image spans */
    i32 kind; /* 1 hash-named, 2 one part, 3 one semi-transparent part, 4 composite, 5 hash-named index */
    GpuHdTextureLease *lease;
} GpuHdTextureImage;

/* uv: first U, first V, last U, last V, inclusive. 1 with *out filled, else 0 and *out zeroed.
 * Never waits for a decode. acquire_draw does not ask the renderer's texture cache. */
int gpu_hd_textures_acquire_gl_draw(u16 tpage, u16 clut_x, u16 clut_y, const i32 uv[4], u32 texture_window,
                                    int semi_transparent, GpuHdTextureImage *out);
int gpu_hd_textures_acquire_draw_for_test(u16 tpage, u16 clut_x, u16 clut_y, const i32 uv[4],
                                          u32 texture_window, int semi_transparent, GpuHdTextureImage *out);
void gpu_hd_textures_release_image(GpuHdTextureImage *image);
void gpu_hd_textures_note_applied(void);
void gpu_hd_textures_note_gl_cache(int evicted); /* 0 a texture was created, else evicted */
void gpu_hd_textures_suppress_dumps(int on);

/* [SECTION] Notices ----------------------------------------------------------------------- */
void gpu_hd_textures_set_vram(u16 *vram);  /* also forgets all upload tracking */
void gpu_hd_textures_bind_vram(u16 *vram); /* nothing else */
void gpu_hd_textures_reset_tracking(void);
void gpu_hd_textures_restage(void); /* after a save-state load: tracking rebuilt from VRAM */
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h);
void gpu_hd_textures_end_copy(void);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
/* rect: u low, v low, u high, v high, inclusive. */
void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const i32 rect[4], u32 texture_window,
                                  int semi);
void gpu_hd_textures_track_upload(int x, int y, int w, int h); /* reads VRAM itself */

/* [SECTION] Residency ---------------------------------------------------------------------- */
/* The replacement upload tracking as a malloc'd blob beside a save-state slot; 0 when there is
 * nothing to save. The loader refuses a blob of another pack or other VRAM. */
int gpu_hd_textures_residency_save(u8 **out_data, size_t *out_len);
int gpu_hd_textures_residency_load(const u8 *data, size_t len);

/* [SECTION] Install check ----------------------------------------------------------------- */
/* Whether folder, or the one pack folder for game_id found up to four levels below it, is a
 * complete texupload pack whose every image decodes at a whole scale of its name: 1 with the
 * pack folder's absolute path in out_path; 0 otherwise. The one-line verdict goes to message
 * either way. Opens no session, writes no file, never throws. */
int gpu_hd_textures_validate_install(const char *folder, const char *game_id, char *out_path, size_t out_size,
                                     char *message, size_t message_size);

PSX_EXTERN_C_END

#endif
