/* Texture replacement: the notices the renderer facade sends about VRAM changes and textured
 * draws, and the check of a folder chosen as a texture pack.
 *
 * Index
 *   [SECTION] Session
 *   [SECTION] Notices
 *   [SECTION] Residency
 *   [SECTION] Install check
 */
#ifndef PSX_TEXTURES_H
#define PSX_TEXTURES_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Session ----------------------------------------------------------------------- */
int gpu_hd_textures_active(void);         /* 1 while a session replaces or dumps textures */
int gpu_hd_textures_dump_enabled(void);   /* 1 while used textures are dumped */
void gpu_hd_textures_set_vram(u16 *vram); /* also forgets all upload tracking */

/* [SECTION] Notices ----------------------------------------------------------------------- */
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
