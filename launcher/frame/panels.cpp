// The panel registry: the one fixed table of the launcher's panels, with the page and column each
// belongs to and whether it applies to the running game. The router looks panels up here; the
// registry draws nothing.
#include <cstring>

#include "frame.h"

namespace {

LauncherModel *mut(const LauncherModel *m) { return const_cast<LauncherModel *>(m); } // queries only

int avail_identity(const LauncherModel *m) { return m && m->offers_nickname; }

// Memory cards on disc consoles; battery saves where the game keeps one.
int avail_save(const LauncherModel *m) {
    if (!m || !m->profile) return 0;
    if (m->profile->disc_based) return 1;
    return m->game.sram_path && *m->game.sram_path;
}

int avail_tpak(const LauncherModel *m) {
    if (!m || !m->hide_controller_summary) return 0;
    const int ports = launcher_model_pak_ports(mut(m));
    for (int p = 0; p < ports; ++p)
        if (launcher_model_tpak_enabled(mut(m), p)) return 1;
    return 0;
}

int avail_input(const LauncherModel *m) {
    return launcher_model_multitap_available(mut(m)) || launcher_model_multitap_analog_available(mut(m)) ||
           launcher_model_virtual_stylus_available(mut(m));
}

int avail_system(const LauncherModel *m) { return launcher_model_bios_applies(mut(m)); }
int avail_solar(const LauncherModel *m) { return m && m->game.solar_offered; }

const LauncherPanel kPanelRegistry[LAUNCHER_PANEL_COUNT] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
};

} // namespace

extern "C" {

const LauncherPanel *launcher_panels_all(void) { return kPanelRegistry; }

const LauncherPanel *launcher_panel_find(const char *id) {
    if (!id) return nullptr;
    for (const LauncherPanel &p : kPanelRegistry)
        if (std::strcmp(p.id, id) == 0) return &p;
    return nullptr;
}

bool launcher_panel_available(const LauncherPanel *panel, const LauncherModel *model) {
    if (!panel) return false;
    return !panel->available || panel->available(model) != 0;
}

} // extern "C"
