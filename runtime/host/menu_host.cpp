// The menu host: the callback table an in-game menu provider is handed, the one-time set-up that
// chooses and attaches a provider, its detach at teardown, and the debug view. Callbacks that
// change the game only post into the hand-over state (menu_handover.h); host_pause_service
// performs the posts at a safe point of the frame. Callbacks that read answer from the snapshot
// refreshed by that service, or from the disc tray.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "frame_window.h"
#include "gl.h"
#include "host.h"
#include "host_osd.h"
#include "menu_handover.h"
#include "menu_host.h"
#include "mods.h"

namespace {

// Under g_ovl_mu, besides the hand-over state: the snapshots and what the set-up stored.
PsxHostVideoSettings s_boot;
// While this is false, mh_restart_bits takes the current snapshot as the boot settings.
bool s_boot_present;
// Refreshed by mh_refresh_snapshot, so callbacks see the netplay state as of the last refresh.
int s_netplay;
std::string s_title, s_keybinds_path, s_config_path, s_assets_path;

const char *const kRendererLabels[] = {"Software", "OpenGL", "Vulkan"};

// A return of 1 means the wish was posted, not that the guest is held yet. Netplay refuses a pause
// but never a release, so a pause wanted before a session can still be withdrawn.
int mh_set_paused(int paused) {
    if (paused) {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        if (s_netplay) return 0;
    }
    g_ovl_pause_wanted.exchange(paused ? 1 : 0);
    return 1;
}

// Takes g_ovl_mu, which is not recursive, so callers must ask before they lock it themselves.
int mh_netplay_active(void) {
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    return s_netplay;
}

void mh_video_get(PsxHostVideoSettings *out) {
    if (!out) return;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    *out = g_ovl_video_current;
}

// A second apply before the next service replaces the first whole record. The restart bits are
// worked out after the lock is released because mh_restart_bits takes the same mutex.
int mh_video_apply(const PsxHostVideoSettings *settings) {
    if (!settings) return 0;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        g_ovl_video_post = *settings;
        g_ovl_video_pending = true;
    }
    return mh_restart_bits(settings);
}

// Returns 0 both for a refusal and for a change that was posted but cannot act live, so 0 does not
// mean that nothing was queued.
int mh_mod_set(const char *package, const char *feature, const char *option, const char *value) {
    if (!package || !feature || !value) return 0;
    // Under netplay only an option that is live and local to the host passes. A null option, which
    // switches a whole feature, is always refused then.
    if (mh_netplay_active() && (!option || !psx_mod_option_live_host_only(package, feature))) return 0;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        // Unlike the video post, mod changes queue up in order, so several made before one service
        // are all kept.
        g_ovl_mod_posts.push_back(OvlModSet{package, feature, option ? option : "", value});
    }
    return option ? psx_mod_option_live_capable(package, feature) : 0;
}

void mh_reload_bindings(void) { g_ovl_reload_binds.exchange(1); }

// Shifted by one because 0 in g_ovl_exit means no request: kind 0 posts 1, kind 2 posts 3. An
// unknown kind posts 1, quit.
void mh_request_exit(int kind) { g_ovl_exit.exchange(kind >= 0 && kind <= 2 ? kind + 1 : 1); }

int mh_disc_count(void) { return psx_disc_tray_disc_count(); }
int mh_disc_mounted(void) { return psx_disc_tray_mounted_disc(); }
const char *mh_disc_path(int n) { return psx_disc_tray_disc_path(n); }

// Returns 0 when posted, -1 for a number outside 1 to the disc count, and 3 under netplay. The
// range is checked first, so a bad number gives -1 even during netplay.
int mh_disc_insert(int n) {
    if (n < 1 || n > psx_disc_tray_disc_count()) return -1;
    if (mh_netplay_active()) return 3;
    g_ovl_disc_req.exchange(n);
    return 0;
}

// memcpy writes the value without depending on the alignment or declared type of the bytes there.
// The caller must keep offset + 4 within the record.
void put_i32(MorvekLauncherCGameInfo *info, size_t offset, i32 v) {
    std::memcpy(reinterpret_cast<unsigned char *>(info) + offset, &v, sizeof v);
}

// Unlike the launcher's own fill, unset texts arrive here as empty strings rather than null
// pointers.
void mh_launcher_game_info(MorvekLauncherCGameInfo *info) {
    if (!info) return;
    // The stored strings live until the next set-up, which never comes within one run.
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    info->title = s_title.c_str();
    info->platform_name = "PLAYSTATION";
    info->platform_id = "psx";
    info->media_word = "Disc";
    info->config_ini_path = s_config_path.c_str();
    info->keybinds_path = s_keybinds_path.c_str();
    info->players = 1;
    info->renderer_labels = kRendererLabels;
    info->renderer_count = 2; // Vulkan is named but not offered
    info->mod_provider = VelkarothV4::mod_runtime_launcher_provider();
    info->pad_mode_selectable = 1;
    info->has_renderer_choice = 1;
    info->bios_selectable = 1;
    info->offer_render_pipeline = 1;
    info->has_vsync = 0;
    info->has_rewind = 0;
    // These offsets are fixed numbers, so they do not follow if the record's layout changes. They
    // are written after the named fields and win wherever the two overlap.
    for (size_t offset : {128u, 148u, 184u, 196u, 1196u})
        put_i32(info, offset, 1);
    for (size_t offset : {56u, 144u, 156u, 160u, 164u, 168u, 172u, 176u, 180u, 664u, 780u, 908u})
        put_i32(info, offset, 0);
}

