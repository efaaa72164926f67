// The launcher model's record and lifecycle: initialisation from the host's records in its fixed
// order of steps, the commit that hands the settings back and remembers the chosen image, view
// switching, defaults and the few counts the views ask for.
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>

#include "host.h"
#include "model_internal.h"
#include "platform.h"

namespace lm {

bool file_opens(const char *path) {
    if (empty(path)) return false;
    std::string err;
    const int fd = Velkaroth::platform::open_regular_file(path, err);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

static std::string s_exe_dir_override;
static bool s_exe_dir_overridden;

std::string exe_dir() {
    if (s_exe_dir_overridden) return s_exe_dir_override;
    return exe_dir_from_argv(g_lnch_argv0).string();
}

const char *file_name_part(const char *path) {
    if (!path) return "";
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

} // namespace lm

extern "C" void lm_set_exe_dir_for_test(const char *dir) {
    lm::s_exe_dir_overridden = dir != nullptr;
    lm::s_exe_dir_override = dir ? dir : "";
}

namespace {

const char *const kP1Defaults[12] = {"Up", "Down", "Left", "Right", "X",     "Z",
                                     "S",  "A",    "D",    "C",     "Enter", "RShift"};

// The process's text encoding decides whether non-ASCII paths open; say so once.
void report_codeset_once() {
    static std::atomic<bool> s_reported{false};
    if (s_reported.exchange(true)) return;
    const char *codeset = nl_langinfo(CODESET);
    if (codeset && std::strcmp(codeset, "UTF-8") != 0)
        std::fprintf(
            stderr,
            "[launcher] process codeset is %s, not UTF-8; paths with non-ASCII characters may not open\n",
            codeset);
}

bool in_list(int v, std::initializer_list<int> list) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

int list_index_of(const i32 *values, int count, int v) {
    for (int i = 0; i < count; ++i)
        if (values[i] == v) return i;
    return -1;
}

// Lists are kept only with a pointer and a positive count.
template <typename P> void keep_list(P &list, i32 &count, int max = 0x7fffffff) {
    if (!list || count <= 0) {
        list = nullptr;
        count = 0;
    } else if (count > max) {
        count = max;
    }
}

void normalise_game(LauncherModel *m, const LauncherGameInfoView &v) {
    LauncherGameInfoView &g = m->game;
    g = v;
    m->title = g.title ? g.title : "Unknown Game";
    m->region = g.region ? g.region : "";
    m->media_noun = g.media_noun ? g.media_noun : "ROM";
    m->rom_sidecar_name = lm::empty(g.sidecar_name) ? "rom.cfg" : g.sidecar_name;
    for (i32 *flag : {&g.widescreen_offered,
                      &g.password_offered,
                      &g.pad_mode_offered,
                      &g.pad_mode_selectable,
                      &g.window_sizes_offered,
                      &g.renderer_choice_offered,
                      &g.internal_resolution_offered,
                      &g.texture_filter_offered,
                      &g.screen_model_offered,
                      &g.interpolation_offered,
                      &g.bios_applies,
                      &g.deadzone_offered,
                      &g.rewind_offered,
                      &g.vsync_offered,
                      &g.fmv_filter_offered,
                      &g.scanlines_offered,
                      &g.shader_offered,
                      &g.run_ahead_offered,
                      &g.frame_blend_offered,
                      &g.affine_filter_offered,
                      &g.sharp_filter_offered,
                      &g.mouse_offered,
                      &g.gyro_offered,
                      &g.virtual_stylus_offered,
                      &g.rom_patch_offered,
                      &g.adaptive_view_offered,
                      &g.render_pipeline_offered,
                      &g.memcards_offered,
                      &g.setup_mode,
                      &g.netplay_offered,
                      &g.image_locked,
                      &g.regional_flag,
                      &g.open_in_netplay})
        *flag = *flag != 0;
    g.has_builtin_crc32 = g.has_builtin_crc32 != 0;
    m->player_count = g.player_count == 0 ? 2 : lm::clampi(g.player_count, 1, 8);
    keep_list(g.builtin_sha256, g.builtin_sha256_count);
    keep_list(g.builtin_sha1, g.builtin_sha1_count);
    keep_list(g.languages, g.language_count);
    keep_list(g.aspect_names, g.aspect_name_count);
    if (!g.renderer_labels && !g.renderer_ids) g.renderer_count = 0;
    if (g.renderer_count <= 0) {
        g.renderer_labels = nullptr;
        g.renderer_ids = nullptr;
        g.renderer_count = 0;
    }
    keep_list(g.layout_names, g.layout_count);
    keep_list(g.assist_names, g.assist_count, 8);
    if (!g.internal_resolution_labels || !g.internal_resolution_values) g.internal_resolution_count = 0;
    keep_list(g.internal_resolution_values, g.internal_resolution_count);
    if (!g.internal_resolution_count) g.internal_resolution_labels = nullptr;
    keep_list(g.known_dumps, g.known_dump_count);
    if (!g.texture_filter_names || !g.texture_filter_values) g.texture_filter_count = 0;
    keep_list(g.texture_filter_values, g.texture_filter_count);
    if (!g.texture_filter_count) g.texture_filter_names = nullptr;
    keep_list(g.netplay_display_names, g.netplay_display_count, 16);
    if (!g.netplay) g.netplay_offered = 0; // network play needs the host's table
    if (!g.netplay_offered) {
        g.netplay_display_names = nullptr;
        g.netplay_display_count = 0;
    }
    // The roster counts its leading entries with a path, at most eight.
    m->disc_count = 0;
    if (g.discs && g.disc_count > 0 && !lm::empty(g.discs[0].path)) {
        const int declared = std::min(g.disc_count, 8);
        while (m->disc_count < declared && !lm::empty(g.discs[m->disc_count].path))
            ++m->disc_count;
    } else {
        g.discs = nullptr;
    }
    g.disc_count = m->disc_count;
    g.forced_pad_mode = lm::clampi(g.forced_pad_mode, 0, 2);
    m->pad_port_count = lm::clampi(g.pak_port_count, 0, 4);
    m->default_assist = g.assist_default_index >= 1 && g.assist_default_index <= g.assist_count
                            ? g.assist_default_index - 1
                            : -1;
    if (g.ff_min < 1) g.ff_min = 2;
    if (g.ff_max < g.ff_min) g.ff_max = g.ff_min;
    if (g.ff_divisor < 1 || g.ff_divisor > 1000) g.ff_divisor = 1;
    // Preparation and building only make sense while setting the game up.
    if (!g.setup_mode) {
        g.disc_prepare = nullptr;
        g.disc_prepare_label = g.disc_prepare_hint = nullptr;
        g.bios_prepare = nullptr;
        g.bios_prepare_title = g.bios_prepare_note = g.bios_prepare_button = nullptr;
        g.bios_prepare_busy = g.bios_prepare_done = nullptr;
        g.regenerate = nullptr;
        g.rebuild_label = g.rebuild_description = nullptr;
        g.generate_label = g.generate_busy_text = g.generate_done_text = nullptr;
        g.rebuild_busy_text = g.rebuild_exit_text = nullptr;
        g.build_after_generate = g.restart_after_build = g.needs_setup = 0;
        g.toolchain_step_offered = 0;
        g.rebuild = nullptr;
        g.ensure_toolchain = nullptr;
        g.toolchain_is_ready = nullptr;
        g.toolchain_update_available = nullptr;
        g.toolchain_note = nullptr;
    }
    m->setup_active = static_cast<u8>(g.setup_mode);
}

void apply_rewind_rules(LauncherSettings &s, const LauncherGameInfoView &g) {
    if (!in_list(s.rewind_depth, {50, 100, 150, 200})) s.rewind_depth = 50;
    if (!in_list(s.rewind_interval, {1, 4, 8, 12, 15})) s.rewind_interval = 15;
    if (g.run_ahead_offered) s.run_ahead = lm::clampi(s.run_ahead, 0, 4);
}

void normalise_settings(LauncherModel *m) {
    LauncherSettings &s = m->settings;
    const LauncherGameInfoView &g = m->game;
    if (s.netplay_display < 0 || s.netplay_display >= g.netplay_display_count) s.netplay_display = 0;
    m->disc_selected =
        m->disc_count > 0 ? std::max(lm::clampi(s.selected_disc, 1, m->disc_count) - 1, 0) : -1;
    apply_rewind_rules(s, g);
    if (g.rom_patch_offered) {
        s.rom_patch_enabled = s.rom_patch_enabled && s.rom_patch_path[0];
    } else {
        s.rom_patch_enabled = 0;
        s.rom_patch_path[0] = '\0';
    }
    s.rom_patch_source_path[0] = s.rom_patch_output_sha1[0] = s.rom_patch_output_crc32[0] = '\0';
    s.fast_forward_speed =
        lm::clampi(s.fast_forward_speed < 1 ? g.ff_min : s.fast_forward_speed, g.ff_min, g.ff_max);
    if (g.assist_key_defaults && g.assist_pad_defaults) {
        std::memcpy(m->assist_key_defaults, g.assist_key_defaults, sizeof m->assist_key_defaults);
        std::memcpy(m->assist_pad_defaults, g.assist_pad_defaults, sizeof m->assist_pad_defaults);
        for (int i = 0; i < g.assist_count; ++i) {
            if (!s.assist_keys[i]) s.assist_keys[i] = m->assist_key_defaults[i];
            if (!s.assist_pads[i]) s.assist_pads[i] = m->assist_pad_defaults[i];
        }
    } else {
        std::memcpy(m->assist_key_defaults, s.assist_keys, sizeof m->assist_key_defaults);
        std::memcpy(m->assist_pad_defaults, s.assist_pads, sizeof m->assist_pad_defaults);
    }
    s.linear_filter = s.linear_filter != 0;
    if (g.sharp_filter_offered) s.sharp_filter = s.sharp_filter && !s.linear_filter;
    if (g.frame_blend_offered) s.frame_blend = s.frame_blend != 0;

    // Network play: a stale session request never survives into a new run.
    std::memset(&m->host_settings.netplay_launch, 0, sizeof m->host_settings.netplay_launch);
    const MorvekLauncherCNetplayCallbacks *np = g.netplay;
    if (!s.netplay_nickname[0] && np && np->nickname) {
        char name[64] = {};
        if (np->nickname(np->user, name, sizeof name)) {
            name[63] = '\0';
            lm::copy(s.netplay_nickname, name);
        }
    }
    lm::copy(m->netplay_nickname, s.netplay_nickname);
    if (m->netplay_nickname[0])
        std::snprintf(m->netplay_room_name, sizeof m->netplay_room_name, "%s's Lobby", m->netplay_nickname);
    if (np && np->text) lm::copy(m->netplay_text, np->text(np->user));
    lm::copy(m->netplay_host_port, "7777");
    lm::copy(m->netplay_public_address, "Detecting...");
    lm::copy(m->netplay_join_address, "127.0.0.1");
    lm::copy(m->netplay_join_port, "7777");
    m->netplay_selected_row = -1;
    m->netplay_counts[0] = 6;
    m->netplay_counts[1] = 10;
    m->netplay_room_flag = 1;
    m->netplay_pending = 0;

    if (g.default_settings) {
        m->has_default_settings = 1;
        lm_settings_view_read(g.default_settings, &m->default_settings);
    }
    if (!g.adaptive_view_offered) s.adaptive_view = 0;
    for (i32 &card : s.memcard_enabled)
        card = card < 0 ? -1 : 1;
}

void choose_profile(LauncherModel *m, bool has_game) {
    const LauncherGameInfoView &g = m->game;
    const LauncherSystemProfile *p = has_game ? launcher_profile_by_platform_name(g.platform_name) : nullptr;
    if (!p && has_game &&
        (g.pad_mode_offered || g.window_sizes_offered || g.renderer_choice_offered ||
         g.internal_resolution_offered || g.bios_applies))
        p = &kSystemProfilePsx;
    m->profile = p ? p : &kSystemProfileSnes;
    if (m->profile->max_players > 0)
        m->player_count = lm::clampi(m->player_count, 1, m->profile->max_players);
    m->netplay_room_limit = launcher_model_netplay_room_max_players(m, 1);
    const MorvekLauncherCNetplayCallbacks *np = g.netplay;
    if (np && np->room_check) {
        const int answer = np->room_check(np->user, m->netplay_room_limit);
        if (answer >= 0) m->netplay_room_flag = answer > 0;
    }
}

void normalise_pad_modes(LauncherModel *m) {
    LauncherSettings &s = m->settings;
    const LauncherSystemProfile *p = m->profile;
    if (m->game.pad_mode_offered && m->game.pad_mode_selectable) {
        for (int i = 0; i < 8; ++i) {
            i32 &mode = s.player_pad_mode[i];
            if (p->pad_mode_count > 0) {
                bool listed = false;
                for (int k = 0; k < p->pad_mode_count; ++k)
                    listed |= p->pad_modes[k].value == mode;
                if (!listed) mode = p->pad_modes[0].value;
            } else {
                if (mode == 0) mode = 1;
                if (s.player_source[i] == 1) mode = 2;
            }
        }
    } else if (m->game.pad_mode_offered) {
        for (i32 &mode : s.player_pad_mode)
            mode = m->game.forced_pad_mode;
    }
}

// Offered aspects as bits: 0 always, 1 and 2 as the game says.
bool aspect_offered(const LauncherModel *m, int type) {
    return type == 0 || (type == 1 && (m->game.aspect_bits & 2)) || (type == 2 && (m->game.aspect_bits & 4));
}

} // namespace

extern "C" void launcher_model_apply_renderer_settings(LauncherModel *m) {
    if (!m) return;
    LauncherSettings &s = m->settings;
    const LauncherGameInfoView &g = m->game;
    if (g.renderer_ids && g.renderer_count > 0) {
        int index = 0;
        for (int i = 0; i < g.renderer_count; ++i)
            if (g.renderer_ids[i] && std::strcmp(g.renderer_ids[i], s.renderer_id) == 0) {
                index = i;
                break;
            }
        s.renderer_index = index;
        lm::copy(s.renderer_id, g.renderer_ids[index]);
    } else if (g.renderer_labels && g.renderer_count > 0) {
        if (s.renderer_index < 0 || s.renderer_index >= g.renderer_count) {
            s.renderer_index = 0;
            for (int i = 0; i < g.renderer_count; ++i)
                if (g.renderer_labels[i] && std::strstr(g.renderer_labels[i], "OpenGL")) {
                    s.renderer_index = i;
                    break;
                }
        }
    } else {
        s.renderer_index = s.renderer_index != 0;
    }
}

namespace {

void clamp_choices(LauncherModel *m) {
    LauncherSettings &s = m->settings;
    const LauncherGameInfoView &g = m->game;
    if (g.aspect_name_count > 0) {
        if (s.aspect < 0 || s.aspect >= g.aspect_name_count) s.aspect = 0;
    } else {
        s.aspect = lm::clampi(s.aspect, 0, 2);
        while (s.aspect > 0 && !aspect_offered(m, s.aspect))
            --s.aspect;
    }
    if (s.display_layout < 0 || s.display_layout >= g.layout_count) s.display_layout = 0;
    if (g.window_sizes_offered && !in_list(s.window_width, {960, 1280, 1600, 1920})) s.window_width = 960;
    if (g.internal_resolution_offered) {
        s.supersampling = lm::clampi(s.supersampling, 1, 4);
        if (g.internal_resolution_count > 0 &&
            list_index_of(g.internal_resolution_values, g.internal_resolution_count, s.internal_resolution) <
                0)
            s.internal_resolution = g.internal_resolution_values[0];
    }
    const int screens = m->profile->screen_kind_names ? m->profile->screen_kind_count : 4;
    if (s.screen_kind < 0 || s.screen_kind >= screens) s.screen_kind = 0;
    if (g.texture_filter_count > 0) {
        if (list_index_of(g.texture_filter_values, g.texture_filter_count, s.texture_filter) < 0)
            s.texture_filter = g.texture_filter_values[0];
    } else {
        s.texture_filter = s.texture_filter != 0;
    }
    if (s.fmv_filter < 1 || s.fmv_filter > 4) s.fmv_filter = 4;
    if (g.renderer_choice_offered) launcher_model_apply_renderer_settings(m);
    if (!in_list(s.interp_fps, {0, 90, 120, 144, 165, 240})) s.interp_fps = 0;
    if (s.vsync < 1 || s.vsync > 3) s.vsync = 1;
    if (s.language < 0 || s.language >= g.language_count) s.language = 0;
    if (g.deadzone_offered) {
        const int dz = lm::clampi(s.player_deadzone[0], 0, 50) / 5 * 5;
        s.player_deadzone[0] = s.player_deadzone[1] = dz;
    }
    if (g.mouse_offered) {
        if (s.mouse_sensitivity <= 0.0f) {
            s.player_source[0] = 1;
            s.mouse_source = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_binds[0] = 0;
            s.mouse_binds[1] = 2;
            s.mouse_binds[2] = -1;
        } else {
            s.mouse_sensitivity = std::clamp(s.mouse_sensitivity, 0.01f, 0.5f);
        }
    }
    if (g.gyro_offered)
        s.gyro_sensitivity = s.gyro_sensitivity <= 0.0f ? 1.0f : std::clamp(s.gyro_sensitivity, 0.25f, 4.0f);
    if (m->profile->ws_cells_offered) s.ws_cells = s.ws_cells == 0 ? 8 : lm::clampi(s.ws_cells, 1, 16);
}

void preset_labels(LauncherModel *m) {
    const int buttons = m->profile ? std::min(m->profile->pad_button_count, 24) : 12;
    for (int b = 0; b < buttons; ++b) {
        lm::copy(m->key_labels[0][b], b < 12 ? kP1Defaults[b] : "(unbound)");
        lm::copy(m->key_labels[1][b], "(unbound)");
        lm::copy(m->pad_labels[0][b], "(unbound)");
        lm::copy(m->pad_labels[1][b], "(unbound)");
    }
    for (auto &label : m->hotkey_labels)
        label[0] = '\0';
}

void toolchain_step(LauncherModel *m) {
    const LauncherGameInfoView &g = m->game;
    if (!g.toolchain_step_offered) {
        m->toolchain_ready = 1;
        m->toolchain_step_done = 1;
        return;
    }
    m->toolchain_ready = g.toolchain_is_ready && g.toolchain_is_ready();
    m->toolchain_update_offered = 0;
    m->toolchain_current_version[0] = m->toolchain_offered_version[0] = '\0';
    if (!m->toolchain_ready) {
        if (g.toolchain_note) lm::copy(m->status_text, g.toolchain_note());
    } else if (g.toolchain_update_available) {
        char current[64] = {}, offered[64] = {};
        const int update = g.toolchain_update_available(current, sizeof current, offered, sizeof offered);
        current[63] = offered[63] = '\0';
        lm::copy(m->toolchain_current_version, current);
        lm::copy(m->toolchain_offered_version, offered);
        m->toolchain_update_offered = update != 0;
    }
    m->toolchain_step_done = m->wizard_shown ? (m->toolchain_ready && !m->toolchain_update_offered) : 1;
}

bool is_netplay_view(int view) { return view == 3 || view == 7 || view == 8 || view == 9; }

} // namespace

extern "C" LauncherModel *lm_model_init_view(LauncherModel *m, const MorvekLauncherCSettings *settings,
                                             const LauncherGameInfoView *view, const char *initial_path) {
    if (!m) return nullptr;
    std::memset(m, 0, sizeof *m);
    report_codeset_once();
    if (!view) {
        m->title = "Unknown Game";
        m->region = "";
        m->player_count = 2;
        m->media_noun = "ROM";
        m->rom_sidecar_name = "rom.cfg";
        m->default_assist = -1;
        m->game.ff_min = m->game.ff_max = 2;
        m->game.ff_divisor = 1;
    } else {
        normalise_game(m, *view);
    }
    if (settings) {
        m->host_settings = *settings;
        lm_settings_view_read(settings, &m->settings);
    }
    normalise_settings(m);
    choose_profile(m, view != nullptr);
    normalise_pad_modes(m);
    const int ports = launcher_model_pak_ports(m);
    for (int port = 0; port < ports; ++port)
        lm::describe_pak(m, port);
    clamp_choices(m);

    if (view) {
        char remembered[1024];
        if (!m->game.image_locked && lm_load_cached_rom_path(&m->game, initial_path, remembered))
            launcher_model_set_rom(m, remembered);
        else
            launcher_model_set_rom(m, initial_path);
        m->rom_image_locked = static_cast<u8>(m->game.image_locked);
    } else {
        launcher_model_set_rom(m, initial_path);
    }

    lm_media_extras_init(m);
    launcher_model_password_reload(m);
    lm::inspect_memcard(m, 0);
    lm::inspect_memcard(m, 1);
    m->view = 0;
    m->config_player = 0;
    m->job_progress = -1.0f;
    m->toolchain_auto_download = 1;

    if (!m->game.toolchain_step_offered) {
        m->game.toolchain_is_ready = nullptr;
        m->game.toolchain_update_available = nullptr;
        m->game.toolchain_note = nullptr;
        m->game.ensure_toolchain = nullptr;
    }
    launcher_model_refresh_bios_status(m);

    if (m->game.open_in_netplay && m->game.netplay_offered) {
        if (m->game.netplay_active && !m->netplay_notified) {
            m->netplay_notified = 1;
            m->game.netplay_active(1, 3, 0);
        }
        m->view = 3;
        m->netplay_pending = 1;
    }
    m->netplay_join_code[0] = '\0';

    m->wizard_shown =
        m->setup_active && (m->game.needs_setup || m->game.setup_required || !m->rom_selected ||
                            std::strcmp(m->rom_size_text, "--") == 0 ||
                            (launcher_model_bios_applies(m) && !m->bios_ok && !m->bios_needs_rebuild));
    toolchain_step(m);
    preset_labels(m);
    return m;
}

extern "C" LauncherModel *launcher_model_init(LauncherModel *model, const MorvekLauncherCSettings *settings,
                                              const MorvekLauncherCGameInfo *game_info,
                                              const char *initial_path) {
    if (!game_info) return lm_model_init_view(model, settings, nullptr, initial_path);
    LauncherGameInfoView view;
    lm_game_info_view(game_info, &view);
    return lm_model_init_view(model, settings, &view, initial_path);
}

extern "C" void launcher_model_commit(LauncherModel *m, MorvekLauncherCSettings *settings_out) {
    if (!m) return;
    lm_settings_view_write(&m->settings, &m->host_settings);
    if (settings_out) *settings_out = m->host_settings;
    const bool verifiable = launcher_model_rom_has_fingerprint(m) != 0;
    if (m->setup_active || m->disc_count > 1 || m->profile->disc_based || !lm::file_opens(m->rom_path) ||
        (verifiable && m->rom_verdict != 1))
        return;
    std::error_code ec;
    const std::string full = std::filesystem::absolute(m->rom_path, ec).string();
    const std::string line = full.size() <= 1023 ? full : std::string();
    lm_write_sidecar_in_dir(".", m->rom_sidecar_name, line.c_str());
    const std::string exe = lm::exe_dir();
    if (!exe.empty()) lm_write_sidecar_in_dir(exe.c_str(), m->rom_sidecar_name, line.c_str());
}

extern "C" void launcher_model_set_view(LauncherModel *m, int view) {
    if (!m || view < 0 || view > 9) return;
    const int previous = m->view;
    if (is_netplay_view(view) && m->game.netplay_offered && !m->netplay_notified) {
        m->netplay_notified = 1;
        if (m->game.netplay_active) m->game.netplay_active(1, view, view >= 8 ? 1 : 0);
    } else if (view == 0 && m->netplay_notified) {
        m->netplay_notified = 0;
        if (m->game.netplay_active) m->game.netplay_active(0, view, 1);
    }
    if (previous == 3 && view != 3) m->netplay_pending = 0;
    m->view = view;
}

extern "C" void launcher_model_open_config(LauncherModel *m, int player) {
    if (!m) return;
    launcher_model_set_view(m, 2);
    m->config_player = lm::clampi(player, 0, 7);
}

extern "C" int launcher_model_can_restore_defaults(LauncherModel *m) { return m && m->has_default_settings; }

extern "C" void launcher_model_request_restore_defaults(LauncherModel *m) {
    if (m && m->has_default_settings) m->confirm_restore_defaults = 1;
}

extern "C" void launcher_model_restore_defaults(LauncherModel *m) {
    if (!m || !m->has_default_settings) return;
    m->settings = m->default_settings;
    apply_rewind_rules(m->settings, m->game);
    m->confirm_restore_defaults = 0;
}

extern "C" void launcher_model_cancel_restore_defaults(LauncherModel *m) {
    if (m) m->confirm_restore_defaults = 0;
}

extern "C" int launcher_model_netplay_room_max_players(LauncherModel *m, int for_hosting) {
    if (!m) return 2;
    int limit = m->player_count < 1 ? 2 : m->player_count;
    const MorvekLauncherCNetplayCallbacks *np = m->game.netplay;
    if (m->game.netplay_offered && np && np->room_size) {
        const int answer = np->room_size(np->user, for_hosting ? 1 : 0);
        if (answer >= 2) limit = answer;
    }
    return lm::clampi(limit, 2, 8);
}

extern "C" int launcher_model_pak_ports(LauncherModel *m) {
    if (!m) return 0;
    int ports = lm::clampi(m->player_count, 1, 8);
    if (m->profile == &kSystemProfilePsx && !m->settings.multitap) ports = 2;
    if (!m->profile->has_pak_ports) ports = std::min(ports, std::max(m->pad_port_count, 0));
    return std::min(ports, 4);
}

extern "C" const char *launcher_view_name(int view) {
    static const char *const kNames[8] = {"Dashboard", "Settings",     "Controller", "Netplay",
                                          "Mods",      "Assist Tools", "Credits",    "Lobby"};
    return view >= 0 && view < 8 ? kNames[view] : "?";
}
