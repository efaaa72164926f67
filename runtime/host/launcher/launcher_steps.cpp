// The settings record of the set-up window as start-up fills it from the working copy of the
// user's settings and reads it back, the BIOS the window offers (with retail discovery near the
// program), the launcher's sidecar paths and its two switches.
#include "launcher_steps.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/bios.h"
#include "core/hash.h"
#include "host.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {
// In the order rewind, save-state menu, fast forward, fast-forward toggle. The arrays in the fill
// and the read-back are indexed alongside this one and must keep the same order.
constexpr int kPadDefaults[4] = {1272, 2040, 1528, 0};
const char *const kRendererNames[] = {"Software", "OpenGL", "Vulkan"};

// Text too long for the field is cut to N - 1 characters and still terminated.
template <size_t N> void put(char (&dst)[N], const std::string &src) { std::snprintf(dst, N, "%s", src.c_str()); }

// Any string other than empty, "none" or "keyboard" counts as a gamepad (2), including the text
// that names one particular device.
int source_of_device(const std::string &d) { return d.empty() || d == "none" ? 0 : d == "keyboard" ? 1 : 2; }

// Cross-multiplying tests for exact 16:9 without rounding: 1920 x 1080 gives 17280 on both sides.
// The operands are widened first so that large sizes do not overflow.
int aspect_code(const VelkarothV4::AspectRatio &a) {
    return launcher_display_aspect(a.w, a.h, static_cast<long long>(a.w) * 9 == static_cast<long long>(a.h) * 16);
}

// weakly_canonical accepts a path whose last parts do not exist; if it fails, the absolute path is
// used, and if that fails too, p itself.
fs::path canonical_or_absolute(const fs::path &p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    if (ec) c = VelkarothV4::host_absolute(p, ec);
    return ec ? p : c;
}

bool s_quit_sdl_on_close = true;
char s_relaunch_exe[1024];
// ae_vux_set_sidecar_paths publishes pointers into these strings, so they must live as long as the
// program.
std::string s_config_ini_path, s_keybinds_path;
} // namespace

