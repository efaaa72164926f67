/* Texture replacement: the notices the renderer facade sends about VRAM changes and textured
 * draws, and the check of a folder chosen as a texture pack.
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
int gpu_hd_textures_active(void);       /* 1 while a session replaces or dumps textures */
int gpu_hd_textures_dump_enabled(void); /* 1 while used textures are dumped */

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

/* uv: first U, first V, last U, last V, inclusive. 1 with *out filled, else 0 and *out zeroed. */
int gpu_hd_textures_acquire_gl_draw(u16 tpage, u16 clut_x, u16 clut_y, const i32 uv[4], u32 texture_window,
                                    int semi_transparent, GpuHdTextureImage *out);
void gpu_hd_textures_release_image(GpuHdTextureImage *image);
void gpu_hd_textures_note_applied(void);

/* [SECTION] Notices ----------------------------------------------------------------------- */
void gpu_hd_textures_set_vram(u16 *vram);  /* also forgets all upload tracking */
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h);
void gpu_hd_textures_end_copy(void);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
/* rect: u low, v low, u high, v high, inclusive. */
void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const i32 rect[4], u32 texture_window,
                                  int semi);
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const u16 *pixels);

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
