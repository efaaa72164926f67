/* The launcher library's small services: the identification digests over a buffer, the blank
 * memory-card image, and the text lookup the launcher's views pass every shown text through.
 *
 * Index
 *   [SECTION] Digests
 *   [SECTION] Memory-card formatter
 *   [SECTION] Mod listing
 *   [SECTION] Texts
 */
#ifndef PSX_LAUNCHER_SERVICES_H
#define PSX_LAUNCHER_SERVICES_H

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

PSX_EXTERN_C_END

#endif