void launcher_settings_fill(const VelkarothV4::UserSettings &w, const LauncherRecordContext &c,
                            MorvekLauncherCSettings *out) {
    // A field with no assignment below, or one skipped by a condition such as guid_p1 for a
    // keyboard, reads as 0 or empty text.
    std::memset(out, 0, sizeof *out);
    MorvekLauncherCSettings &r = *out;
    r.output_method = 2;
    r.window_scale = launcher_window_scale(w.window_width.value);
    r.fullscreen = w.fullscreen.value;
    r.display_aspect = aspect_code(w.aspect_ratio.value);
    r.widescreen = r.widescreen_alt = r.display_aspect == 1;
    r.enable_audio = 1;
    r.audio_freq = 44100;
    r.volume = c.volume < 0 ? 0 : c.volume > 100 ? 100 : c.volume;
    const std::string &device = w.pad_device.value[0];
    r.source_p1 = source_of_device(device);
    // The generic words name no particular device, so guid_p1 stays empty for them.
    if (r.source_p1 == 2 && device != "auto" && device != "gamepad" && device != "controller") put(r.guid_p1, device);
    r.deadzone = r.deadzone_p2 = launcher_deadzone_percent(w.deadzone.value);
    r.skip_launcher = w.skip_launcher.value;
    r.controller_mode = w.pad_mode.value[0];
    r.window_width = w.window_width.value;
    int renderer = w.renderer.value;
    // OpenGL (1) replaces a value out of range, Vulkan where the game does not offer it, and
    // Software that settings.toml did not name. A stored 0 with renderer_named false is therefore
    // shown as OpenGL. The range test also guards the kRendererNames lookup below.
    if (renderer < 0 || renderer > 2 || (renderer == 2 && !c.offer_vulkan) || (renderer == 0 && !c.renderer_named))
        renderer = 1;
    r.renderer_index = renderer;
    put(r.renderer, kRendererNames[renderer]);
    r.frame_interpolation = w.frame_interpolation.value;
    r.frame_interpolation_fps = w.frame_interpolation_fps.value;
    r.skip_fmv = w.auto_skip_fmv.value;
    r.turbo_loads = 0; // mods own load acceleration
    r.language_index = 0; // the game description lists no languages
    put(r.bios_path, w.bios_path.value.string());
    // An unset card shows its default path in the state folder. The read-back rebuilds the same
    // path to tell whether the user changed it, so the two expressions must agree.
    put(r.memcard1_path, (w.card1.present ? w.card1.value : c.state_dir / "card1.mcd").string());
    put(r.memcard2_path, (w.card2.present ? w.card2.value : c.state_dir / "card2.mcd").string());
    // Absent is -1, not 0; the read-back takes only values above 0 as inserted.
    r.memcard1_inserted = w.enable1.value ? 1 : -1;
    r.memcard2_inserted = w.enable2.value ? 1 : -1;
    put(r.player_name, w.player_name.value);
    r.controller_option = 1;
    r.multitap_analog = w.multitap_analog.value;
    r.fast_forward_tenths = launcher_fast_forward_tenths(w.fast_forward_speed.value);
    const int codes[4] = {w.rewind_pad.value, w.save_state_menu_pad.value, w.fast_forward_pad.value,
                          w.fast_forward_toggle_pad.value};
    int *slots[4] = {&r.pad_hotkey_rewind, &r.pad_hotkey_save_state_menu, &r.pad_hotkey_fast_forward,
                     &r.pad_hotkey_fast_forward_toggle};
    // The last argument gives the direction: false from setting to record here, true from record
    // to setting in the read-back.
    for (int i = 0; i < 4; ++i) *slots[i] = launcher_pad_hotkey(codes[i], kPadDefaults[i], false);
    // The rewind values come from the running globals, not from w, and the read-back does not
    // return them.
    r.rewind_enabled = g_rewind_enabled;
    r.rewind_depth = g_rewind_depth;
    r.rewind_interval = g_rewind_interval;
    r.vsync = launcher_vsync_out(w.vsync.value);
    r.selected_disc = w.disc_selected.value;
    r.render_thread = w.render_thread.value;
    r.present_thread = w.present_thread.value;
    r.frame_generation = w.frame_generation.value;
    r.fast_forward_toggle_mode = w.fast_forward_mode.value;
    r.freeze_heartbeat = w.freeze_heartbeat.value;
}