// Overwrites only the fields below and leaves the rest of the caller's record as it was.
void mh_launcher_settings_get(MorvekLauncherCSettings *settings) {
    if (!settings) return;
    PsxHostVideoSettings c;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        c = g_ovl_video_current;
    }
    settings->fullscreen = c.fullscreen;
    settings->frame_generation = c.frame_generation;
    settings->renderer_index = c.renderer;
    settings->render_thread = c.render_thread;
    settings->present_thread = c.present_thread;
    settings->source_p1 = static_cast<i32>(g_players[0].device);
    settings->controller_mode = 1;
}

// Posts the launcher record as given; the conversion to video settings here serves only the
// restart answer. The snapshot is copied under the same lock that makes the post.
int mh_launcher_settings_apply(const MorvekLauncherCSettings *settings) {
    if (!settings) return 0;
    PsxHostVideoSettings c;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        c = g_ovl_video_current;
        g_ovl_ls_post = *settings;
        g_ovl_ls_pending = true;
    }
    const PsxHostVideoSettings v = mh_launcher_video(*settings, c);
    return mh_restart_bits(&v);
}

// Filled by position, so the entries must keep the order of the members of PsxMenuHost. The assets
// folder and the default-provider mark are set later by morvek_overlay_setup.
PsxMenuHost g_menu_host = {1,
                           mh_set_paused,
                           mh_netplay_active,
                           mh_video_get,
                           mh_video_apply,
                           mh_mod_set,
                           mh_reload_bindings,
                           mh_request_exit,
                           mh_disc_count,
                           mh_disc_mounted,
                           mh_disc_path,
                           mh_disc_insert,
                           mh_launcher_game_info,
                           mh_launcher_settings_get,
                           mh_launcher_settings_apply,
                           "",
                           0};

// Returns 0 when no provider is attached or it has no event handler.
int ovl_sink(const void *event, void *) {
    const PsxMenuProvider *p = g_ovl;
    return p && p->event ? p->event(p->user_data, event) : 0;
}

void ovl_draw(int width, int height, void *) {
    const PsxMenuProvider *p = g_ovl;
    if (p && p->draw) p->draw(p->user_data, width, height);
}

} // namespace

// The launcher only knows fullscreen as on or off, so on keeps a current nonzero mode: 2 stays 2,
// while 0 becomes 1. Fields the launcher record does not supply, such as the resolution, come from
// current.
PsxHostVideoSettings mh_launcher_video(const MorvekLauncherCSettings &ls,
                                       const PsxHostVideoSettings &current) {
    PsxHostVideoSettings v = current;
    v.fullscreen = ls.fullscreen == 0 ? 0 : current.fullscreen != 0 ? current.fullscreen : 1;
    v.frame_generation = ls.frame_generation != 0;
    v.render_thread = ls.render_thread != 0;
    v.present_thread = ls.present_thread != 0;
    v.renderer = ls.renderer_index;
    return v;
}

const PsxMenuHost *mh_table(void) { return &g_menu_host; }

extern "C" {

// The live state is read before the lock is taken, then published in one step, so callbacks never
// see a half-updated snapshot.
void mh_refresh_snapshot(void) {
    // psx_video_current reads the live state, keeps the boot scale once the boot record exists,
    // records whether the resolution can change live and captures the boot record the first time.
    PsxHostVideoSettings live;
    psx_video_current(&live);
    // Must follow psx_video_current, whose first call captures the boot record copied here.
    const PsxHostVideoSettings boot = g_video_boot;
    const int netplay = psx_netplay_active() != 0;
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    g_ovl_video_current = live;
    s_boot = boot;
    s_boot_present = g_video_boot_valid != 0;
    s_netplay = netplay;
}

// A bit survives only if the request differs both from the boot settings and from the current
// ones, so going back to what was booted asks for no restart. Must be called without g_ovl_mu
// held.
int mh_restart_bits(const PsxHostVideoSettings *r) {
    if (!r) return 0;
    PsxHostVideoSettings c, b;
    int netplay;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        c = g_ovl_video_current;
        b = s_boot_present ? s_boot : c;
        netplay = s_netplay;
    }
    psx_video_resolution_applied(&b.internal_resolution, &b.supersample, nullptr, nullptr);
    const int backend = psx_host_video_restart_bits_backend(&b, r, 0);
    int bits = backend & psx_host_video_restart_bits(&c, r);
    if (r->internal_resolution != c.internal_resolution || r->supersample != c.supersample)
        bits |= backend & 0x02;
    // Sets the sign bit, so the result can be negative; callers must test bits and not compare
    // with zero by greater-than.
    if (netplay && psx_host_video_live_changes(&c, r) >= 2) bits |= static_cast<int>(0x80000000u);
    return bits;
}

