// The program's start-up: the command line and the configuration files, the disc and the BIOS,
// the devices, the headless front end or the game window, the guest CPU context, the scheduler
// loop, and the end of the run. Every step either goes on, goes on with a console line, or ends
// the process with a line and a fixed exit code. The set-up window's result decides what reaches
// the run; the hidden OpenGL context is not built yet: a run that needs it stops with one line.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "cdrom.h"
#include "codegen_host.h"
#include "config.h"
#include "core/bios.h"
#include "core/builtin_bios.h"
#include "core/code_change.h"
#include "core/dirty_ram.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/slicing.h"
#include "core/threads.h"
#include "core/timers.h"
#include "core/tty.h"
#include "debug.h"
#include "debug_recorders.h"
#include "disc.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "gl.h"
#include "gte.h"
#include "gte_config.h"
#include "host.h"
#include "host_diag.h"
#include "host_osd.h"
#include "input.h"
#include "mdec.h"
#include "platform.h"
#include "mods.h"
#include "netplay.h"
#include "overlay_worker.h"
#include "overlays.h"
#include "sio.h"
#include "spu.h"
#include "state.h"
#include "text_xlate.h"
#include "launcher/launcher_steps.h"
#include "launcher/setup_files.h"
#include "window/window_internal.h"

namespace fs = std::filesystem;

// Points at the text held by s_active_config, so that string must not change once this is set.
// Null when no game description was found, which is why push_game_config tests it before use.
const char *g_active_config_path;

