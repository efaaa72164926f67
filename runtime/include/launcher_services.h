/* The launcher library's small services: the identification digests over a buffer, the blank
 * memory-card image, and the text lookup the launcher's views pass every shown text through.
 *
 * Index
 *   [SECTION] Digests
 *   [SECTION] Memory-card formatter
 *   [SECTION] Mod listing
 *   [SECTION] Texts
 *   [SECTION] Pictures: flags, emoji, frame blend, flash guard
 *   [SECTION] ROM patching, moderation list and UDP port helpers
 */
#ifndef PSX_LAUNCHER_SERVICES_H
#define PSX_LAUNCHER_SERVICES_H

#include <stdbool.h>
#include <stdint.h>

#include "launcher.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Digests ------------------------------------------------------------------------ */

/* One implementation of each digest serves the whole program: these forward to core/hash.h. */
uint32_t morvekui_crc32_compute(const uint8_t *data, size_t size); /* 0 for an empty buffer */
void morvekui_sha1_compute(const uint8_t *data, size_t size, uint8_t digest[20]);
void morvekui_sha256_compute(const uint8_t *data, size_t size, uint8_t digest[32]);
void morvekui_sha1_hex(const uint8_t digest[20], char text[41]); /* 40 lower-case digits and a NUL */

/* [SECTION] Memory-card formatter ---------------------------------------------------------- */

/* Writes a blank formatted 131,072-byte card to path, owner read/write only. 0 written; -1 for
 * no path, an existing file (left untouched) or a failed write (which leaves no file). */
int morvekui_memcard_format_file(const char *path);

/* [SECTION] Mod listing ------------------------------------------------------------------- */

int launcher_mod_feature_hidden(const MorvekLauncherCModFeature *feature); /* marked hidden by its package */
/* 1 when the feature is hidden and the provider conceals hidden features. */
int launcher_mod_feature_concealed(const MorvekLauncherCModProvider *provider,
                                   const MorvekLauncherCModFeature *feature);
/* Not hidden; or hidden, not concealed and switched on. 0 for no feature. */
int launcher_mod_feature_listed(const MorvekLauncherCModProvider *provider,
                                const MorvekLauncherCModFeature *feature);
/* 0 only when the provider conceals hidden features and every feature of the package is hidden. */
int launcher_mod_package_listed(const MorvekLauncherCModProvider *provider, const char *package_id);
int launcher_mod_listed_feature_count(const MorvekLauncherCModProvider *provider);

/* [SECTION] Texts -------------------------------------------------------------------------- */

const char *launcher_i18n_text(const char *key); /* the English text itself; "" for null */
const char *launcher_i18n_language(void);        /* "en" */

/* [SECTION] Pictures: flags, emoji, frame blend, flash guard -------------------------------- */

/* One RGBA image (straight alpha, rows top first, no padding) from the flag sheet or the emoji
 * renderer; pixels come from the C allocator and go back through morvek_emoji_free. */
typedef struct MorvekEmojiImage {
    int32_t width;
    int32_t height;
    uint8_t *pixels;
} MorvekEmojiImage;

/* The country-flag sheet: 26 x 26 cells of equal size, row the first letter, column the second.
 * Letters are character codes of which the low byte counts, a..z folded to A..Z. The sheet lives
 * until the process ends; these run on the launcher's UI thread. */
int morvek_emoji_flags_load(const char *path);     /* 1 a PNG with sides multiples of 26 now loaded */
int morvek_emoji_flags_available(void);            /* 1 once a sheet is loaded */
int morvek_emoji_flags_has(int first, int second); /* 1 when that cell holds a flag */
/* 1 when the length bytes are exactly two regional indicators; their letters go to the outputs
 * that are not null. */
int morvek_emoji_flags_code(const char *text, size_t length, char *out_first, char *out_second);
/* The flag at pixel_size high, its width in the cell's proportion; *out emptied first. 1 drawn. */
int morvek_emoji_flags_render(int first, int second, int pixel_size, MorvekEmojiImage *out);