// Does nothing if a provider is already attached, there is no window with OpenGL, or PSX_OVERLAY
// starts with 0. An unset variable does not block it.
void morvek_overlay_setup(const char *program_path) {
    const char *env = std::getenv("PSX_OVERLAY");
    const PsxMenuProvider *p = psx_menu_provider();
    g_menu_host.default_provider = 0;
    if (!p) {
        p = morvek_ui_psx_menu_provider();
        g_menu_host.default_provider = 1;
    }
    if (!p || g_ovl_on.load() || !g_gl_active || g_headless || g_headless_opengl || (env && env[0] == '0'))
        return;

    const std::string path = program_path ? program_path : "";
    const std::filesystem::path dir = exe_dir_from_argv(path.c_str());
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        g_ovl_program_path = path;
        s_keybinds_path = (dir / "keybinds.ini").string();
        s_config_path = (dir / "config.ini").string();
        s_assets_path = (dir / "assets").string();
        // Points into s_assets_path, so it has to be set after that string is assigned.
        g_menu_host.assets_dir = s_assets_path.c_str();
    }
    // Taken before attach, so a provider that calls the table from inside its attach reads real
    // settings.
    mh_refresh_snapshot();
    // A provider that fails to attach returns here with no hooks installed and the fallback menu
    // still enabled.
    if (!p->attach || !p->attach(p->user_data, sdl_window, nullptr, &g_menu_host)) return;
    // Set before the sink and draw callback are installed, because both find the provider through
    // it.
    g_ovl = p;
    psx_host_set_input_sink(ovl_sink, nullptr);
    psx_host_overlay_set_draw_cb(ovl_draw, nullptr);
    g_ovl_on.store(1);
    run_end_set_overlay_detach(morvek_overlay_teardown);
    psx_runtime_menu_set_fallback_enabled(0);
    std::printf("velkaroth: in-game menu ready (%s)\n", p->name ? p->name : "provider");
}

void morvek_overlay_set_game_title(const char *title) {
    std::lock_guard<std::mutex> lock(g_ovl_mu);
    s_title = title ? title : "";
}

// Safe to call twice: the second call finds nothing attached and returns. The hooks come off
// before detach, so no event or frame is sent to a provider that has let go.
void morvek_overlay_teardown(void) {
    const PsxMenuProvider *p = g_ovl;
    if (!g_ovl_on.load() || !p) return;
    run_end_set_overlay_detach(nullptr);
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    psx_host_set_input_sink(nullptr, nullptr);
    psx_host_set_ui_capture(0);
    // The exchange yields the old value and clears it in one step, so the pause stack is popped
    // only if the overlay held an entry, and only once.
    if (g_ovl_pause_held.exchange(0)) psx_host_pause_pop();
    g_ovl_pause_wanted.exchange(0);
    if (p->detach) p->detach(p->user_data);
    g_ovl = nullptr;
    g_ovl_on.store(0);
    psx_runtime_menu_set_fallback_enabled(1);
}

} // extern "C"

namespace {

// Writes members without enclosing braces and returns the length snprintf needs, which may exceed
// size. With nothing attached it still names the registered provider.
int menu_host_json(char *buf, size_t size) {
    const PsxMenuProvider *p = g_ovl;
    const int on = g_ovl_on.load() != 0 && p;
    const PsxMenuProvider *named = p ? p : psx_menu_provider();
    const char *name = named && named->name ? named->name : "";
    // A provider may call back into the table, whose functions lock g_ovl_mu; asking under that
    // lock could deadlock.
    const int open = on && p->is_open ? p->is_open(p->user_data) != 0 : 0; // before the host mutex
    PsxHostVideoSettings c;
    int netplay;
    {
        std::lock_guard<std::mutex> lock(g_ovl_mu);
        c = g_ovl_video_current;
        netplay = s_netplay;
    }
    char dummy[1];
    // With no buffer the text is only measured: a size of 0 makes snprintf write nothing and
    // return the length.
    if (!buf || size == 0) {
        buf = dummy;
        size = 0;
    }
    return std::snprintf(
        buf, size,
        "\"provider\":\"%s\",\"attached\":%d,\"default_selection\":%d,\"open\":%d,\"paused\":%d,"
        "\"pause_depth\":%d,\"ui_capture\":%d,\"netplay\":%d,\"internal_resolution\":%d,"
        "\"fullscreen\":%d,\"render_thread\":%d,\"frame_generation\":%d,\"disc_count\":%d,"
        "\"disc_mounted\":%d",
        name, on, g_menu_host.default_provider, open, g_ovl_pause_held.load() != 0, psx_host_pause_depth(),
        psx_host_ui_capture_active(), netplay, c.internal_resolution, c.fullscreen, c.render_thread,
        c.frame_generation, psx_disc_tray_disc_count(), psx_disc_tray_mounted_disc());
}

// Registered when this unit is linked; see menu_host_view.cpp.
[[maybe_unused]] const bool s_view_registered = (g_menu_host_json = menu_host_json, true);

} // namespace
