// The launcher's side of the host: the game record it is handed, the settings values it shows and
// gives back, its disc, BIOS and memory-card checks (the disc check is also what
// --launcher-disc-check runs), BIOS preparation, and the start-up timing marks.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "core/bios.h"
#include "core/hash.h"
#include "debug.h"
#include "disc.h"
#include "host.h"
#include "launcher/launcher_steps.h"
#include "mods.h"
#include "platform.h"
#include "sio.h"

// These values drive the checks below: the serial and CRC fields decide what ae_disc_verify
// accepts, while the program path and the regeneration flag decide where BIOS modules live and
// what can be offered. The window calls the checks through pointers that
// ae_fill_psx_launcher_game_info stores. Each check writes its findings into a caller-owned
// record, and its return value says only whether that record was filled.
char g_lnch_expected_serial[32];
u32 g_lnch_expected_crc;
// While this is 0, ae_disc_verify requests no CRC work and verdict 2 cannot occur.
int g_lnch_has_crc;
const char *g_lnch_argv0;
int g_lnch_can_regen;
const char *g_vux_config_ini_path;
const char *g_vux_keybinds_path;
// The pair counts only together: the shortcut must be 0 to 3 and the button 0 to 25. The -1
// defaults therefore leave the shortcut fields of the game record untouched.
int g_title_direct_shortcut = -1;
int g_title_direct_button = -1;
int g_title_quick_controls;
int g_title_offer_render_pipeline = 1;

namespace {
// What the preparation script writes into its output folder.
constexpr const char *kPreparedCue = "prepared.cue";
constexpr const char *kPreparedBin = "prepared.bin";
std::string s_current_disc; // the set-up window's disc, as last checked

// N is deduced from the destination array, so the limit follows the field if its size changes.
// Text longer than N - 1 characters is cut and still ends in a zero byte.
template <size_t N> void copy_cut(char (&dst)[N], const std::string &src) {
    std::snprintf(dst, N, "%s", src.c_str());
}
} // namespace

// Returns 0 only for missing arguments; a rejected disc still returns 1 with the answer in
// verdict: 1 accepted, 2 CRC differs, 3 refused.
extern "C" int ae_disc_verify(const char *path, MorvekLauncherCDiscVerify *out) {
    if (!path || !*path || !out) return 0;
    s_current_disc = path;
    std::memset(out, 0, sizeof *out);
    // Before the game has started, a nonzero regional answer settles the matter without reading
    // the disc here: positive gives verdict 1 with handoff, negative gives 3. Serial, region and
    // checked then stay zero. An answer of 0 falls through to the ordinary check.
    if (!fntrace_is_game_started()) {
        const int picked = VelkarothV4::regional::picked(path);
        if (picked != 0) {
            out->verdict = picked > 0 ? 1 : 3;
            out->handoff = picked > 0;
            return 1;
        }
    }
    const std::string expected = expected_serial_for_disc(path, g_lnch_expected_serial);
    const bool crc = g_lnch_has_crc != 0;
    const VelkarothV4::DiscIdentity id = VelkarothV4::identify_disc(path, expected, g_lnch_expected_crc, crc, crc, nullptr);
    // A disc whose serial could not be read shows the expected one instead, so a filled serial
    // field does not prove that the disc matched; verdict does.
    std::string serial = id.serial.empty() ? expected : id.serial;
    copy_cut(out->serial, serial.substr(0, 15));
    copy_cut(out->region, id.region.substr(0, 7));
    out->iso = id.has_iso9660;
    out->checked = 1;
    // With no expected serial, any disc that opens and has an ISO 9660 file system is accepted.
    const bool good = id.opened && id.has_iso9660 && (expected.empty() || id.serial_match);
    // A refusal outranks a CRC difference. With the right serial, a computed CRC that differs
    // gives 2, but one that was requested and could not be computed gives 1.
    out->verdict = !good ? 3 : (crc && id.crc_computed && !id.crc_match) ? 2 : 1;
    return 1;
}