/* Emoji in UTF-8 text. The scanner finds whole sequences (keycaps, flags, skin tones, tag runs,
 * joiner chains); the renderer draws one as an image, flags from the sheet and everything else
 * from the colour emoji font through FreeType and HarfBuzz. */
size_t utf8_decode(const uint8_t *p, size_t remaining, uint32_t *code_point); /* 0 only at the end */
int is_emoji_text_default(uint32_t code_point); /* drawn as text unless U+FE0F follows */
/* 1 with the first sequence at or after start; 0 for none or null arguments. */
int morvek_emoji_scan(const uint8_t *text, size_t length, size_t start, size_t *found_start,
                      size_t *found_length);
const char *morvek_emoji_backend_name(void); /* "freetype" or "none" */
int morvek_emoji_backend_available(void);    /* 1 when the font renderer works */
/* 1 with *out holding the sequence pixel_size high; 0 with *out empty. */
int morvek_emoji_render(const char *sequence, size_t length, int pixel_size, MorvekEmojiImage *out);
int morvek_emoji_render_win32(const char *sequence, size_t length, int pixel_size,
                              MorvekEmojiImage *out); /* no such renderer here: 0 */
int morvek_emoji_render_freetype(const char *sequence, size_t length, int pixel_size, MorvekEmojiImage *out);
const char *morvek_emoji_freetype_name(void);    /* "freetype" when the font opens, else "none" */
void morvek_emoji_free(MorvekEmojiImage *image); /* frees the pixels and zeroes it; null ignored */
/* Tests only: the colour emoji font to open (null: the system's), forgetting the open one. */
void morvek_emoji_set_font_path_for_test(const char *path);

/* Frame blend: each frame shown as the floor mean of itself and the one before, byte by byte.
 * Frames are 32-bit pixels, width per row, rows pitch bytes apart. One state per caller thread. */
typedef struct MorvekFrameBlend MorvekFrameBlend;
MorvekFrameBlend *morvek_frame_blend_create(void); /* null when memory is short */
void morvek_frame_blend_destroy(MorvekFrameBlend *state);
void morvek_frame_blend_reset(MorvekFrameBlend *state); /* the next frame is shown unblended */
/* Blends in place and keeps the frame as it came for the next: 1 blended, 0 left as it was. */
int morvek_frame_blend_apply(MorvekFrameBlend *state, uint32_t *pixels, int width, int height, size_t pitch);
/* Blends in place with the kept frame, keeping it (a frame shown again): 1 blended. */
int morvek_frame_blend_apply_holding(MorvekFrameBlend *state, uint32_t *pixels, int width, int height,
                                     size_t pitch);

/* Flash guard: limits how far the frame's channel means move per frame, and after a flash (a
 * large swing that turns back) limits every abrupt change for a while. Byte 3 passes through. */
typedef struct MorvekFlashGuard MorvekFlashGuard;
typedef struct MorvekFlashGuardStats {
    uint64_t frames; /* processed while the guard was on */
    uint64_t limited_frames;
    uint64_t flashes;
    int32_t max_change; /* largest change of a channel mean between input frames */
    int32_t active;     /* 1 while limiting stays forced after a flash */
} MorvekFlashGuardStats;
MorvekFlashGuard *morvek_flash_guard_create(void); /* limit 12; null when memory is short */
void morvek_flash_guard_destroy(MorvekFlashGuard *guard);
void morvek_flash_guard_set_limit(MorvekFlashGuard *guard, int limit); /* clamped to 0..255; 0 off */
int morvek_flash_guard_get_limit(const MorvekFlashGuard *guard);       /* 0 for null */
void morvek_flash_guard_reset(MorvekFlashGuard *guard); /* the next frame is stored; statistics stay */
/* Examines the frame and limits it in place: 1 changed, 0 left as it was. */
int morvek_flash_guard_apply(MorvekFlashGuard *guard, uint32_t *pixels, int width, int height, size_t pitch);
void morvek_flash_guard_get_stats(const MorvekFlashGuard *guard, MorvekFlashGuardStats *out);

