/* The launcher library's small services: the identification digests over a buffer, the blank
 * memory-card image, and the text lookup the launcher's views pass every shown text through.
 *
 * Index
 *   [SECTION] Digests
 *   [SECTION] Memory-card formatter
 *   [SECTION] Mod listing
 *   [SECTION] Texts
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