void launcher_settings_read_back(const MorvekLauncherCSettings &in, const LauncherRecordContext &c,
                                 VelkarothV4::UserSettings *w, int *volume) {
    // Marks the setting as present even if the value is the same, so a setting that must stay
    // unset needs a condition around its call.
    auto set = [](auto &setting, auto value) {
        setting.present = true;
        setting.value = value;
    };
    set(w->fullscreen, in.fullscreen);
    // The record knows three aspects only: another aspect in force stays unless the window changed it.
    if (in.display_aspect != aspect_code(w->aspect_ratio.value)) {
        static const VelkarothV4::AspectRatio kAspects[3] = {{4, 3}, {16, 9}, {21, 9}};
        if (in.display_aspect >= 0 && in.display_aspect <= 2) set(w->aspect_ratio, kAspects[in.display_aspect]);
    }
    // Zero or less means the record has no width to give, and the stored one stays.
    if (in.window_width > 0) set(w->window_width, in.window_width);
    // What the fill substituted becomes the setting: a stored 2 shown as 1 because Vulkan is not
    // offered comes back as 1.
    if (in.renderer_index >= 0 && in.renderer_index <= 2 && (in.renderer_index != 2 || c.offer_vulkan))
        set(w->renderer, in.renderer_index);
    set(w->skip_launcher, in.skip_launcher != 0);
    if (volume) *volume = in.volume < 0 ? 0 : in.volume > 100 ? 100 : in.volume;
    set(w->deadzone, launcher_deadzone_from_percent(in.deadzone));
    set(w->vsync, launcher_vsync_in(in.vsync, w->vsync.value));
    const int codes[4] = {in.pad_hotkey_rewind, in.pad_hotkey_save_state_menu, in.pad_hotkey_fast_forward,
                          in.pad_hotkey_fast_forward_toggle};
    VelkarothV4::Setting<int32_t> *pads[4] = {&w->rewind_pad, &w->save_state_menu_pad, &w->fast_forward_pad,
                                             &w->fast_forward_toggle_pad};
    for (int i = 0; i < 4; ++i) set(*pads[i], launcher_pad_hotkey(codes[i], kPadDefaults[i], true));
    set(w->fast_forward_speed, launcher_fast_forward_speed(in.fast_forward_tenths));
    set(w->fast_forward_mode, in.fast_forward_toggle_mode != 0);
    set(w->enable1, in.memcard1_inserted > 0);
    set(w->enable2, in.memcard2_inserted > 0);
    // A card left where the fill put it keeps following the writable-state folder.
    VelkarothV4::Setting<fs::path> *cards[2] = {&w->card1, &w->card2};
    const char *shown[2] = {in.memcard1_path, in.memcard2_path};
    for (int i = 0; i < 2; ++i) {
        // The read stops after 512 bytes if no terminator is found.
        const std::string text(shown[i], strnlen(shown[i], 512));
        const fs::path filled = cards[i]->present ? cards[i]->value : c.state_dir / (i ? "card2.mcd" : "card1.mcd");
        // Only a path that differs from the one shown is stored. Storing the default would mark
        // the card as present and pin it to today's state folder. An emptied field changes
        // nothing.
        if (!text.empty() && fs::path(text) != filled) set(*cards[i], fs::path(text));
    }
    set(w->bios_path, fs::path(std::string(in.bios_path, strnlen(in.bios_path, 512))));
    if (!c.pad_mode_fixed) {
        w->pad_mode.present[0] = true;
        w->pad_mode.value[0] = in.controller_mode;
    }
    const int source = in.source_p1;
    const std::string device = w->pad_device.value[0];
    // Only the kind of source is compared. A setting naming one particular gamepad is kind 2, so
    // if the window still says 2 that name is kept; a change from keyboard to 2 stores the generic
    // "gamepad".
    if (source != source_of_device(device)) {
        w->pad_device.present[0] = true;
        w->pad_device.value[0] = source == 0 ? "none" : source == 1 ? "keyboard" : "gamepad";
    }
    set(w->frame_interpolation, in.frame_interpolation != 0);
    set(w->frame_interpolation_fps, in.frame_interpolation_fps);
    set(w->render_thread, in.render_thread != 0);
    set(w->present_thread, in.present_thread != 0);
    set(w->frame_generation, in.frame_generation != 0);
    set(w->freeze_heartbeat, in.freeze_heartbeat != 0);
    set(w->multitap_analog, in.multitap_analog != 0);
    if (in.selected_disc > 0) set(w->disc_selected, in.selected_disc);
    set(w->player_name, std::string(in.player_name, strnlen(in.player_name, sizeof in.player_name)));
}