namespace {
// 512 KiB exactly. The size is tested before the file is read, and the registry lookup compares
// against it too.
constexpr u32 kBiosBytes = 524288;
constexpr u32 kExpectedCrc = 0x37157331u;
constexpr const char *kExpectedLabel = "SCPH1001.BIN";

bool text_set(const char *t) { return t && *t; }

// The launcher's own executable folder: modules are built there.
std::string launcher_exe_dir() { return g_lnch_argv0 ? exe_dir_from_argv(g_lnch_argv0).string() : std::string(); }

// The emptiness test comes first, so the module code is never asked about a folder that is not
// known.
bool modules_buildable(const std::string &dir) { return !dir.empty() && psx_bios_module_supported(dir.c_str()); }

// Relies on ae_bios_verify having zeroed the record: the early returns set only a message and
// leave ok at 0. Exceptions are left for that caller to turn into a message.
void bios_verify_file(const char *path, MorvekLauncherCBiosVerify *out) {
    const bool supported = modules_buildable(launcher_exe_dir());
    // Refuses before touching the file when no route to a retail BIOS exists: no regeneration, no
    // module building, and a filled registry with nothing selectable in it.
    if (!g_lnch_can_regen && !supported && psx_bios_registry_count > 0 && !psx_bios_has_selectable()) {
        copy_cut(out->message, "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the "
                               "BIOS field to play.");
        return;
    }
    const std::filesystem::path resolved = resolve_bios_path(path, g_lnch_argv0);
    // When resolving finds nothing, the path is tried as typed, so the messages below are about
    // the user's own choice.
    const std::filesystem::path file = resolved.empty() ? std::filesystem::path(path) : resolved;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        copy_cut(out->message, "BIOS file not found.");
        return;
    }
    const auto size = std::filesystem::file_size(file, ec);
    char msg[160];
    // The error code is tested first because a failed size query returns a huge value; the message
    // then reports 0 bytes instead.
    if (ec || size != kBiosBytes) {
        std::snprintf(msg, sizeof msg, "BIOS must be exactly %lld bytes (got %lld). Use %s.",
                      static_cast<long long>(kBiosBytes), static_cast<long long>(ec ? 0 : size), kExpectedLabel);
        copy_cut(out->message, msg);
        return;
    }
    std::vector<uint8_t> bytes;
    std::string err;
    // The length is checked again after reading, since the file can change between the size query
    // and the read.
    if (!Velkaroth::platform::read_whole_file(file, kBiosBytes, bytes, err) || bytes.size() != kBiosBytes) {
        copy_cut(out->message, "Failed to read BIOS file.");
        return;
    }
    const u32 crc = crc32_compute(bytes.data(), bytes.size());
    if (crc == kExpectedCrc) {
        std::snprintf(msg, sizeof msg, "%s (CRC OK).", kExpectedLabel);
    } else {
        // Provisional: a known model found further down clears this flag again.
        out->crc_mismatch = 1;
        std::snprintf(msg, sizeof msg, "CRC32 %08X (this build expects %s, CRC32 %08X).", crc, "SCPH-1001", kExpectedCrc);
    }
    // Stored now because the registry returns below keep this text; the later branches overwrite
    // it.
    copy_cut(out->message, msg);
    // With no compiled-in BIOS to compare against, any readable file of the right size is
    // accepted. A different CRC is then reported through crc_mismatch and the message, with ok
    // still 1.
    if (psx_bios_registry_count == 0) {
        out->ok = 1;
        return;
    }
    // Size and CRC must both match one entry. A match other than the expected image keeps
    // crc_mismatch at 1 alongside ok, so callers must read ok to learn whether it can be used.
    for (u32 i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i]->image->size == kBiosBytes && psx_bios_registry[i]->image->crc32 == crc) {
            out->ok = 1;
            return;
        }
    // The model is looked up only where modules can be built; otherwise a recognised image could
    // be offered for a preparation that cannot run.
    const char *model = supported ? psx_bios_module_known_id(crc, kBiosBytes) : nullptr;
    if (model) {
        out->crc_mismatch = 0;
        // ok needs a module already in the cache. A recognised but unprepared image gets
        // can_prepare instead, and ok stays 0 until a later check finds the module.
        if (psx_bios_module_is_cached(file.string().c_str(), launcher_exe_dir().c_str())) {
            out->ok = 1;
            std::snprintf(msg, sizeof msg, "%s (CRC OK, ready).", model);
        } else {
            out->can_prepare = 1;
            std::snprintf(msg, sizeof msg,
                          "%s (CRC OK). Prepare it once for this build (about a minute); then it is ready every launch.",
                          model);
        }
        copy_cut(out->message, msg);
    } else if (g_lnch_can_regen) {
        // The same flag as for a known model, but for the rebuild route; only the message tells
        // the two apart.
        out->can_prepare = 1;
        copy_cut(out->message,
                 "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).");
    } else {
        copy_cut(out->message, "This BIOS is not compiled into this build and cannot be added to it. Use one this "
                               "build accepts, or clear the field for OpenBIOS.");
    }
}