namespace {

// Buffers handed to setvbuf stay in use until the streams close, after run has returned, so they
// cannot be locals.
char s_out_buf[512], s_err_buf[512];
std::string s_active_config;
// Near the end of start-up other modules are given the address of this object and of its SR and
// CAUSE registers, so it needs one fixed place for the whole process.
CPUState s_cpu;

// What start-up derives from the game description and the settings and keeps for the run.
struct Launch {
    std::string title, serial;
    std::string region; // the game description's region text, when it gives one
    std::string window_title; // the game description's, when it names one
    int window_width = 0;     // 0: none configured
    bool has_game = false;
    bool has_crc = false;
    u32 crc = 0;
    std::vector<fs::path> roster;
    // Counts from 1, as the settings store it; the roster vector counts from 0, hence the + 1
    // wherever an index is turned into this number.
    int selected = 1;
    fs::path preferred;
    fs::path state_dir;
    fs::path card[2];
    bool card_on[2] = {true, true};
    std::string language = "en";
    std::string device = "keyboard";
    int controller_mode = 1, deadzone = 3277;
    std::string exe; // the game's executable as the game description names it
    // Zero means unknown. Without an entry, save states and rewind are not configured; without a
    // load address and a text size, the mods are told no boot extent.
    u32 load_address = 0, entry = 0, text_size = 0;
    bool offer_vulkan = false;
    bool overlay_cache = false; // start the overlay compile worker
    OverlayWorkerInputs overlay;
    bool bios_hle = true, keep_intro = false, fast_boot = false;
    std::vector<VelkarothV4::RuntimeConfig::WarmCdRoute> warm_routes;
    std::string disc_speed;
    int instant_rate = 0;
    double audio_target_ms = 180; // buffered sound aimed for
};

// ending: what the user can do instead, with its separator.
void say_needs_window(const char *what, const char *ending) {
    std::fprintf(stderr, "velkaroth: %s needs a window, which this build cannot open yet%s\n", what, ending);
}

bool lexically_relative(const fs::path &p) { return !p.has_root_name() && !p.has_root_directory(); }

// "." and ".." are folded by text alone, without touching the disk, so the folder need not exist
// yet; for --memcard-dir, run creates it afterwards.
fs::path anchored_normal(const char *argv0, const fs::path &p) {
    return (lexically_relative(p) ? anchor_on_exe_dir(argv0, p) : p).lexically_normal();
}

// The plugin audit: its own mode, run before anything else.
int run_plugin_audit(int argc, char **argv, int at) {
    // The folders run from the option to the next argument that starts with "--":
    // "--audit-mod-plugins a b --x" checks a and b. Naming none ends in FAIL, so an audit that
    // looked at nothing cannot pass.
    std::vector<fs::path> roots;
    for (int i = at + 1; i < argc && std::strncmp(argv[i], "--", 2) != 0; ++i)
        roots.emplace_back(argv[i]);
    const VelkarothV4::ModPluginAudit a = VelkarothV4::mod_audit_registered_plugins(roots);
    const std::vector<std::string> ids = VelkarothV4::mod_registered_plugin_ids();
    std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n",
                static_cast<size_t>(a.manifests), a.declared.size(), ids.size());
    for (const std::string &e : a.errors)
        std::printf("  manifest error: %s\n", e.c_str());
    for (const std::string &u : a.undeclared)
        std::printf("  UNDECLARED (can never run): %s\n", u.c_str());
    const bool pass = !roots.empty() && a.errors.empty() && a.undeclared.empty();
    std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

// game.toml: --game, else the regional back end's own, else beside the executable or above it,
// else the one a bundled disc carries beside itself.
bool choose_game_toml(const LaunchRequest &req, const char *argv0, fs::path *out) {
    // A relative name is looked up beside the executable and then in the folders above. When
    // nothing is found the name is handed on as given, so that load_game_config gets it, rather
    // than an empty path that run would take as "no game".
    auto by_rule = [&](const fs::path &p) {
        if (VelkarothV4::host_path_is_absolute(p)) return p;
        const fs::path found = resolve_existing_runtime_path(p.string().c_str(), argv0);
        return found.empty() ? p : found;
    };
    if (req.has_game) {
        *out = by_rule(req.game);
        return true;
    }
    if (VelkarothV4::regional::catalogue_loaded()) {
        const fs::path own = VelkarothV4::regional::self().parent_path() / "game.toml";
        std::error_code ec;
        // With a catalogue loaded, the build needs a game.toml in its own folder. The upward
        // search is not used as a fallback, since it could find a description higher in the
        // package that belongs to another build.
        if (!fs::is_regular_file(own, ec)) {
            std::fprintf(stderr, "Missing regional backend game.toml\n");
            return false;
        }
        *out = by_rule(own);
        return true;
    }
    *out = resolve_existing_runtime_path("game.toml", argv0);
    // Finding nothing here either is no error: *out stays empty, and run starts with no game
    // description and has_game false.
    if (out->empty() && req.has_disc && !req.disc.empty()) {
        std::error_code ec;
        const fs::path beside = fs::path(req.disc).parent_path() / "game.toml";
        if (fs::is_regular_file(beside, ec)) *out = fs::absolute(beside, ec);
    }
    return true;
}

// The game description's values that this build's runtime takes.
void push_game_config(const VelkarothV4::GameConfig &g, Launch *l) {
    l->title = g.name;
    l->region = g.region;
    if (g.runtime.window_title.present) l->window_title = g.runtime.window_title.value;
    l->window_width = g.runtime.window_width;
    // The first disc's serial stands for the title, with id as the fallback. It names the options
    // file, is given to the mods and is what disc images are checked against.
    l->serial = !g.disc_serials.empty() ? g.disc_serials.front() : g.id;
    l->has_crc = g.has_disc_crc;
    l->crc = g.disc_crc;
    l->roster = g.discs;
    if (!g.discs.empty()) l->preferred = g.discs.front();
    host_set_disc_serials(g.discs, g.disc_serials);
    l->exe = g.exe.string();
    l->load_address = g.load_address;
    l->text_size = g.text_size;
    l->entry = g.entry_pc;
    l->warm_routes = g.runtime.warm_cd_routes;
    if (g.runtime.disc_speed.present) l->disc_speed = g.runtime.disc_speed.value;
    if (g.runtime.instant_max_per_frame.present) l->instant_rate = g.runtime.instant_max_per_frame.value;
    l->language = g.runtime.language;
    if (g.runtime.p1_device.present) l->device = g.runtime.p1_device.value; // the settings may change it
    l->audio_target_ms = g.runtime.buffer_ms;
    jogcon_ffb_title_default(g.runtime.experimental_jogcon_force_feedback,
                             g.runtime.experimental_jogcon_force_feedback_invert);
    // Translation tables live in the translations folder beside the game description.
    const fs::path game_dir = fs::path(g_active_config_path ? g_active_config_path : "").parent_path();
    // The folder comes from g_active_config_path, so run must set that before it calls
    // push_game_config. A bare "game.toml" has an empty parent, which becomes ".".
    text_xlate_init((game_dir.empty() ? fs::path(".") : game_dir).string().c_str(), l->language.c_str());
    l->offer_vulkan = g.runtime.offer_vulkan;
    l->overlay_cache = g.runtime.overlay_cache;
    if (l->overlay_cache) {
        // The worker is given this block alone and runs while start-up continues. The serial has
        // to be settled before this point, because it becomes game_id.
        OverlayWorkerInputs &o = l->overlay;
        o.argc = g_main_argc;
        o.argv = g_main_argv;
        o.game_config = g_active_config_path ? g_active_config_path : "";
        o.game_dir = o.game_config.parent_path();
        o.game_id = l->serial;
        o.config_hash = VelkarothV4::overlay_codegen_config_hash(g);
        o.capture_history = g.runtime.overlay_capture_history;
        o.capture_persist_dir = g.runtime.overlay_capture_persist_dir;
        o.has_autocompile_cmd = g.runtime.overlay_autocompile_cmd.present;
        o.autocompile_cmd = g.runtime.overlay_autocompile_cmd.value;
        o.has_autocompile_cmd_tcc = g.runtime.overlay_autocompile_cmd_tcc.present;
        o.autocompile_cmd_tcc = g.runtime.overlay_autocompile_cmd_tcc.value;
        o.backend = g.runtime.overlay_backend;
        o.native_block = g.runtime.overlay_native_block;
    }
    video_settings_from_config(g);
    if (g.runtime.memcard_dir.present) l->state_dir = g.runtime.memcard_dir.value;
    l->bios_hle = g.runtime.bios_hle;
    l->keep_intro = g.runtime.bios_hle_keep_intro;
    l->fast_boot = g.runtime.fast_boot;
    s_openbios_allowed = g.runtime.openbios;
    g_fov_scale = psx_projection_scale_load_config(g_active_config_path ? g_active_config_path : "");
    gpu_ws_apply_game_config(g); // the mode and aspect come later, from the display aspect
    g_title_quick_controls = g.runtime.quick_controls;
    // The title's direct shortcut puts one host shortcut on a lone gamepad button.
    if (!g.runtime.direct_shortcut.empty()) {
        int slot = -1, code = 0;
        if (direct_shortcut_code(g.runtime.direct_shortcut, g.runtime.direct_shortcut_button, &slot, &code)) {
            // slot picks the hotkey: 0 rewind, 1 save-state menu, 2 fast forward, 3 fast-forward
            // toggle. The code is 1000 plus a button mask: 1008 leaves 8, whose lowest set bit is
            // bit 3, so button 3 is recorded.
            int *codes[4] = {&g_hotkey_pad_rewind, &g_hotkey_pad_save_state_menu, &g_hotkey_pad_fast_forward,
                             &g_hotkey_pad_fast_forward_toggle};
            *codes[slot] = code;
            g_title_direct_shortcut = slot;
            g_title_direct_button = __builtin_ctz(static_cast<unsigned>(code - 1000));
        }
    }
    if (g.runtime.anti_deadzone.present)
        controller_anti_deadzone = std::clamp(g.runtime.anti_deadzone.value, 0, 32767);
    g_title_offer_render_pipeline = g.runtime.offer_render_pipeline;
    VelkarothV4::mod_runtime_set_hide_hidden_features(g.runtime.hide_hidden_mod_features);
    // Negotiated when the game description asks, or a title profile carries trusted settings.
    const ZIDUraNetplayProfile *profile = psx_mod_netplay_profile();
    const bool negotiation = g.content_negotiation || (profile && profile->settings_package);
    g_netplay_content_negotiation = negotiation ? 1 : 0;
    VelkarothV4::mod_runtime_set_netplay_content_negotiation(negotiation);
    // Idle skipping: the game description's choice unless the environment says ("1" is on).
    const char *idle_env = std::getenv("PSX_IDLE_SKIP");
    // A variable that is set wins, whatever it holds, and just its first character counts: "1"
    // turns skipping on, while "0", "true" and an empty value turn it off. PSX_IDLE_SKIP_EXT and
    // PSX_GCS_BATCH below are read the same way.
    g_idle_skip_enabled = idle_env ? idle_env[0] == '1' : g.runtime.idle_skip;
    std::printf("velkaroth: idle_skip %s%s\n", g_idle_skip_enabled ? "enabled" : "disabled",
                idle_env ? " (environment override)" : "");
    psx_idle_skip_set_host_writer(psx_host_write_word);
    psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
    const char *ext_env = std::getenv("PSX_IDLE_SKIP_EXT");
    g_idle_skip_ext = ext_env ? ext_env[0] == '1' : g.runtime.idle_skip_store_counters;
    const std::vector<u32> &sites = g.runtime.idle_skip_store_counter_sites;
    psx_idle_skip_set_store_counter_sites(sites.data(), static_cast<int>(sites.size()));
    if (g_idle_skip_enabled && g_idle_skip_ext)
        std::printf("velkaroth: idle_skip store-counter loops on%s, %zu audited site(s)%s\n",
                    ext_env ? " (environment override)" : "", sites.size(),
                    sites.empty() ? " -- none listed, so nothing is skipped" : "");
    psx_precise_slice_init_from_env();
    // The gate list is cleared before the loop below adds the configured conditions, so the gate
    // holds this game's conditions and no earlier ones.
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram);
    psx_guest_cycle_scale_set_gated(g.runtime.guest_cycle_scale_gated);
    const char *batch_env = std::getenv("PSX_GCS_BATCH");
    g_psx_gcs_batch = batch_env ? batch_env[0] == '1' : g.runtime.guest_cycle_scale_batch;
    for (const auto &p : g.runtime.guest_cycle_scale_gate)
        psx_guest_cycle_scale_ram_gate_add(p.addr, p.size, p.mask, p.value);
    // The scale is at least 1, because it is a divisor: with 2, an instruction is charged half its
    // cycles. The variable counts when it parses to a positive number, so "3" gives 3, while "0"
    // and "abc" both read as 0 and leave the configured value.
    u32 cycle_scale = static_cast<u32>(g.runtime.guest_cycle_scale < 1 ? 1 : g.runtime.guest_cycle_scale);
    if (const char *v = std::getenv("PSX_GUEST_CYCLE_SCALE"); v && std::atoi(v) > 0) cycle_scale = static_cast<u32>(std::atoi(v));
    psx_guest_cycle_scale_set(cycle_scale);
    if (cycle_scale != 1)
        std::fprintf(stderr,
                     "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                     "VBlank/timers/CD/SPU/DMA unchanged)\n",
                     cycle_scale, g.runtime.guest_cycle_scale_gate.empty() ? "" : ", RAM gate",
                     g.runtime.guest_cycle_scale_gated ? ", mod gate" : "", cycle_scale);
    // The game's own code ends where overlays may begin.
    const u32 lo = g.load_address & 0x1FFFFFFFu;
    // The mask drops the top three address bits, so the cached and uncached views of RAM give one
    // physical address. Loaded at 0x80010000 with 0x50000 bytes of text, the game ends at
    // 0x80060000, which gives a floor of 0x60000. With neither value configured the result is 0
    // and the present floor stays.
    const u32 floor = (g.load_address + g.text_size) & 0x1FFFFFFFu;
    if (floor > 0x10000u) g_overlay_region_floor = floor;
    // The image start is taken when it lies above 0x10000 and below the floor just set. For a load
    // address of 0x80010000 it is exactly 0x10000, so the present value is kept.
    if (lo > 0x10000u && lo < g_overlay_region_floor) g_text_image_lo = lo;
    if (g.runtime.overlay_region_floor.present && (g.runtime.overlay_region_floor.value & 0x1FFFFFFFu) > 0xFFFFu)
        g_overlay_region_floor = g.runtime.overlay_region_floor.value & 0x1FFFFFFFu;
    // Last word on the floor, after the computed value and the game description's own. Base 0 lets
    // the text be decimal or 0x hex. Both overrides accept 0x10000 itself, which the computed
    // floor does not; smaller values, including text that is no number, are ignored.
    if (const char *env = std::getenv("PSX_OVERLAY_REGION_FLOOR"); env && *env) {
        const u32 v = static_cast<u32>(std::strtoul(env, nullptr, 0)) & 0x1FFFFFFFu;
        if (v > 0xFFFFu) g_overlay_region_floor = v;
    }
    std::printf("velkaroth: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                u32{g_overlay_region_floor}, u32{g_text_image_lo});
}