/* Tests only: 1 runs the filters' plain loops in place of their vector ones. */
void morvek_picture_loops_for_test(int widest); /* 0 plain, 1 SSE2, 2 or -1 the widest there is */
/* [SECTION] ROM patching, moderation list and UDP port helpers ----------------------------- */

/* Patches applied in memory: pure functions over two buffers. Success hands out a malloc'd buffer
 * (released with free) and its size; any refusal leaves *out and *out_size untouched and nothing
 * allocated. Outputs above 1 GiB are refused before anything is allocated. */
enum { ROM_PATCH_IPS = 1, ROM_PATCH_IPS32 = 2, ROM_PATCH_BPS = 3 };
typedef struct BpsState {
    size_t pos;      /* read position in the patch */
    size_t body_end; /* patch size - 12: the footer's start */
    uint64_t target_size;
    uint64_t out_pos;
    int64_t source_rel; /* source copy offset */
    int64_t target_rel; /* target copy offset */
} BpsState;
int ips_detect_format(const uint8_t *patch, size_t size); /* ROM_PATCH_*, 0 for anything else */
bool rom_patch_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                     uint8_t **out, size_t *out_size); /* by the patch's header */
bool ips_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
               uint8_t **out, size_t *out_size); /* "PATCH" and "IPS32" */
bool bps_apply(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
               uint8_t **out, size_t *out_size);
/* One variable-length number at state->pos, which advances; it must end before body_end and fit
 * in 64 bits. */
bool bps_read_number(const uint8_t *patch, size_t body_end, BpsState *state, uint64_t *value);
/* Every allocation of the patch functions goes through hook (realloc's contract); null: realloc. */
void rom_patch_set_realloc_for_test(void *(*hook)(void *, size_t));

/* The user's moderation list, "moderation.ini" in a folder: at most 512 entries of an account id
 * (at most 39 characters) and a label (at most 63), level 1 ignored or 2 blocked. UI thread only. */
int morvek_moderation_load(const char *folder);   /* 0 also for a missing file (an empty list) */
int morvek_moderation_save(void);                 /* 0, or -1 before any load or when unwritable */
int morvek_moderation_level(const char *id);      /* 0 none, 1 ignored, 2 blocked */
int morvek_moderation_is_ignored(const char *id); /* ignored or blocked */
int morvek_moderation_is_blocked(const char *id);
/* Adds, updates or (level 0) removes an entry, then saves; ids that would not read back as
 * themselves are refused. */
void morvek_moderation_set(const char *id, const char *label, int level);
int morvek_moderation_count(void);
int morvek_moderation_get(int index, char *id, size_t id_size, char *label, size_t label_size,
                          int *level);                      /* 1 copied, 0 out of range */
int morvek_moderation_blocked_list(char *out, size_t size); /* ";"-joined; the full length */

/* UDP ports of network play: probes bind a datagram socket and close it at once, sending nothing. */
int launcher_udp_port_available(int port);                   /* 1 when bindable now */
int launcher_udp_find_free_port(int start, int count);       /* first free in [start, start + count), or -1 */
int launcher_udp_prepare_guest_bind(char *out, size_t size); /* "0.0.0.0:<port>"; 0, or -1 */
int launcher_endpoint_port(const char *endpoint);            /* 7777 when missing or invalid */
int launcher_endpoint_set_port(char *endpoint, size_t size, int port); /* 0, or -1 unchanged */
/* The probes' address (host order): 0.0.0.0 by default; tests keep them on 127.0.0.1. */
void launcher_udp_set_probe_address_for_test(uint32_t ipv4_host_order);
uint32_t launcher_udp_probe_address_for_test(void);

PSX_EXTERN_C_END

#endif
