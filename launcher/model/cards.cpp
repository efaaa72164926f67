// What plugs into the controller ports: the two memory-card slots, the multitap, controller paks,
// the virtual stylus and the player tabs shown. A card's off state is -1, as the host record keeps
// it, so that it survives a commit and the next run.
#include "launcher_services.h"
#include "model_internal.h"

namespace {

bool psx(const LauncherModel *m) { return m->profile == &kSystemProfilePsx; }
bool valid_slot(const LauncherModel *m, int slot) { return m && slot >= 0 && slot <= 1; }
// The null test has to come first, because the port limit is asked of the model itself.
bool valid_port(LauncherModel *m, int port) { return m && port >= 0 && port < launcher_model_pak_ports(m); }

} // namespace

void lm::inspect_memcard(LauncherModel *m, int slot) {
    // Both flags drop before anything can fail, so a missing hook, an empty path or a failed
    // inspection leaves the slot neither present nor inspected.
    m->memcard_present[slot] = m->memcard_inspected[slot] = 0;
    if (!m->game.memcard_inspect || !m->settings.memcard_path[slot][0]) return;
    MorvekLauncherCMemcard card{};
    if (!m->game.memcard_inspect(m->settings.memcard_path[slot], &card)) return;
    // The result is a bit mask and not a count: bit i stands for block i, so blocks 0 and 2 in use
    // give 1 + 4 = 5. Fifteen blocks fit in the u16 with bit 15 left clear.
    u16 used = 0;
    for (int i = 0; i < 15; ++i)
        if (card.block_used[i]) used = static_cast<u16>(used | (1u << i));
    m->memcard_used_blocks[slot] = used;
    // An unformatted card is still marked inspected, but not present.
    m->memcard_present[slot] = card.formatted != 0;
    m->memcard_inspected[slot] = 1;
}

void lm::describe_pak(LauncherModel *m, int port) {
    std::memset(m->pak_info[port], 0, sizeof m->pak_info[port]);
    m->pak_described[port] = 0;
    const char *cart = m->settings.pak_cartridge_path[port];
    if (!m->game.pak_describe || !cart[0]) return;
    // An empty save path goes to the hook as null, so a cartridge can be described without a save.
    const char *save = m->settings.pak_save_path[port][0] ? m->settings.pak_save_path[port] : nullptr;
    // The hook fills a local record that is copied only on success; a failed call therefore leaves
    // the zeroed pak_info, not a half-written one.
    u8 record[sizeof m->pak_info[port]] = {};
    if (m->game.pak_describe(cart, save, record, sizeof record)) {
        std::memcpy(m->pak_info[port], record, sizeof record);
        m->pak_described[port] = 1;
    }
}

extern "C" int launcher_model_memcard_blocks_used(LauncherModel *m, int slot) {
    if (!valid_slot(m, slot)) return 0;
    if (m->memcard_inspected[slot]) return m->memcard_used_blocks[slot];
    // A card just created, or one the inspect hook gave no result for, reports no used blocks; the
    // fallbacks below serve only a launcher without that hook.
    if (m->memcard_created[slot] || m->game.memcard_inspect) return 0;
    if (m->profile->memcard_blocks_fallback &&
        m->profile->memcard_blocks_fallback(m->settings.memcard_path[slot]))
        return m->memcard_used_blocks[slot];
    return slot == 0 ? 37 : 9;
}

extern "C" void launcher_model_set_memcard_path(LauncherModel *m, int slot, const char *path) {
    if (!valid_slot(m, slot)) return;
    lm::copy(m->settings.memcard_path[slot], path);
    m->memcard_created[slot] = 0;
    lm::inspect_memcard(m, slot);
}

extern "C" void launcher_model_toggle_memcard(LauncherModel *m, int slot) {
    if (!valid_slot(m, slot)) return;
    i32 &enabled = m->settings.memcard_enabled[slot];
    // Zero counts as off here, so the first toggle turns the card on: 0 becomes 1, then -1, then 1
    // again.
    enabled = enabled > 0 ? -1 : 1;
}

// An empty path is a successful no-op that returns 0. A nonzero result from the formatter is
// passed on with the slot's old path and flags untouched.
extern "C" int launcher_model_new_memcard(LauncherModel *m, int slot, const char *path) {
    if (!m || slot > 1 || slot < 0) return 1;
    if (lm::empty(path)) return 0;
    const int rc = morvekui_memcard_format_file(path);
    if (rc != 0) return rc;
    lm::copy(m->settings.memcard_path[slot], path);
    m->memcard_created[slot] = 0;
    lm::inspect_memcard(m, slot);
    // Set after the inspection, so that blocks_used gives 0 for the new card even if it could not
    // be inspected.
    m->memcard_created[slot] = 1;
    return 0;
}