// The module builder's progress, forwarded to the window that asked for it.
struct BiosPrepareRelay {
    MorvekLauncherCProgressFn progress;
    void *user;
};
BiosPrepareRelay *s_prepare_relay;
} // namespace

// Accepts a null relay or a null callback and drops the report, so callers without a progress
// display need no special case.
extern "C" void ae_bios_prepare_progress(void *relay, float fraction, const char *text) {
    const auto *r = static_cast<const BiosPrepareRelay *>(relay);
    if (r && r->progress) r->progress(r->user, fraction, text);
}

// Returns 1 whenever out is given, even if the BIOS is unusable; the answer is in out->ok.
extern "C" int ae_bios_verify(const char *path, MorvekLauncherCBiosVerify *out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    // No path means OpenBIOS, if allowed. It is accepted when bundled, or when the registry is
    // empty and a rebuild will emit it; otherwise the record keeps ok at 0 and asks for a BIOS.
    if (!text_set(path)) {
        const bool builtin = psx_bios_bundled() != nullptr;
        if (s_openbios_allowed && builtin) {
            out->ok = 1;
            copy_cut(out->message, "Using bundled OpenBIOS.");
        } else if (s_openbios_allowed && psx_bios_registry_count == 0) {
            out->ok = 1;
            char msg[160];
            std::snprintf(msg, sizeof msg,
                          "OpenBIOS will be emitted on Generate & rebuild (optional: pick %s). Play uses "
                          "build-release/ after rebuild.",
                          kExpectedLabel);
            copy_cut(out->message, msg);
        } else {
            char msg[160];
            std::snprintf(msg, sizeof msg, "PlayStation BIOS required (%s).", kExpectedLabel);
            copy_cut(out->message, msg);
        }
        return 1;
    }
    try {
        bios_verify_file(path, out);
    } catch (const std::exception &e) {
        // Clears flags that bios_verify_file may have set before it threw, so a failed check
        // cannot carry a leftover can_prepare or crc_mismatch.
        std::memset(out, 0, sizeof *out);
        char msg[160];
        if (*e.what()) std::snprintf(msg, sizeof msg, "BIOS check failed: %s", e.what());
        else std::snprintf(msg, sizeof msg, "BIOS check failed.");
        copy_cut(out->message, msg);
    }
    return 1;
}

// Builds or fetches the module for one BIOS and returns 1 on success. It uses the same path
// fallback and executable folder as bios_verify_file, so a later check looks up the cache with
// matching inputs.
extern "C" int ae_bios_prepare(const char *path, char *err, size_t err_size, MorvekLauncherCProgressFn progress,
                               void *user) {
    auto say = [&](const char *text) {
        // err is optional; without a buffer the failure is told by the return value alone.
        if (err && err_size) std::snprintf(err, err_size, "%s", text);
    };
    say("");
    if (!text_set(path)) {
        say("No BIOS selected.");
        return 0;
    }
    const std::filesystem::path resolved = resolve_bios_path(path, g_lnch_argv0);
    const std::string file = resolved.empty() ? std::string(path) : resolved.string();
    // Lives on this stack frame, so the module builder must not keep its address after this
    // function returns.
    BiosPrepareRelay relay{progress, user};
    s_prepare_relay = &relay;
    psx_bios_module_set_progress(ae_bios_prepare_progress, &relay);
    // Zeroed so that a failure without a stated reason reports empty text.
    char reason[256] = {};
    const PsxBiosBackend *backend =
        psx_bios_module_acquire(file.c_str(), launcher_exe_dir().c_str(), 1, reason, sizeof reason);
    // Unhooked before the result is examined, so the success and failure exits both leave no
    // pointer to the relay behind.
    psx_bios_module_set_progress(nullptr, nullptr);
    s_prepare_relay = nullptr;
    if (!backend) {
        say(reason);
        return 0;
    }
    // Called directly because the hook is already removed; this gives the window a final 100
    // percent even if the builder never reported one.
    ae_bios_prepare_progress(&relay, 1.0f, "BIOS ready.");
    return 1;
}