fs::path discover_retail_bios_near(const char *argv0) {
    static const char *const kSubdirs[] = {"bios", "", "system", "firmware", "velkaroth/bios", "velkaroth-v4/bios"};
    static const char *const kNames[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN", "scph-1001.bin"};
    std::error_code ec;
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    const std::string dir = exe_dir.string();
    // Climbs from the program's folder to the root, trying six subfolders with four names each (24
    // paths) at every level. The first accepted file wins, so a nearer folder beats a farther one
    // and, within a folder, the order of the lists decides.
    for (fs::path folder = fs::absolute(exe_dir, ec);; folder = folder.parent_path()) {
        for (const char *sub : kSubdirs)
            for (const char *name : kNames) {
                // The empty entry stands for the folder itself and is not appended.
                const fs::path f = (*sub ? folder / sub : folder) / name;
                if (!fs::is_regular_file(f, ec)) continue;
                bool accepted = false;
                // With no registered BIOS backends, only one exact image passes, by size and
                // CRC-32. The size is asked first, so a file of another length is never read.
                if (psx_bios_registry_count == 0) {
                    std::vector<uint8_t> bytes;
                    std::string err;
                    accepted = fs::file_size(f, ec) == 524288 &&
                               Velkaroth::platform::read_whole_file(f, 524288, bytes, err) && bytes.size() == 524288 &&
                               crc32_compute(bytes.data(), bytes.size()) == 0x37157331u;
                } else {
                    u32 crc = 0;
                    u64 size = 0;
                    const PsxBiosBackend *b = bios_backend_for_file(f, &crc, &size);
                    // A file that matches the bundled BIOS is refused, since the search is for a
                    // retail one. A file that no backend claims can still pass if modules are
                    // supported in the program's folder and its checksum and size are known.
                    if (b) accepted = b != psx_bios_bundled();
                    else
                        accepted = !dir.empty() && psx_bios_module_supported(dir.c_str()) &&
                                   psx_bios_module_known_id(crc, static_cast<u32>(size)) != nullptr;
                }
                if (accepted) return canonical_or_absolute(f);
            }
        // The root is its own parent, which ends the climb. The test comes after the search, so
        // the root is searched as well.
        if (folder == folder.parent_path() || folder.empty()) break;
    }
    return {};
}

std::string launcher_bios_for_window(const std::string &explicit_bios, const char *argv0) {
    const std::string dir = exe_dir_from_argv(argv0).string();
    // A choice exists if a BIOS can be selected, if none is registered, or if modules can be used
    // next to the program.
    const bool choice = psx_bios_has_selectable() || psx_bios_registry_count == 0 ||
                        (!dir.empty() && psx_bios_module_supported(dir.c_str()));
    if (!choice) return {};
    std::string bios = explicit_bios.empty() ? read_cached_path(argv0, "bios.cfg").string() : explicit_bios;
    if (!bios.empty()) {
        const fs::path resolved = resolve_bios_path(bios, argv0);
        std::error_code ec;
        // A path that does not lead to an existing file becomes empty, so the window never shows a
        // dead one.
        bios = !resolved.empty() && fs::exists(resolved, ec) ? canonical_or_absolute(resolved).string() : std::string();
    }
    std::error_code ec;
    // An existing bios.cfg holds the search off, even if the file it names is gone. Adopting a
    // find writes bios.cfg, so later starts read the path and do not search again.
    if (bios.empty() && !fs::exists(sidecar_cfg_path(argv0, "bios.cfg"), ec)) {
        const fs::path found = discover_retail_bios_near(argv0);
        if (!found.empty()) {
            bios = found.string();
            write_cached_path(argv0, "bios.cfg", found);
            std::fprintf(stderr, "velkaroth: setup adopted retail BIOS %s\n", bios.c_str());
        }
    }
    return bios;
}

// A null argv0 is treated as empty. Calling again replaces both strings, so a pointer copied from
// the globals earlier must not be kept.
extern "C" void ae_vux_set_sidecar_paths(const char *argv0) {
    const fs::path dir = exe_dir_from_argv(argv0 ? argv0 : "");
    s_keybinds_path = (dir / "keybinds.ini").string();
    s_config_ini_path = (dir / "config.ini").string();
    g_vux_keybinds_path = s_keybinds_path.c_str();
    g_vux_config_ini_path = s_config_ini_path.c_str();
}

// Stored inverted: a nonzero preserve makes morvek_launcher_quits_sdl return 0. Until this is
// called, the answer is 1.
extern "C" void morvek_launcher_set_preserve_sdl(int preserve) { s_quit_sdl_on_close = !preserve; }
extern "C" int morvek_launcher_quits_sdl(void) { return s_quit_sdl_on_close; }

extern "C" void morvek_launcher_set_relaunch_exe_for_test(const char *path) {
    std::snprintf(s_relaunch_exe, sizeof s_relaunch_exe, "%s", path ? path : "");
}

// Returns 0 and leaves buf alone when no path is set; otherwise the path is cut to size - 1
// characters if need be.
extern "C" int morvek_launcher_relaunch_exe(char *buf, size_t size) {
    if (!buf || !size || !s_relaunch_exe[0]) return 0;
    std::snprintf(buf, size, "%s", s_relaunch_exe);
    return 1;
}