extern "C" int launcher_model_multitap_available(LauncherModel *m) {
    return m && psx(m) && m->player_count > 2;
}

extern "C" int launcher_model_multitap_enabled(LauncherModel *m) {
    return launcher_model_multitap_available(m) && m->settings.multitap;
}

extern "C" int launcher_model_visible_player_count(LauncherModel *m) {
    if (!m) return 1;
    const int n = lm::clampi(m->player_count, 1, 8);
    // Four players on the PSX profile show two tabs with the multitap off and four with it on;
    // other profiles show the clamped count whatever the setting.
    return psx(m) && n > 2 && !m->settings.multitap ? 2 : n;
}

extern "C" void launcher_model_toggle_multitap(LauncherModel *m) {
    if (!launcher_model_multitap_available(m)) return;
    m->settings.multitap = !m->settings.multitap;
    const int visible = launcher_model_visible_player_count(m);
    // Switching the multitap off can hide the selected tab. With four players and config_player at
    // 3, visible falls to 2 and the selection moves to 1.
    if (m->config_player >= visible) m->config_player = visible - 1;
}

extern "C" int launcher_model_multitap_analog_available(LauncherModel *m) {
    // Forced pad mode 2 rules analog out only when the player cannot select another mode. The test
    // asks whether a multitap is available, not whether it is switched on.
    return launcher_model_multitap_available(m) &&
           !(m->game.forced_pad_mode == 2 && !m->game.pad_mode_selectable);
}

extern "C" int launcher_model_multitap_analog_enabled(LauncherModel *m) {
    return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog;
}

extern "C" void launcher_model_toggle_multitap_analog(LauncherModel *m) {
    if (launcher_model_multitap_analog_available(m))
        m->settings.multitap_analog = !m->settings.multitap_analog;
}

extern "C" int launcher_model_tpak_enabled(LauncherModel *m, int port) {
    if (!valid_port(m, port)) return 0;
    const i32 e = m->settings.pak_enabled[port];
    // Three states: 1 is on even without a cartridge, -1 is off even with one, and 0 follows
    // whether a cartridge path is set.
    return e > 0 || (e == 0 && m->settings.pak_cartridge_path[port][0]);
}

extern "C" void launcher_model_toggle_tpak(LauncherModel *m, int port) {
    if (!valid_port(m, port)) return;
    // The toggle starts from the effective state and stores an explicit choice: 0 with a cartridge
    // reads as on and becomes -1.
    m->settings.pak_enabled[port] = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

extern "C" void launcher_model_set_tpak_rom(LauncherModel *m, int port, const char *path) {
    if (!valid_port(m, port)) return;
    lm::copy(m->settings.pak_cartridge_path[port], path);
    // Choosing a cartridge also switches the pak on; an empty path leaves the setting alone. The
    // description follows the copy because it reads the stored path.
    if (!lm::empty(path)) m->settings.pak_enabled[port] = 1;
    lm::describe_pak(m, port);
}

extern "C" void launcher_model_set_tpak_save(LauncherModel *m, int port, const char *path) {
    if (!valid_port(m, port)) return;
    lm::copy(m->settings.pak_save_path[port], path);
    lm::describe_pak(m, port);
}

extern "C" void launcher_model_clear_tpak(LauncherModel *m, int port) {
    if (!valid_port(m, port)) return;
    m->settings.pak_cartridge_path[port][0] = m->settings.pak_save_path[port][0] = '\0';
    // Back to 0, the state that follows the cartridge path, which is now empty and so reads as
    // off.
    m->settings.pak_enabled[port] = 0;
    std::memset(m->pak_info[port], 0, sizeof m->pak_info[port]);
    m->pak_described[port] = 0;
}

extern "C" int launcher_model_virtual_stylus_available(LauncherModel *m) {
    return m && m->game.virtual_stylus_offered;
}

extern "C" int launcher_model_virtual_stylus_enabled(LauncherModel *m) {
    // Zero counts as on here, unlike the memory cards, so a first toggle from 0 gives -1.
    return launcher_model_virtual_stylus_available(m) && m->settings.virtual_stylus >= 0;
}

extern "C" void launcher_model_toggle_virtual_stylus(LauncherModel *m) {
    if (launcher_model_virtual_stylus_available(m))
        m->settings.virtual_stylus = m->settings.virtual_stylus >= 0 ? -1 : 1;
}