// On a 0 return out is left as it was. A readable but unformatted card returns 1 with formatted,
// the block count and the block map all zero.
extern "C" int ae_memcard_inspect(const char *path, MorvekLauncherCMemcard *out) {
    if (!text_set(path) || !out) return 0;
    PsxMemcardSummary summary{};
    if (memcard_summary_path(path, &summary) != 0) return 0;
    std::memset(out, 0, sizeof *out);
    out->formatted = summary.valid != 0;
    out->blocks_used = summary.valid ? summary.used_count : 0;
    if (summary.valid) std::memcpy(out->block_used, summary.used, sizeof out->block_used);
    return 1;
}

// Compares the first four letters without regard to case, so "slus" gives "(USA)". LSP needs only
// three. Short, null and unknown serials give an empty string, never null.
extern "C" const char *region_label_from_serial(const char *serial) {
    const size_t n = serial ? std::strlen(serial) : 0;
    if (n <= 2) return "";
    char up[5] = {};
    // The cast matters: toupper is undefined for negative values, which plain char can hold for
    // bytes above 127.
    for (size_t i = 0; i < 4 && i < n; ++i) up[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(serial[i])));
    const auto four = [&](const char *p) { return n >= 4 && std::strncmp(up, p, 4) == 0; };
    if (four("SCUS") || four("SLUS") || std::strncmp(up, "LSP", 3) == 0) return "(USA)";
    if (four("SCES") || four("SLES")) return "(Europe)";
    if (four("SCPS") || four("SLPS") || four("SLPM")) return "(Japan)";
    return "";
}

