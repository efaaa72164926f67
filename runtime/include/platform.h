/* The platform layer: the runtime's small services over the operating system (POSIX here).
 *
 * Index
 *   [SECTION] Host time           monotonic milliseconds, precise sleeps
 *   [SECTION] Game mode           whether the run starts as a console-like full-screen session
 *   [SECTION] Files (C++)         whole-file reads with a cap, durable writes
 */
#ifndef PSX_PLATFORM_H
#define PSX_PLATFORM_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Host time --------------------------------------------------------------------- */
/* Host time only: guest time is counted in CPU cycles and never comes from here. Any thread may
 * call these; each sleeper sleeps on its own, nothing is shared between callers. */
u64 psx_host_mono_ms(void);         /* monotonic milliseconds since an arbitrary origin */
void psx_host_sleep_micros(u32 us); /* about us microseconds; 0 returns at once */
void psx_host_sleep_ms(u32 ms);     /* capped at 1,000,000 ms; 0 returns at once */

/* The arithmetic of the two sleeps, apart from the sleeping. */
u32 psx_host_sleep_ms_to_micros(u32 ms); /* 0 for 0, else min(ms, 1,000,000) x 1000 */
u32 psx_host_sleep_fallback_ms(u32 us);  /* coarse sleep: us / 1000 from 1000 us up, else 1; 0 for 0 */

/* [SECTION] Game mode --------------------------------------------------------------------- */
/* What game-mode detection looks at; the host shell fills it from its environment and command
 * line. A null text counts as unset. */
typedef struct PsxGameModeEnv {
    const char *game_mode;         /* PSX_GAME_MODE */
    const char *desktop;           /* XDG_CURRENT_DESKTOP */
    const char *gamescope_display; /* GAMESCOPE_WAYLAND_DISPLAY */
    const char *gamepad_ui;        /* SteamGamepadUI */
    int forced;                    /* 1 --game-mode, 0 --no-game-mode, -1 neither */
} PsxGameModeEnv;

/* 1 when game mode applies, else 0; the rule that decided is stored through reason when it is
 * not null (a static text). */
int psx_game_mode_detect(const PsxGameModeEnv *env, const char **reason);

PSX_EXTERN_C_END

/* [SECTION] Files (C++) ------------------------------------------------------------------- */
#ifdef __cplusplus
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Velkaroth::platform {

// Reads the whole file into out. Fails, with a message naming the path in err and out untouched,
// when the file cannot be opened or read, or holds more than max_bytes (refused before reading
// when its size says so).
bool read_whole_file(const std::filesystem::path &path, uint64_t max_bytes, std::vector<uint8_t> &out,
                     std::string &err);

// Replaces path with data so that a crash leaves either the old file or the new one: writes a
// temporary file in the same folder, syncs and closes it (each checked), then renames it over
// path. An existing file's permission bits are kept. On failure the temporary is removed and
// err names the step and the path.
bool write_file_durable(const std::filesystem::path &path, std::span<const uint8_t> data, std::string &err);
bool write_file_durable(const std::filesystem::path &path, std::string_view text, std::string &err);

} // namespace Velkaroth::platform
#endif

#endif