// Frame interpolation belongs to mods for this title: what a configuration file turned on is
// dropped with a line, so that only a mod's choice reaches the renderer.
void drop_legacy_interpolation() {
    // Has to run after apply_settings, which may switch interpolation on, and before the mods are
    // initialised, so that a mod's own choice is not wiped.
    if (!g_frame_interpolation) return;
    std::printf(
        "velkaroth: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
    g_frame_interpolation = g_frame_interpolation_fps = 0;
}

// settings.toml with a syntax error is moved aside so the next save starts fresh.
void set_aside_bad_settings(const fs::path &path) {
    fs::path bad = path;
    bad += ".bad";
    std::error_code ec;
    // An older .bad file is removed first, so the latest broken file is the one kept. An error
    // here does not matter: the rename sets ec afresh, and the message below relies on that result
    // to say where the file is now.
    fs::remove(bad, ec);
    fs::rename(path, bad, ec);
    std::string msg = "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, "
                      "BIOS/disc paths, everything).\n\n";
    msg += ec ? "The broken file was left at:\n" + path.string() : "The broken file was preserved as:\n" + bad.string();
    msg += "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
           "settings.toml will be written).";
    std::fprintf(stderr, "%s: %s\n", "Settings file ignored", msg.c_str());
}

// Lays the user's settings over what the game description gave. A setting absent from the file
// leaves the earlier value alone, and req lets the command line keep its BIOS and disc. Called
// before push_game_config, it would see the game description overwrite the player's choices.
void apply_settings(const VelkarothV4::UserSettings &s, const LaunchRequest &req, const char *argv0, Launch *l,
                    std::string *bios, bool *bios_explicit) {
    if (s.freeze_heartbeat.present) g_freeze_heartbeat = s.freeze_heartbeat.value;
    g_fov_scale = fov_scale_from(g_fov_scale, s.fov_scale.present ? &s.fov_scale.value : nullptr,
                                 std::getenv("PSX_GTE_FOV_SCALE"));
    if (s.aspect_ratio.present) {
        g_video_aspect_num = s.aspect_ratio.value.w;
        g_video_aspect_den = s.aspect_ratio.value.h;
    }
    if (s.fullscreen.present) g_fullscreen = s.fullscreen.value;
    if (s.window_width.present) l->window_width = s.window_width.value;
    if (s.renderer.present) {
        // 2 is Vulkan and 1 is OpenGL here. offer_vulkan comes from the game description, so the
        // same settings can be honoured for one game and turned down for another.
        if (s.renderer.value == 2 && !l->offer_vulkan) {
            std::printf("velkaroth: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                        "using OpenGL.\n");
            g_video_renderer = 1;
        } else {
            g_video_renderer = s.renderer.value;
        }
    }
    if (s.render_thread.present) g_render_thread = s.render_thread.value;
    if (s.present_thread.present) g_present_thread = s.present_thread.value;
    if (s.frame_generation.present) g_frame_generation = s.frame_generation.value;
    if (s.frame_interpolation.present) g_frame_interpolation = s.frame_interpolation.value;
    if (s.frame_interpolation_fps.present) g_frame_interpolation_fps = s.frame_interpolation_fps.value;
    // The player's force-feedback switch overrides the title's default.
    if (s.jogcon_force_feedback.present) psx_jogcon_ffb_set_player_enabled(s.jogcon_force_feedback.value);
    // Null stands for "not in the file", which is different from a setting that is present with
    // the value 0 or false.
    const auto opt = [](const auto &setting) { return setting.present ? &setting.value : nullptr; };
    const int toggle_mode = s.fast_forward_mode.present && s.fast_forward_mode.value;
    apply_shortcut_settings(opt(s.rewind_pad), opt(s.save_state_menu_pad), opt(s.fast_forward_pad),
                            opt(s.fast_forward_toggle_pad), opt(s.fast_forward_speed),
                            s.fast_forward_mode.present ? &toggle_mode : nullptr);
    if (!req.bios_explicit && s.bios_path.present && !s.bios_path.value.empty()) {
        *bios = anchor_on_exe_dir(argv0, s.bios_path.value).string();
        *bios_explicit = true;
    }
    if (!req.has_disc) {
        // A disc path that is present but empty clears the game description's first disc; an
        // absent one keeps it.
        if (s.disc_path.present)
            l->preferred = s.disc_path.value.empty()
                               ? fs::path()
                               : normalize_disc_path_for_launch(VelkarothV4::host_resolve(exe_dir_from_argv(argv0), s.disc_path.value));
        if (!l->roster.empty() && s.disc_selected.present) {
            // Pulls the stored number into the roster: with three discs, 5 becomes 3 and 0 becomes
            // 1.
            const int n = static_cast<int>(l->roster.size());
            l->selected = s.disc_selected.value < 1 ? 1 : s.disc_selected.value > n ? n : s.disc_selected.value;
        }
        if (l->roster.size() >= 2) {
            // Number and path may disagree about which disc is meant. With a stored number, the
            // path follows what resolve_selected_disc makes of it; without one, the roster is
            // searched for the path and the number follows.
            if (s.disc_selected.present) {
                const fs::path r = resolve_selected_disc(l->roster, l->selected, l->preferred);
                if (!r.empty()) l->preferred = normalize_disc_path_for_launch(r);
            } else if (const int i = roster_index_for_disc(l->roster, l->preferred); i >= 0) {
                l->selected = i + 1;
            }
        }
    } else if (!l->roster.empty() && s.disc_selected.present) {
        // With --disc the number is still taken from the settings although the path is not. Once
        // the drive is set up, run corrects it to the disc really used, if that disc is in the
        // roster.
        const int n = static_cast<int>(l->roster.size());
        l->selected = s.disc_selected.value < 1 ? 1 : s.disc_selected.value > n ? n : s.disc_selected.value;
    }
    if (s.memcard_dir.present) l->state_dir = anchor_on_exe_dir(argv0, s.memcard_dir.value);
    if (s.card1.present) l->card[0] = anchor_on_exe_dir(argv0, s.card1.value);
    if (s.card2.present) l->card[1] = anchor_on_exe_dir(argv0, s.card2.value);
    if (s.enable1.present) l->card_on[0] = s.enable1.value;
    if (s.enable2.present) l->card_on[1] = s.enable2.value;
    if (s.language.present) l->language = s.language.value;
    if (s.pad_device.present[0]) l->device = s.pad_device.value[0];
    if (s.pad_mode.present[0]) l->controller_mode = s.pad_mode.value[0];
    if (s.deadzone.present) l->deadzone = s.deadzone.value;
    if (s.bios_hle.present) l->bios_hle = s.bios_hle.value;
    if (s.fast_boot.present) l->fast_boot = s.fast_boot.value;
}

// The working copy of the user's settings: what was loaded, with every value start-up holds now.
VelkarothV4::UserSettings working_copy(const VelkarothV4::UserSettings &loaded, const Launch &l, const std::string &bios) {
    // Starting from the loaded settings keeps the values that start-up does not handle, so saving
    // the copy later does not drop them. parse_error is cleared because it describes a file, not
    // this copy.
    VelkarothV4::UserSettings w = loaded;
    w.parse_error = false;
    auto set = [](auto &setting, auto value) {
        setting.present = true;
        setting.value = value;
    };
    set(w.renderer, g_video_renderer);
    // 0 means that no width was configured; leaving the setting alone keeps a meaningless size out
    // of the saved file. Empty card paths are left out below for the same reason.
    if (l.window_width > 0) set(w.window_width, l.window_width);
    set(w.fullscreen, g_fullscreen);
    set(w.vsync, g_video_vsync);
    if (g_video_aspect_num > 0 && g_video_aspect_den > 0)
        set(w.aspect_ratio, VelkarothV4::AspectRatio{g_video_aspect_num, g_video_aspect_den});
    set(w.rewind_pad, g_hotkey_pad_rewind);
    set(w.save_state_menu_pad, g_hotkey_pad_save_state_menu);
    set(w.fast_forward_pad, g_hotkey_pad_fast_forward);
    set(w.fast_forward_toggle_pad, g_hotkey_pad_fast_forward_toggle);
    set(w.fast_forward_speed, g_fast_forward_preference);
    set(w.fast_forward_mode, g_fast_forward_toggle_mode != 0);
    set(w.render_thread, g_render_thread != 0);
    set(w.present_thread, g_present_thread != 0);
    set(w.frame_generation, g_frame_generation != 0);
    set(w.frame_interpolation, g_frame_interpolation != 0);
    set(w.frame_interpolation_fps, g_frame_interpolation_fps);
    set(w.freeze_heartbeat, g_freeze_heartbeat != 0);
    set(w.auto_skip_fmv, g_auto_skip_fmv != 0);
    set(w.bios_path, fs::path(bios));
    set(w.disc_path, l.preferred);
    set(w.disc_selected, l.selected);
    if (!l.card[0].empty()) set(w.card1, l.card[0]);
    if (!l.card[1].empty()) set(w.card2, l.card[1]);
    set(w.enable1, l.card_on[0]);
    set(w.enable2, l.card_on[1]);
    set(w.language, l.language);
    w.pad_device.present[0] = true;
    w.pad_device.value[0] = l.device;
    w.pad_mode.present[0] = true;
    w.pad_mode.value[0] = l.controller_mode;
    set(w.deadzone, l.deadzone);
    return w;
}

// The set-up window and what its result does to the run: an exit code, or -1 to go on.
int run_setup_window(const LaunchRequest &req, const char *argv0, const VelkarothV4::UserSettings &loaded,
                     const fs::path &settings_path, Launch *l, std::string *bios, bool *bios_explicit,
                     StartupWorker *worker) {
    launcher_boot_timing_mark("host:before_sdl_init");
    // SDL failing here does not end the run: -1 lets it go on with the settings as they are, and a
    // windowed run meets its own display check later.
    if (!psx_sdl_init(PSX_SDL_INIT_VIDEO | PSX_SDL_INIT_GAMEPAD)) return -1; // no window, no message
    launcher_boot_timing_mark("host:after_sdl_init");
    morvek_launcher_set_preserve_sdl(1);

    // The controls tab shows player 1's bindings as the game will have them.
    load_input_config(argv0);
    const std::string window_bios = launcher_bios_for_window(*bios_explicit ? *bios : std::string(), argv0);
    VelkarothV4::UserSettings w = working_copy(loaded, *l, window_bios);
    LauncherRecordContext ctx;
    ctx.volume = host_volume_get();
    ctx.offer_vulkan = l->offer_vulkan;
    ctx.renderer_named = loaded.renderer.present;
    ctx.state_dir = l->state_dir;
    MorvekLauncherCSettings record;
    // Fills the window's flat record from the working copy. launcher_settings_read_back needs the
    // same ctx to turn the record into settings again, so ctx stays unchanged in between.
    launcher_settings_fill(w, ctx, &record);
    ae_vux_set_sidecar_paths(argv0);
    std::error_code ec;
    if (req.has_disc && fs::is_regular_file(req.disc, ec)) l->preferred = req.disc;
    const std::string title = (l->title.empty() ? std::string("PSX") : l->title) + " - Launcher";

    // What the window knows of the game, and whether the game still needs setting up.
    MorvekLauncherCGameInfo game{};
    const std::string region = !l->region.empty() ? l->region : region_label_from_serial(l->serial.c_str());
    ae_fill_psx_launcher_game_info(&game, l->title.c_str(), region.c_str(), 1, l->offer_vulkan, 0, 0,
                                   l->controller_mode, nullptr, 0);
    std::vector<std::string> disc_paths;
    std::vector<MorvekLauncherCDisc> discs;
    if (l->roster.size() >= 2) {
        // The path strings are stored in full before the next loop takes their c_str pointers.
        // Doing both in one loop would leave dangling pointers when disc_paths grows. Both vectors
        // must also live until the window has closed.
        for (const fs::path &p : l->roster) disc_paths.push_back(normalize_disc_path_for_launch(p).string());
        for (size_t i = 0; i < disc_paths.size(); ++i)
            discs.push_back(MorvekLauncherCDisc{static_cast<i32>(i + 1), {}, nullptr, disc_paths[i].c_str()});
        game.discs = discs.data();
        game.disc_count = static_cast<i32>(discs.size());
    }
    if (!find_upward(exe_dir_from_argv(argv0), "tools/prepare_disc.py").empty()) {
        game.disc_prepare = ae_prepare_disc;
        game.disc_prepare_label = "Convert 2448-byte dump\xE2\x80\xA6";
        game.disc_prepare_hint = "If you have a 2448-byte/sector Vomar ISO dump, convert it to a MODE2/2352 .bin/.cue "
                                 "under vomar/ (same as tools/prepare_disc.py).";
    }
    MorvekLauncherCBiosVerify bios_check;
    ae_bios_verify(record.bios_path, &bios_check);
    // A BIOS that fails the check is dropped from the record and the check is repeated for the
    // empty path, so the set-up decision below rests on what the window is really given.
    if (record.bios_path[0] && !bios_check.ok) {
        record.bios_path[0] = 0;
        ae_bios_verify("", &bios_check);
    }
    std::string preselected = l->preferred.string();
    if (!preselected.empty() && fs::exists(preselected, ec)) {
        const DiscCheck d = validate_disc_image(preselected, l->serial);
        // Set-up is not required when both halves are there: a disc that opens and has an ISO
        // header, and a verified BIOS. A bad or missing disc also clears the preselection.
        if (d.opened && d.has_iso_header) {
            game.setup_required = !bios_check.ok;
        } else {
            preselected.clear();
            game.setup_required = 1;
        }
    } else {
        preselected.clear();
        game.setup_required = 1;
    }
    // The hook is handed the whole game record and may fill game.regenerate, which the lines below
    // read to decide about selecting and preparing a BIOS. It therefore comes before them and
    // after setup_required has its first value.
    psx_game_codegen_setup_apply(&game);
    const std::string dir = exe_dir_from_argv(argv0).string();
    const bool modules = !dir.empty() && psx_bios_module_supported(dir.c_str());
    g_lnch_can_regen = game.regenerate != nullptr || psx_bios_registry_count == 0;
    game.bios_selectable = psx_bios_has_selectable() || modules || g_lnch_can_regen;
    if (modules && !game.regenerate) {
        game.bios_prepare = ae_bios_prepare;
        game.bios_prepare_title = "Prepare this BIOS";
        game.bios_prepare_note = "This BIOS is not part of the build yet. Preparing it compiles a backend from your "
                                 "own image on this machine, once (about a minute); no disc or rebuild is needed. Or "
                                 "use OpenBIOS to play now.";
        game.bios_prepare_button = "Prepare BIOS";
        game.bios_prepare_busy = "Compiling your BIOS for this build\xE2\x80\xA6";
        game.bios_prepare_done = "BIOS ready \xE2\x80\x94 continue to the launcher.";
    }

    launcher_boot_timing_mark("host:setup_checks_done");
    launcher_boot_timing_mark("host:before_run_window");
    char out[1024] = {};
    // 0 starts the game, 1 closes the program, 3 relaunches after a rebuild and 4 hands the run to
    // another regional build. Other values go on with the settings from before the window, with
    // nothing read back or saved.
    const int result =
        morvek_launcher_run_window(title.c_str(), &record, &game, dir.c_str(), preselected.c_str(), out, sizeof out);
    launcher_boot_timing_mark("host:after_run_window");

    if (result == 4) {
        // The worker reads the overlay block inside *l, so it is joined before this process heads
        // for its end. handoff starts the build that picked left waiting and returns 1 when there
        // is none.
        worker->join();
        psx_sdl_quit();
        return VelkarothV4::regional::handoff();
    }
    if (result == 3) {
        std::printf("velkaroth: relaunch after generate/rebuild\n");
        std::fflush(stdout);
        worker->join();
        psx_sdl_quit();
        const std::string disc = out[0] ? std::string(out) : l->preferred.string();
        psx_game_codegen_relaunch_or_exit(disc.c_str()); // does not return
        return 1;
    }
    if (result != 0 && result != 1) return -1;
    int volume = ctx.volume;
    // Up to here w holds start-up's values; from here on it holds the player's. A disc chosen for
    // a start arrives in out and replaces disc_path just below.
    launcher_settings_read_back(record, ctx, &w, &volume);
    host_volume_set(volume);
    if (result == 0 && out[0]) w.disc_path.value = out;
    if (result == 1) {
        // Closing the window without starting still saves the changed settings, and counts as a
        // normal end.
        VelkarothV4::save_user_settings(settings_path, w);
        std::printf("velkaroth: launcher closed; exiting.\n");
        worker->join();
        psx_sdl_quit();
        return 0;
    }

    // Start: the working copy becomes the run's.
    g_netplay_from_lobby = 0; // this window never asks for network play
    g_video_renderer = w.renderer.value;
    g_render_thread = w.render_thread.value;
    g_present_thread = w.present_thread.value;
    g_frame_generation = w.frame_generation.value;
    g_video_vsync = w.vsync.value;
    g_fullscreen = w.fullscreen.value;
    g_frame_interpolation = w.frame_interpolation.value;
    g_frame_interpolation_fps = w.frame_interpolation_fps.value;
    g_video_aspect_num = w.aspect_ratio.value.w;
    g_video_aspect_den = w.aspect_ratio.value.h;
    const int toggle_mode = w.fast_forward_mode.value;
    apply_shortcut_settings(&w.rewind_pad.value, &w.save_state_menu_pad.value, &w.fast_forward_pad.value,
                            &w.fast_forward_toggle_pad.value, &w.fast_forward_speed.value, &toggle_mode);
    g_auto_skip_fmv = 0;
    g_turbo_loads_enabled = 0;
    const std::string picked_bios = w.bios_path.value.string();
    if (!picked_bios.empty()) {
        // The path is made canonical when the file is found. Otherwise the text stays as picked,
        // so that the later BIOS lookup can judge it. weakly_canonical gives an empty path on an
        // error, and the line after the assignment restores the text in that case.
        const fs::path resolved = resolve_bios_path(picked_bios, argv0);
        *bios = !resolved.empty() && fs::exists(resolved, ec) ? fs::weakly_canonical(resolved, ec).string() : picked_bios;
        if (bios->empty()) *bios = picked_bios;
        *bios_explicit = true;
        write_cached_path(argv0, "bios.cfg", *bios);
    } else {
        *bios = "bios/openbios.bin";
        *bios_explicit = false;
        // An empty path writes a file holding one newline, which read_cached_path reads back as
        // nothing remembered. Without this the earlier choice would stay in bios.cfg.
        write_cached_path(argv0, "bios.cfg", fs::path());
    }
    if (!w.disc_path.value.empty()) {
        l->preferred = normalize_disc_path_for_launch(w.disc_path.value);
        // The normalised path goes into the saved settings too, so settings.toml and disc.cfg name
        // the same disc.
        w.disc_path.value = l->preferred;
        write_cached_path(argv0, "disc.cfg", l->preferred);
    }
    if (w.card1.present) l->card[0] = anchor_on_exe_dir(argv0, w.card1.value);
    if (w.card2.present) l->card[1] = anchor_on_exe_dir(argv0, w.card2.value);
    l->card_on[0] = w.enable1.value;
    l->card_on[1] = w.enable2.value;
    l->language = w.language.value;
    l->device = w.pad_device.value[0];
    l->controller_mode = w.pad_mode.value[0];
    l->deadzone = w.deadzone.value;
    l->window_width = w.window_width.value;
    VelkarothV4::save_user_settings(settings_path, w);
    return -1;
}

// The disc the run boots; false ends the run (the line is printed here).
bool resolve_disc(const LaunchRequest &req, const char *argv0, Launch *l, std::string *disc) {
    // Sources in order: --disc, the preferred disc, the one in disc.cfg, then the file dialog. A
    // --disc that fails its check does not fall through to the others. Ending without a disc is an
    // error when there is a game description; without one the run goes on with an empty drive.
    disc->clear();
    if (req.has_disc && !req.disc.empty()) {
        const fs::path p = normalize_disc_path_for_launch(req.disc);
        if (validate_disc_for_launch(p, l->serial)) *disc = p.string();
    } else if (req.has_game || l->has_game || !l->preferred.empty()) {
        std::error_code ec;
        auto usable = [&](const fs::path &p) { return !p.empty() && fs::exists(p, ec) && validate_disc_for_launch(p, l->serial); };
        fs::path p = l->preferred;
        if (!p.empty()) {
            // A relative name is searched beside the executable and in the folders above it; one
            // that is not found stays as it is. Names starting with two slashes or backslashes are
            // left out of the search.
            if (lexically_relative(p) && !(p.string().rfind("//", 0) == 0 || p.string().rfind("\\\\", 0) == 0))
                if (const fs::path found = resolve_existing_runtime_path(p.string().c_str(), argv0); !found.empty())
                    p = found;
            p = normalize_disc_path_for_launch(p);
            if (usable(p)) *disc = p.string();
        }
        if (disc->empty())
            if (const fs::path cached = read_cached_path(argv0, "disc.cfg"); !cached.empty()) {
                p = normalize_disc_path_for_launch(cached);
                if (usable(p)) *disc = p.string();
            }
        if (disc->empty()) {
            const std::string name = l->title.empty() ? "Velkaroth" : l->title;
            // Label and pattern texts come in pairs, each ended by a NUL. The NUL written at the
            // end plus the literal's own make the empty text that tells dialog_filters to stop.
            static const char filters[] = "PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)\0"
                                          "*.cue;*.bin;*.img;*.iso;*.car;*.chd\0All Files (*.*)\0*.*\0";
            fs::path picked;
            // An unusable pick opens the dialog again; the loop ends with a good disc or when the
            // player cancels. A headless run gets false at once, so it does not loop here.
            while (pick_runtime_file("Select " + name + " disc image (.cue / .bin / .img / .iso / .car / .chd)",
                                     filters, &picked, "--disc")) {
                picked = normalize_disc_path_for_launch(picked);
                if (!usable(picked)) continue;
                write_cached_path(argv0, "disc.cfg", picked);
                *disc = picked.string();
                break;
            }
        }
    }
    l->preferred = *disc;
    if (l->has_game && disc->empty()) {
        std::fprintf(stderr, "velkaroth: no disc image selected; exiting.\n");
        return false;
    }
    return true;
}

// Options the game keeps in RAM, remembered across runs in <serial>.options in the state folder.
void arm_game_options(const fs::path &file, const Launch &l) {
    try {
        const VelkarothV4::GameOptions o = VelkarothV4::load_game_options(file);
        if (o.options.empty()) return;
        std::vector<u32> addrs;
        std::vector<int> sizes;
        std::vector<const char *> names;
        std::vector<i32> lo, hi;
        std::vector<u32> sites;
        // The lists run in parallel: entry i of each describes option i. names holds pointers into
        // o, so o has to stay alive through the call to game_options_configure.
        for (const VelkarothV4::GameOption &g : o.options) {
            addrs.push_back(g.addr);
            sites.push_back(g.init_store_pc);
            sizes.push_back(g.size);
            names.push_back(g.name.c_str());
            // Without a range the limits are the ends of the signed 32-bit range, so no 32-bit
            // value is out of bounds.
            lo.push_back(static_cast<i32>(g.has_range ? g.min : INT32_MIN));
            hi.push_back(static_cast<i32>(g.has_range ? g.max : INT32_MAX));
        }
        const fs::path target = l.state_dir / ((l.serial.empty() ? std::string("game") : l.serial) + ".options");
        const int n = game_options_configure(target.string().c_str(), addrs.data(), sizes.data(), names.data(),
                                             lo.data(), hi.data(), static_cast<int>(addrs.size()));
        game_options_set_store_sites(sites.data(), static_cast<int>(sites.size()));
        std::printf("velkaroth: game options persistence armed (%d field(s)) -> %s\n", n, target.string().c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "velkaroth: game_options.toml ignored: %s\n", e.what());
    }
}

void plan_bios_services(const Launch &l) {
    PsxBiosHleRequest req{};
    // A variable that is set replaces the configured choice even when it says "off"; host_env_flag
    // decides what its text means.
    req.hle_requested = std::getenv("PSX_BIOS_HLE") ? host_env_flag("PSX_BIOS_HLE") : l.bios_hle;
    req.keep_intro = std::getenv("PSX_BIOS_HLE_KEEP_INTRO") ? host_env_flag("PSX_BIOS_HLE_KEEP_INTRO") : l.keep_intro;
    req.fast_boot = l.fast_boot;
    // Both anchors are read from psx_bios_image, so the plan is made after the BIOS has been
    // activated. An image that lacks one loses the matching feature: kernel calls stay with the
    // BIOS's own code, or the real intro plays.
    req.event_anchor = psx_bios_image.deliver_event_ret != 0;
    req.shell_anchor = psx_bios_image.shell_entry_phys != 0;
    req.game_entry_known = l.entry != 0;
    PsxBiosHlePlan plan;
    psx_bios_hle_plan(&plan, &req);
    const char *id = psx_bios_image.image_id ? psx_bios_image.image_id : "?";
    if (plan.event_tier_refused)
        std::printf("velkaroth: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay LLE\n", id);
    if (plan.boot_skip_refused)
        std::printf("velkaroth: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n", id);
    psx_bios_hle_configure(static_cast<int>(plan.event_tier), static_cast<int>(plan.boot_skip));
    std::printf("velkaroth: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", id);
}

int run(int argc, char **argv, const char *identity) {
    // push_game_config copies these into the overlay worker's inputs, so they are set before a
    // game description is read.
    g_main_argc = argc;
    g_main_argv = argv;
    const char *argv0 = argc > 0 ? argv[0] : "";
    // A result of 0 or more is this process's exit code: a probe has answered, something failed,
    // or another build has taken the run. -1 goes on here.
    if (const int r = VelkarothV4::regional::startup(argc, argv); r >= 0) return r;
    std::setvbuf(stdout, s_out_buf, _IOLBF, sizeof s_out_buf);
    std::setvbuf(stderr, s_err_buf, _IOLBF, sizeof s_err_buf);
    std::fprintf(stderr, "velkaroth: main() entered\n");
    std::fprintf(stderr, "velkaroth: execution=%s identity=%s\n", "ENHANCED", identity ? identity : "");
    std::fflush(stderr);
    launcher_boot_timing_mark("host:main_enter");
    psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--audit-mod-plugins") == 0) return run_plugin_audit(argc, argv, i);
    psx_game_codegen_forward_if_built(argc, argv);
    psx_crash_trace_install_handlers();
    launcher_boot_timing_mark("host:crash_handlers");

    LaunchRequest req;
    PsxNetplayConfig net;
    // Three layers, weakest first: defaults, environment, command line. Another order would let
    // the environment beat an explicit option.
    psx_netplay_config_defaults(&net);
    psx_netplay_apply_env(&net);
    host_read_command_line(argc, argv, &req, &net);
    if (!req.has_disc && !VelkarothV4::regional::selected_disc().empty()) {
        // The regional disc is passed on as if --disc had been given, so the disc path in the
        // settings is not consulted and the build runs the disc it was chosen for.
        req.disc = VelkarothV4::regional::selected_disc();
        req.has_disc = true;
    }

    // The game description.
    Launch l;
    StartupWorker overlay_worker; // joined before l goes
    fs::path game_toml;
    if (!choose_game_toml(req, argv0, &game_toml)) return 1;
    if (!game_toml.empty()) {
        // The pointer is set before the description is loaded, because push_game_config finds the
        // translations folder and the projection scale through it.
        s_active_config = game_toml.string();
        g_active_config_path = s_active_config.c_str();
        try {
            // g ends with this block, so what later steps need has to reach l or the globals
            // through push_game_config. A description that fails to load ends the run, unlike
            // broken settings, which fall back to defaults.
            const VelkarothV4::GameConfig g = VelkarothV4::load_game_config(game_toml);
            push_game_config(g, &l);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "velkaroth: failed to load --game %s: %s\n", game_toml.string().c_str(), e.what());
            return 1;
        }
        l.has_game = true;
        std::printf("velkaroth: loaded game config %s (%s, %s)\n", game_toml.string().c_str(), l.title.c_str(),
                    l.serial.c_str());
    }
    launcher_boot_timing_mark("host:game_config_done");
    if (!l.title.empty()) s_picker_game_name = l.title;

    // The user's settings beside the executable.
    const fs::path settings_path = exe_dir_from_argv(argv0) / "settings.toml";
    VelkarothV4::UserSettings settings = VelkarothV4::load_user_settings(settings_path);
    if (settings.parse_error) {
        // Only a file of broken text is set aside; a FIFO, a folder or a device stays as it is.
        std::error_code ec;
        if (fs::is_regular_file(fs::status(settings_path, ec)))
            set_aside_bad_settings(settings_path);
        else
            std::fprintf(stderr,
                         "velkaroth: settings not read: \"%s\" is not a regular file; it is left as it is "
                         "and the defaults are used\n",
                         settings_path.string().c_str());
        settings = VelkarothV4::UserSettings();
    }
    std::string bios = req.bios;
    bool bios_explicit = req.bios_explicit;
    apply_settings(settings, req, argv0, &l, &bios, &bios_explicit);
    drop_legacy_interpolation();
    // The volume the set-up window was last left at: it keeps it in the config.ini it writes.
    if (const int volume = setup_read_config_ini_volume("config.ini"); volume >= 0) host_volume_set(volume);
    psx_video_set_settings_path(settings_path);
    // The command line and the environment come after the settings, so they win over the file. The
    // set-up window starts from these values, and what it returns replaces them.
    if (req.renderer >= 0) g_video_renderer = req.renderer;
    parse_aspect_ratio(std::getenv("PSX_ASPECT_RATIO"), &g_video_aspect_num, &g_video_aspect_den);
    if (const char *v = std::getenv("PSX_SMOOTH_60FPS")) psx_smooth_60fps_set(std::atoi(v) != 0);

    // The writable-state folder: cards, save states, the options file.
    if (req.has_memcard_dir) {
        l.state_dir = anchored_normal(argv0, req.memcard_dir);
        // Card paths from the settings are dropped, so memcard_init_slots later gets no path of
        // their own for the cards, just the state folder given here.
        l.card[0].clear();
        l.card[1].clear();
        std::error_code ec;
        fs::create_directories(l.state_dir, ec);
        if (ec) {
            std::fprintf(stderr, "velkaroth: cannot create --memcard-dir %s: %s\n", l.state_dir.string().c_str(),
                         ec.message().c_str());
            return 1;
        }
        std::printf("velkaroth: CLI writable-state directory = %s\n", l.state_dir.string().c_str());
    } else if (l.state_dir.empty()) {
        l.state_dir = exe_dir_from_argv(argv0);
    }

    if (l.has_game) arm_game_options(game_toml.parent_path() / "game_options.toml", l);

    std::string mod_error;
    // The program image the mods' targets are matched against: the game description's executable.
    const fs::path program_image = l.has_game ? fs::path(l.exe) : fs::path();
    if (!VelkarothV4::mod_runtime_initialize(exe_dir_from_argv(argv0) / "mods", l.serial, l.entry, program_image,
                                             &mod_error))
        std::fprintf(stderr, "velkaroth: mods unavailable: %s\n", mod_error.c_str());
    if (l.load_address != 0 && l.text_size != 0)
        VelkarothV4::mod_runtime_set_boot_extent(l.load_address, l.text_size);
    launcher_boot_timing_mark("host:pre_overlay_worker");
    // The lambda holds l by reference, and start-up goes on changing other fields of l meanwhile.
    // l.overlay itself must be left alone until the worker has been joined.
    if (l.overlay_cache) overlay_worker.start([&l] { overlay_worker_main(l.overlay); });

    std::snprintf(g_lnch_expected_serial, sizeof g_lnch_expected_serial, "%s", l.serial.c_str());
    g_lnch_expected_crc = l.crc;
    g_lnch_has_crc = l.has_crc;
    g_lnch_argv0 = argv0;
    if (req.disc_check) {
        overlay_worker.join();
        const std::string path =
            req.has_disc ? normalize_disc_path_for_launch(req.disc).string() : l.preferred.string();
        MorvekLauncherCDiscVerify v{};
        const int ok = ae_disc_verify(path.c_str(), &v);
        std::printf("launcher-disc-check expected=%s serial=%s verdict=%d iso=%d handoff=%d crc_required=%d config=%s\n",
                    l.serial.c_str(), v.serial, v.verdict, v.iso, v.handoff, l.has_crc ? 1 : 0,
                    req.has_game ? req.game.c_str() : "");
        return ok && v.handoff == 0 && v.verdict == 1 && v.iso ? 0 : 1;
    }

    // Game mode: fullscreen, and the set-up window only while no disc is set up.
    const PsxGameModeEnv game_env{std::getenv("PSX_GAME_MODE"), std::getenv("XDG_CURRENT_DESKTOP"),
                                  std::getenv("GAMESCOPE_WAYLAND_DISPLAY"), std::getenv("SteamGamepadUI"), req.game_mode};
    const char *game_mode_reason = "";
    if (psx_game_mode_detect(&game_env, &game_mode_reason) && !g_headless && !g_hidden_window) {
        std::error_code ec;
        // With --disc, the start is direct unless --launcher is given without --no-launcher.
        // Without --disc, it is direct for --no-launcher, or when the preferred disc exists and
        // --launcher is absent. A first start with no disc set up is therefore not direct.
        const bool direct = req.has_disc ? !(req.launcher && !req.no_launcher)
                                         : req.no_launcher || (!l.preferred.empty() && fs::exists(l.preferred, ec) &&
                                                               !req.launcher);
        if (direct) {
            g_fullscreen = 1;
            req.no_launcher = true;
        } else {
            req.no_launcher = false;
        }
        std::printf("velkaroth: game mode (%s): fullscreen, %s\n", game_mode_reason ? game_mode_reason : "",
                    direct ? "no launcher" : "launcher first (no disc set up yet)");
    }

    // The set-up window, unless it is skipped; --launcher shows it whatever else says.
    const bool skip_window = !req.launcher && (std::getenv("PSX_NO_LAUNCHER") ||
                                               (settings.skip_launcher.present && settings.skip_launcher.value) ||
                                               req.no_launcher);
    if (!skip_window)
        if (const int r = run_setup_window(req, argv0, settings, settings_path, &l, &bios, &bios_explicit, &overlay_worker);
            r >= 0)
            return r;
    if (g_headless_opengl) {
        say_needs_window("--headless-opengl", "; run with --headless");
        return 1;
    }
    // A windowed run learns first whether a display is there, before anything is written.
    if (!g_headless)
        if (const int r = window_sdl_init(); r >= 0) return r;

    // Launch.
    if (l.overlay_cache) {
        VelkarothV4::HostLaunchTimingScope join(VelkarothV4::HostLaunchStage::overlay_join);
        // Once this returns, the worker no longer reads l, so the steps below may change it
        // freely. A worker that failed ends the run here.
        if (!overlay_worker.join()) return 1;
        join.set_ok();
    }
    std::string disc;
    if (!resolve_disc(req, argv0, &l, &disc)) return 1;
    bool committed = false;
    {
        VelkarothV4::HostLaunchTimingScope commit(VelkarothV4::HostLaunchStage::runtime_commit);
        // The commit needs the final disc, so it comes after resolve_disc. With network play on,
        // netplay_commit_mods takes the place of the player's own mod selection.
        committed = net.enabled ? netplay_commit_mods(disc, &mod_error)
                                : VelkarothV4::mod_runtime_commit(disc, &mod_error, true);
        commit.set_ok(committed);
    }
    if (!committed) {
        std::fprintf(stderr, !net.enabled                   ? "velkaroth: cannot launch with selected mods: %s\n"
                             : g_netplay_content_negotiation ? "velkaroth: cannot apply netplay mods: %s\n"
                                                             : "velkaroth: cannot clear mods for netplay: %s\n",
                     mod_error.c_str());
        return 1;
    }
    // The session plan may change the controller mode, so this has to come before
    // configure_player_one puts that mode on the port.
    if (!apply_mod_session_plan(&l.controller_mode, net.enabled != 0)) return 1;
    text_xlate_set_language(l.language.c_str());
    if (req.has_memcard_dir) {
        // Done a second time because the set-up window may have put card paths back into l since
        // the first time.
        l.state_dir = anchored_normal(argv0, req.memcard_dir);
        l.card[0].clear();
        l.card[1].clear();
    }
    const fs::path bios_path = resolve_bios_for_runtime(bios, argv0, bios_explicit);
    if (bios_path.empty()) {
        std::fprintf(stderr, "velkaroth: no BIOS selected; exiting.\n");
        return 1;
    }

    const std::string session_disc = session_disc_path(disc);
    // Steps the counter and skips 0 on wrap-around, so no session is numbered 0: after the highest
    // value comes 1.
    g_openxr_ready_execution_generation = g_openxr_ready_execution_generation + 1 == 0 ? 1 : g_openxr_ready_execution_generation + 1;
    psx_video_session_reset();
    psx_disc_tray_reset_session();
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    std::printf("velkaroth runtime: loading BIOS from %s%s\n", bios_path.string().c_str(), "");
    psx_cycles_reset_for_boot();
    starvation_ring_reset();
    present_session_reset();
    s_frame_count = 0;
    // A BIOS that cannot be activated ends the run here, before memory_init is given the path.
    if (!validate_bios_for_launch(bios_path)) {
        std::fprintf(stderr, "velkaroth: BIOS activate failed for %s%s\n", bios_path.string().c_str(), "");
        return 1;
    }
    memory_init(bios_path.string().c_str());

    // Renderer and devices. Headless runs draw in software. A title's network-play profile may
    // need the OpenGL renderer's retained textures.
    if (net.enabled && !psx_mod_netplay_renderer_allowed(g_headless_opengl ? 1 : g_video_renderer)) {
        std::fprintf(stderr, "velkaroth: this title's netplay profile requires OpenGL retained textures; select the "
                             "OpenGL renderer\n");
        return 1;
    }
    video_choose_backend(g_headless, g_headless_opengl);
    gpu_init();
    video_startup_after_gpu_init();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();
    // Belongs after sio_init, since it writes connection, mode and stick values into the serial
    // port. The sticks start at 128 on each axis.
    configure_player_one(l.device, l.controller_mode, l.deadzone);
    spu_shadow_set_enabled(g_audio_spu_hq);
    if (g_audio_spu_hq) std::printf("velkaroth: SPU float-shadow enabled (verified-enhancement)\n");
    spu_init();
    cdrom_init(session_disc.empty() ? nullptr : session_disc.c_str());
    // An empty session_disc means a start without a disc and is no error; a disc that was named
    // but did not mount is.
    if (!session_disc.empty() && !cdrom_has_disc()) {
        const VelkarothV4::DiscPathResolution r = VelkarothV4::resolve_disc_path(session_disc);
        std::string text = "The disc image was found and verified, but the CD-ROM drive could not mount it, so the "
                           "game would boot with an empty drive.\n\nSelected:\n" + session_disc;
        if (r.mount_path.string() != session_disc) text += "\nMounted as:\n" + r.mount_path.string();
        if (!r.message.empty()) text += "\n\n" + r.message;
        PS1::ISOReader reader;
        // The image is opened once more on its own to get the reader's reason, which is added when
        // it says something that r.message has not said already.
        if (!reader.Open(r.mount_path.string()) && !reader.GetError().empty() &&
            reader.GetError() != r.message)
            text += "\n\n" + reader.GetError();
        text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
                "directly also works.";
        launcher_warning("Disc Could Not Be Mounted", text);
        return 1;
    }
    // The BIOS would look for the boot file for ever; a window shows its shell, a headless run ends.
    if (g_headless && cdrom_mount_refusal()) {
        std::fprintf(stderr, "velkaroth: the disc cannot be read; exiting.\n");
        return 1;
    }
    if (l.roster.size() >= 2) {
        std::vector<std::string> paths;
        for (const fs::path &p : l.roster) paths.push_back(normalize_disc_path_for_launch(p).string());
        std::vector<const char *> ptrs;
        // As in the set-up window, the strings are complete before pointers to them are taken.
        for (const std::string &p : paths) ptrs.push_back(p.c_str());
        // Looks up the disc really booted, so that the drive's roster starts with the right
        // number; index 0 becomes disc 1. A disc outside the roster leaves the stored number as it
        // was.
        const int at = roster_index_for_disc(l.roster, disc);
        if (at >= 0) l.selected = at + 1;
        cdrom_disc_roster_set(ptrs.data(), static_cast<i32>(ptrs.size()), l.selected);
        // The resolver asks the drive at the time it is called, so after a disc change it gives
        // the newly selected disc, not the one booted.
        mod_runtime_set_mounted_disc_resolver([] { return cdrom_disc_roster_path(cdrom_disc_selected()); },
                                              cdrom_disc_selected);
    }
    psx_disc_tray_install_settings_hook(settings_path.string().c_str());
    psx_runtime_menu_init();
    for (const auto &route : l.warm_routes) arm_warm_cd_route(route.arm_lba, route.lbas, route.instant_max_per_frame);
    // Stays false for a run without a disc. The three calls after the block have to agree on one
    // video standard: the GPU's power-on mode, the video timing and the guest's cadence.
    bool pal = false;
    if (!disc.empty()) {
        const VelkarothV4::DiscIdentity id = VelkarothV4::identify_disc(disc, l.serial, l.crc, l.has_crc, false, nullptr);
        pal = id.region == "PAL";
        if (!id.region.empty()) std::printf("velkaroth: disc region %s (serial %s)\n", id.region.c_str(), id.serial.c_str());
    }
    gpu_set_power_on_video_mode(pal);
    psx_video_timing_set_pal(pal);
    sync_guest_cadence_to_video_standard();
    if (l.has_game) arm_text_image_guard(l.exe, l.load_address, session_disc);
    VelkarothV4::mod_runtime_enable_disc_patches();
    arm_disc_speed(l.disc_speed, l.instant_rate);
    // Named strings, because slots holds their c_str pointers; temporaries would be gone before
    // memcard_init_slots reads them. A null path means that no card file was configured for that
    // slot.
    const std::string card0 = l.card[0].string(), card1 = l.card[1].string();
    const PsxMemcardSlotPath slots[2] = {{card0.empty() ? nullptr : card0.c_str(), l.card_on[0] ? 1u : 0u},
                                         {card1.empty() ? nullptr : card1.c_str(), l.card_on[1] ? 1u : 0u}};
    const std::string state_dir = l.state_dir.string();
    memcard_init_slots(state_dir.c_str(), slots);
    present_shot_set_state_dir(state_dir.c_str());
    debug_server_set_state_dir(state_dir.c_str());
    // Returns below this line that bypass shutdown_runtime, such as a failed window or network
    // start, still save through these handlers. They run in reverse order, so the options are
    // saved before the cards are flushed.
    std::atexit(memcard_flush_all);
    std::atexit(game_options_save_now);
    psx_debug_host_readers_install();
    if (req.debug_port >= 0) debug_server_init(static_cast<u16>(req.debug_port));
    // The variable, when set, replaces the setting in both directions, on or off.
    if (std::getenv("PSX_FREEZE_HEARTBEAT")) g_freeze_heartbeat = host_env_flag("PSX_FREEZE_HEARTBEAT");
    if (g_freeze_heartbeat) freeze_heartbeat_start("psx-runtime");
    if (l.entry) fntrace_set_game_range(l.entry, 0);

    // The front end. A headless run opens no audio device: its pump drops the sound
    // processor's output.
    audio_trace_init();
    host_audio_startup(!g_headless, l.audio_target_ms);
    if (g_headless) {
        std::printf("velkaroth: headless frontend enabled\n");
    } else {
        WindowStartup ws;
        // The first title that is set wins: the command line's, the game description's window
        // title, its name, then a fixed text. ws.game_title gets the name regardless.
        ws.title = req.has_window_title    ? req.window_title
                   : !l.window_title.empty() ? l.window_title
                   : !l.title.empty()        ? l.title
                                             : "Zarkhold Recompiled";
        ws.game_title = l.title;
        ws.window_width = l.window_width;
        ws.argv0 = argv0;
        if (const int r = window_startup(ws); r >= 0) return r;
        input_startup(argv0, l.deadzone, 0); // no set-up window: no pad chosen there
    }
    gpu_set_vblank_callback(sdl_vblank_present);
    if (net.enabled) {
        if (!net.bind[0]) {
            std::fprintf(stderr, "velkaroth: netplay refused \xE2\x80\x94 empty bind (bind='%s' peer='%s' session=%u)\n",
                         net.bind, net.peer, net.session_id);
            return 1;
        }
        const int code = psx_netplay_start(&net);
        if (code != 0) {
            netplay_start_failure(code, &net);
            return 1;
        }
    }

    // The guest CPU at the reset vector, on our BIOS.
    psx_cpu_prepare(&s_cpu);
    psx_icache_reset();
    interrupts_set_cpu(&s_cpu);
    psx_guest_tty_reset();
    debug_uart_reset();
    plan_bios_services(l);
    {
        std::error_code ec;
        const fs::path keys = exe_dir_from_argv(argv0) / "config.ini";
        // symlink_status looks at the link itself, so even a dangling config.ini beside the
        // executable is chosen over the one in the working folder. With neither present, null is
        // passed.
        if (fs::exists(fs::symlink_status(keys, ec)))
            host_keymap_load(keys.string().c_str());
        else
            host_keymap_load(fs::exists(fs::symlink_status("config.ini", ec)) ? "config.ini" : nullptr);
    }
    // Save states and rewind, for a game whose entry is known.
    const u32 bios_sum = memory_get_bios_checksum();
    if (l.entry) {
        const bool openbios = psx_bios_active && psx_bios_active->image->bundled;
        const PsxBiosBackend *bundled = psx_bios_bundled();
        // 0 stands for a game with fewer than two listed discs. Otherwise the selected number goes
        // in, so the roster lookup above must have corrected it by now.
        savestate_set_disc_scope(l.roster.size() >= 2 ? l.selected : 0);
        savestate_configure(state_dir.c_str(), bios_sum, l.entry, openbios ? "openbios" : "scph1001",
                            bundled ? bundled->image->image_wordsum : 0);
        psx_rewind_set_enabled(g_rewind_enabled);
        psx_rewind_set_depth(g_rewind_depth);
        psx_rewind_set_interval(g_rewind_interval);
        psx_rewind_configure(bios_sum, l.entry);
        stage_load_slot_from_env(net.enabled != 0);
    }
    // These calls hand out addresses inside s_cpu. They come after psx_cpu_prepare has set it up
    // and before the scheduler starts to run guest code.
    memory_set_sr_ptr(&s_cpu.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&s_cpu.cop0[PSX_COP0_CAUSE]);
    debug_server_set_cpu(&s_cpu);
    post_load_probe_bind_cpu(&s_cpu);
    psx_selfcheck_init(&s_cpu, bios_sum, l.entry);
    std::printf("velkaroth runtime: executing from PC=0x%08X\n", s_cpu.pc);
    std::printf("velkaroth: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    arm_traces_from_env();
    std::fflush(stdout);
    // Runs the guest and returns when it has left its top level; what follows is the end of the
    // run.
    psx_scheduler_run(&s_cpu);

    // Back to the lobby the in-game menu asked for: with no lobby in this edition the process
    // ends, having released the session as the normal end does.
    if (psx_return_to_lobby_requested() && g_netplay_from_lobby) {
        shutdown_runtime();
        window_teardown();
        return 0;
    }

    // The end of the run.
    write_exit_trace("psx_cps_exit_trace.json", &s_cpu);
    // Stops before the runtime is released, so that the guest's state is still there to be looked
    // at.
    if (host_env_flag("PSX_EXIT_HALT")) psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
    std::printf("velkaroth runtime: execution completed, PC=0x%08X\n", s_cpu.pc);
    std::printf("velkaroth runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
                "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                static_cast<unsigned long long>(g_slice_fired), static_cast<unsigned long long>(g_slice_irq_taken),
                static_cast<unsigned long long>(g_dirty_ram_insns_run), g_slice_exit_pc, g_slice_exit_reason,
                g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text,
                g_slice_exit_want);
    int code = 0;
    // Tells whether the guest ended through the built-in BIOS's exit, with its code. If it did
    // not, host_run_end_code ignores code and gives 1.
    const int exited = psx_builtin_bios_exit_code(&code);
    // The order matters: shutdown_runtime lets the menu provider drop its GL objects while the
    // context exists, so the renderer and then the window go after it.
    shutdown_runtime();
    if (g_gl_active) gl_renderer_shutdown();
    window_teardown();
    // Tested after the release, so a quit from the debug client gets the same full shutdown, but
    // returns 0 instead of the 1 given to a guest that stopped without exiting.
    if (debug_server_exit_requested()) return 0; // a debug client's quit ends the run in order
    return host_run_end_code(exited, code, s_cpu.pc);
}

} // namespace

extern "C" int psx_host_main(int argc, char **argv, const char *identity) { return run(argc, argv, identity); }