namespace {
const char *const kRendererLabels[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
const char *const kShortcutLabels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
constexpr i32 kShortcutPadDefaults[4] = {1272, 2040, 1528, 0};
// Static because the game record keeps a pointer to it after the fill function has returned.
i32 s_shortcut_pad[4];
const i32 s_shortcut_keys[4] = {0, 0, 0, 0};
std::string s_regional_artwork;
bool s_regional_artwork_done;
} // namespace

// Stores the caller's title, region and language pointers without copying the text, so they must
// outlive the record. The record is not cleared first: fields not assigned here keep their values.
extern "C" void ae_fill_psx_launcher_game_info(MorvekLauncherCGameInfo *info, const char *title, const char *region,
                                               int players, int vulkan_offered, int pad_mode_fixed,
                                               int game_controller_flag, int pad_mode,
                                               const char *const *language_labels, int language_count) {
    if (!info) return;
    info->platform_name = "PLAYSTATION";
    info->platform_id = "psx";
    info->has_msu1 = 0;
    info->flag_128 = info->flag_148 = info->flag_196 = info->flag_1196 = 1;
    info->has_renderer_choice = 1;
    info->media_word = "Disc";
    info->has_rewind = 0;
    info->has_vsync = 1;
    info->has_host_shortcuts = 1;
    info->has_shader = info->has_frame_blend = info->has_run_ahead = info->has_aspect_choice = 0;
    info->value_800 = 10;
    info->value_804 = 50;
    info->value_1176 = 10;
    // The root is asked for once, even if it is empty then. The string does not change afterwards,
    // which keeps the pointer handed out below valid.
    if (!s_regional_artwork_done) {
        s_regional_artwork_done = true;
        const std::filesystem::path &root = VelkarothV4::regional::root();
        if (!root.empty()) s_regional_artwork = (root / "artwork").string();
    }
    info->regional_artwork = s_regional_artwork.empty() ? nullptr : s_regional_artwork.c_str();
    info->disc_selection_locked = VelkarothV4::regional::disc_selection_locked();
    info->quick_controls = g_title_quick_controls;
    info->title = text_set(title) ? title : nullptr;
    info->subtitle = text_set(region) ? region : nullptr;
    info->config_ini_path = text_set(g_vux_config_ini_path) ? g_vux_config_ini_path : nullptr;
    info->keybinds_path = text_set(g_vux_keybinds_path) ? g_vux_keybinds_path : nullptr;
    info->players = players;
    info->bios_selectable = psx_bios_has_selectable();
    info->pad_mode_selectable = !pad_mode_fixed;
    info->controller_mode = pad_mode;
    info->game_controller_flag = game_controller_flag;
    info->renderer_labels = kRendererLabels;
    // The count alone hides Vulkan, so it must stay the last label in the table.
    info->renderer_count = vulkan_offered ? 3 : 2;
    info->host_shortcut_labels = kShortcutLabels;
    info->host_shortcut_count = 4;
    if (g_title_direct_shortcut >= 0 && g_title_direct_shortcut < 4 && g_title_direct_button >= 0 &&
        g_title_direct_button < 26) {
        // Reloaded from the defaults on each call, so an override from an earlier call does not
        // linger in another slot.
        std::memcpy(s_shortcut_pad, kShortcutPadDefaults, sizeof s_shortcut_pad);
        // A button is encoded as 1000 plus its bit: button 3 gives 1000 + 8 = 1008. The limit of
        // 25 gives 33555432, well within 32 bits.
        s_shortcut_pad[g_title_direct_shortcut] = 1000 + (1 << g_title_direct_button);
        info->shortcut_pad_defaults = s_shortcut_pad;
        info->shortcut_key_defaults = s_shortcut_keys;
        info->title_shortcut_number = g_title_direct_shortcut + 1;
    }
    info->offer_render_pipeline = g_title_offer_render_pipeline;
    const bool languages = language_labels && language_count > 0;
    info->language_labels = languages ? language_labels : nullptr;
    info->language_count = languages ? language_count : 0;
    info->disc_verify = ae_disc_verify;
    info->memcard_inspect = ae_memcard_inspect;
    info->bios_verify = ae_bios_verify;
    info->mod_provider = VelkarothV4::mod_runtime_launcher_provider();
    info->icon_path = nullptr; // the window icon comes with the window
}

// [SECTION] Settings values as the window shows them and gives them back

int launcher_window_scale(int width) { return width < 1280 ? std::max(1, width / 320) : 4; }

// Multiplying across avoids rounding, so only an exact 21:9 gives 2: for 2520 by 1080 both sides
// are 22680. 2560 by 1080 gives 23040 against 22680 and falls back to the wide flag.
int launcher_display_aspect(int width, int height, bool wide) {
    if (static_cast<long long>(width) * 9 == static_cast<long long>(height) * 21) return 2;
    return wide ? 1 : 0;
}

// Adding half the divisor rounds to the nearest percent, which undoes the truncation in
// launcher_deadzone_from_percent: 10 percent becomes 3276, and 3276 shows as 10 again.
int launcher_deadzone_percent(int deadzone) { return (deadzone * 100 + 16383) / 32767; }
int launcher_deadzone_from_percent(int percent) { return percent * 32767 / 100; }

// Code 0 means unbound. When shown it becomes the fallback, but when read back it stays 0, so a
// user can clear a binding. A code outside the accepted ranges, such as 50, gives the fallback
// both ways.
int launcher_pad_hotkey(int code, int fallback, bool read_back) {
    if (code == 0) return read_back || fallback == 0 ? 0 : fallback;
    const bool valid = (code >= 1 && code <= 26) || (code >= 100 && code <= 111) || code >= 1000;
    return valid ? code : fallback;
}

// Host values 1 and 2 both show as 1; launcher_vsync_in needs the old host value to tell them
// apart again.
int launcher_vsync_out(int host) { return host == 0 ? 2 : host == -1 ? 3 : 1; }

// Showing 1 keeps a host value of 2, so opening and closing the window unchanged does not lose it.
// An unknown shown value leaves the host setting alone.
int launcher_vsync_in(int shown, int host) {
    switch (shown) {
    case 2: return 0;
    case 3: return -1;
    case 1: return host == 2 ? 2 : 1;
    default: return host;
    }
}

// 2.5 becomes 25. Infinity and NaN have no usable integer form and become 40, that is 4.0.
int launcher_fast_forward_tenths(double speed) {
    return std::isfinite(speed) ? static_cast<int>(std::lround(speed * 10.0)) : 40;
}

double launcher_fast_forward_speed(int tenths) { return fast_forward_preference(tenths / 10.0); }

// Waits for the script to finish. Returns 1 with the disc path in out, or 0 with a reason in err
// if a buffer was given; missing source or out returns 0 before err is touched.
int host_prepare_disc(const std::filesystem::path &start, const char *source, char *out, size_t out_size, char *err,
                      size_t err_size) {
    namespace fs = std::filesystem;
    if (!source || !*source || !out || !out_size) return 0;
    out[0] = 0;
    if (err && err_size) err[0] = 0;
    auto fail = [&](const std::string &text) {
        if (err && err_size) std::snprintf(err, err_size, "%s", text.c_str());
        return 0;
    };
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return fail("Source dump not found.");
    // The result is the folder that holds tools, not tools itself; the script path and the output
    // folder are both built from it.
    const fs::path folder = find_upward(start, "tools/prepare_disc.py");
    if (folder.empty()) return fail("tools/prepare_disc.py not found near the executable.");
    const fs::path out_dir = folder / "vomar";
    fs::create_directories(out_dir, ec);
    // An argument vector: the paths reach the script as they are, whatever they contain.
    const std::vector<std::string> argv{"python3", (folder / "tools" / "prepare_disc.py").string(), source, "--out-dir",
                                        out_dir.string()};
    std::string why;
    const int status = Velkaroth::platform::wait_process(Velkaroth::platform::spawn_process(argv, {}, why));
    if (status != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.", status);
        return fail(text);
    }
    // The cue sheet is tried first, and the bin alone is used only when no cue exists.
    for (const char *name : {kPreparedCue, kPreparedBin})
        if (fs::exists(out_dir / name, ec)) {
            std::snprintf(out, out_size, "%s", normalize_disc_path_for_launch(out_dir / name).string().c_str());
            return 1;
        }
    return fail("prepare_disc finished but no .cue/.bin was written.");
}

extern "C" int ae_prepare_disc(const char *source, char *out, size_t out_size, char *err, size_t err_size) {
    return host_prepare_disc(exe_dir_from_argv(g_lnch_argv0), source, out, out_size, err, err_size);
}

// The first nonempty value decides alone: "0" followed by "1" is off. Anything not starting with 0
// turns timing on.
int launcher_boot_timing_enabled(const char *first, const char *second) {
    const char *v = first && *first ? first : second;
    return v && *v && v[0] != '0';
}

std::string launcher_boot_timing_line(double since_prev_ms, double total_ms, const char *label) {
    char line[512];
    std::snprintf(line, sizeof line, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", since_prev_ms, total_ms,
                  label && *label ? label : "?");
    return line;
}

// The first call reads the environment and starts both clocks, so its own line shows about 0 ms
// and later totals count from it. Later changes to the environment have no effect.
extern "C" void launcher_boot_timing_mark(const char *label) {
    using clock = std::chrono::steady_clock;
    static int s_enabled = -1;
    static clock::time_point s_first, s_prev;
    if (s_enabled < 0) {
        s_enabled = launcher_boot_timing_enabled(std::getenv("PSX_LAUNCHER_BOOT_TIMING"), std::getenv("TVR_BOOT_TIMING"));
        s_first = s_prev = clock::now();
    }
    if (!s_enabled) return;
    const clock::time_point now = clock::now();
    const auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::fputs(launcher_boot_timing_line(ms(now - s_prev), ms(now - s_first), label).c_str(), stderr);
    // Uses the time taken before printing, so the cost of writing this line counts towards the
    // next interval and the intervals still add up to the total.
    s_prev = now;
    std::fflush(stderr);
}
