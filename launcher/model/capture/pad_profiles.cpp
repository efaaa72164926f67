// Saved gamepads and device assignment: a gamepad player is bound to its pad by GUID, each pad that
// was used keeps a profile (name, deadzone, bindings), and the connected pads are handed to the
// players that want one. The PlayStation and N64 profiles live in their gamepad stores, the SNES
// ones in config.ini; both write whole files durably and leave alone a file they could not read.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binds_internal.h"
#include "launcher_binds.h"
#include "launcher_model.h"
#include "launcher_platform.h"
#include "model_internal.h"

using namespace launcher_binds;

namespace {

// Player numbers come in two forms in the code below: `player` arguments count from 1, while
// `player0`, `p` and the model's arrays count from 0. reload_player_labels takes the 1-based form,
// hence the p + 1 in its calls.
constexpr int kSourceKeyboard = 1, kSourceGamepad = 2;
constexpr int kNameCap = 64, kGuidCap = 40;
constexpr int kSnesDefaultDeadzone = 10;
// Longest control list kept in a profile. Saving cuts to this length and applying reads into a
// buffer one byte larger, so a saved list comes back whole.
constexpr size_t kSnesValueMax = 767;

bool is_profile(const LauncherModel *m, const char *id) {
    return m && m->profile && m->profile->id && !std::strcmp(m->profile->id, id);
}

bool is_gamepad(const LauncherModel *m, int p) { return m->settings.player_source[p] == kSourceGamepad; }
const char *guid_of(const LauncherModel *m, int p) { return m->settings.player_guid[p]; }
// "Gamepad" is the placeholder launcher_model_set_source stores for a missing name, so it counts
// as no name and may be replaced by a better one.
bool unnamed(const char *name) { return !name || !*name || !std::strcmp(name, "Gamepad"); }

// What a pad is called when nothing better is known: the tail of its GUID tells two apart.
std::string fallback_name(const char *guid) {
    const size_t n = guid ? std::strlen(guid) : 0;
    // The escaped bytes are a UTF-8 ellipsis. GUID "0123456789abcdef" becomes "Controller
    // …89abcdef", while a GUID shorter than eight characters is shown whole.
    if (n >= 8) return std::string("Controller \xE2\x80\xA6") + (guid + n - 8);
    if (n > 0) return std::string("Controller ") + guid;
    return "Controller";
}

// Finds the connected pad with this GUID, ignoring case. A null list or an empty GUID gives null,
// so a player without a pad never matches one.
const LauncherGamepadInfo *connected(const LauncherGamepadInfo *pads, int count, const char *guid) {
    if (!pads || !guid || !*guid) return nullptr;
    for (int i = 0; i < count; ++i)
        if (iequals(pads[i].guid, guid)) return &pads[i];
    return nullptr;
}

void set_pad_name(LauncherModel *m, int p, const std::string &name) {
    lm::copy(m->pad_names[p], name.c_str());
}

// The gamepad store of one console, addressed by the model's files.
struct PadStore {
    // Both pointers are borrowed. The functions below build a PadStore for the length of one call
    // and do not keep it.
    const PadSpec *spec;
    const char *path;

    std::string name(const char *guid) const {
        char out[kNameCap];
        vux_pad_binds_name(spec, path, guid, out, sizeof out);
        return out;
    }
    bool custom(const char *guid) const { return vux_pad_binds_name_is_custom(spec, path, guid) != 0; }
};

PadStore psx_store(const LauncherModel *m) { return {&kPsxPadSpec, psx_pad_store_path(m)}; }
PadStore n64_store(const LauncherModel *m) { return {&kN64PadSpec, n64_pad_store_path(m)}; }

void refresh_all(LauncherModel *m) {
    for (int player = 1; player <= 8; ++player)
        reload_player_labels(m, player);
}

// Writes name and deadzone under the player's GUID. The custom flag is read back from the store
// and passed on, so saving neither turns an automatic name into a user's name nor the reverse. The
// name that was written also goes into the model, so both agree.
void save_gamepad(LauncherModel *m, const PadStore &store, int p) {
    if (!is_gamepad(m, p) || !*guid_of(m, p)) return;
    const std::string name = unnamed(m->pad_names[p]) ? fallback_name(guid_of(m, p)) : m->pad_names[p];
    vux_pad_binds_save_profile(store.spec, store.path, guid_of(m, p), name.c_str(),
                               store.custom(guid_of(m, p)),
                               lm::clampi(m->settings.player_deadzone[p], 0, 100));
    set_pad_name(m, p, name);
}

// An empty name is refused, so renaming cannot blank a profile.
void rename_gamepad(LauncherModel *m, const PadStore &store, int p, const char *name) {
    if (!*guid_of(m, p) || !name || !*name) return;
    vux_pad_binds_rename(store.spec, store.path, guid_of(m, p), name);
    lm::copy(m->pad_names[p], name);
}

// Every gamepad player on the deleted pad falls back to the keyboard.
void delete_gamepad(LauncherModel *m, const PadStore &store, int p) {
    if (!*guid_of(m, p)) return;
    // A copy is needed: guid_of points into the settings, and launcher_model_set_source empties
    // that buffer when the loop reaches player p. Comparing through the pointer would then miss
    // later players on the same pad.
    const std::string guid = guid_of(m, p);
    vux_pad_binds_delete(store.spec, store.path, guid.c_str());
    for (int i = 0; i < 8; ++i)
        if (is_gamepad(m, i) && guid == guid_of(m, i))
            launcher_model_set_source(m, i, kSourceKeyboard, 0, nullptr, nullptr);
    refresh_all(m);
}

// [SECTION] config.ini's "Controller.<guid>" sections

std::string snes_section(const char *guid) { return std::string("Controller.") + guid; }

// True just when the writer reports 1; callers use this to stop before writing keys that depend on
// the first one.
bool snes_put(const char *guid, const char *key, const std::string &value) {
    return launcher_ini_kv_write(binds_config_path(), snes_section(guid).c_str(), key, value.c_str()) == 1;
}

int snes_deadzone(const char *guid) {
    char text[32];
    if (!snes_profile_get(guid, "Deadzone", text, sizeof text)) return kSnesDefaultDeadzone;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // The whole text must be a number. "15x" and a value too large for long give the default 10,
    // while "150" is a number and is clamped to 100.
    if (end == text || *end || errno) return kSnesDefaultDeadzone;
    return static_cast<int>(std::clamp(v, 0L, 100L));
}

// The SNES functions serve two players; the check also covers a null model through is_profile.
bool snes_player(const LauncherModel *m, int player) {
    return is_profile(m, "snes") && player >= 1 && player <= 2;
}

} // namespace

extern "C" {

// Tells whether another gamepad player already has this GUID. Players on keyboard or none do not
// count, even if a GUID is still stored for them.
int psx_guid_claimed_by_other(const LauncherModel *m, int player0, const char *guid) {
    if (!m || !guid || !*guid) return 0;
    for (int i = 0; i < 8; ++i)
        if (i != player0 && is_gamepad(m, i) && !std::strcmp(guid_of(m, i), guid)) return 1;
    return 0;
}

void launcher_binds_apply_psx_pad_profile(LauncherModel *m, int player0) {
    if (!is_profile(m, "psx")) return;
    // Unlike the 1-based functions below, this one clamps a bad player instead of returning.
    const int p = lm::clampi(player0, 0, 7);
    if (!is_gamepad(m, p) || !*guid_of(m, p)) return;
    const PadStore store = psx_store(m);
    const std::string stored = store.name(guid_of(m, p));
    // A stored placeholder must not replace a better name already in the model. The deadzone has
    // no such test and is taken from the store each time.
    if (!unnamed(stored.c_str())) set_pad_name(m, p, stored);
    m->settings.player_deadzone[p] = vux_pad_binds_deadzone(store.spec, store.path, guid_of(m, p));
    reload_player_labels(m, p + 1);
}

void launcher_binds_save_psx_gamepad(LauncherModel *m, int player) {
    if (!is_profile(m, "psx") || player < 1 || player > 8) return;
    save_gamepad(m, psx_store(m), player - 1);
    reload_player_labels(m, player);
}

void launcher_binds_rename_psx_gamepad(LauncherModel *m, int player, const char *name) {
    if (!is_profile(m, "psx") || player < 1 || player > 8) return;
    rename_gamepad(m, psx_store(m), player - 1, name);
    reload_player_labels(m, player);
}

void launcher_binds_delete_psx_gamepad(LauncherModel *m, int player) {
    if (!is_profile(m, "psx") || player < 1 || player > 8) return;
    delete_gamepad(m, psx_store(m), player - 1);
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel *m) {
    if (!is_profile(m, "psx")) return;
    const PadStore store = psx_store(m);
    for (int p = 0; p < 8; ++p) {
        // Fills in placeholder names and leaves real ones alone, so it can be called again without
        // undoing a rename.
        if (!is_gamepad(m, p) || !*guid_of(m, p) || !unnamed(m->pad_names[p])) continue;
        const std::string stored = store.name(guid_of(m, p));
        set_pad_name(m, p, unnamed(stored.c_str()) ? fallback_name(guid_of(m, p)) : stored);
    }
}

// Runs in two stages for each visible player: a gamepad player without a GUID is first given a
// pad, then the device id and name are refreshed for whichever GUID is set. Players are handled in
// order, and a pad given to one counts as claimed for the next.
void launcher_binds_sync_psx_pad_sources(LauncherModel *m, const LauncherGamepadInfo *pads, int count) {
    if (!is_profile(m, "psx")) return;
    if (!pads) count = 0;
    const PadStore store = psx_store(m);
    const int players = launcher_model_visible_player_count(m);
    for (int p = 0; p < players; ++p) {
        if (is_gamepad(m, p) && !*guid_of(m, p)) {
            if (count > 0) {
                // The first connected pad is the fallback when all are claimed. With pads A and B
                // and player 0 on A, player 1 gets B; with A alone, both players share A.
                const LauncherGamepadInfo *pick = &pads[0];
                for (int i = 0; i < count; ++i)
                    if (pads[i].guid[0] && !psx_guid_claimed_by_other(m, p, pads[i].guid)) {
                        pick = &pads[i];
                        break;
                    }
                launcher_model_set_source(m, p, kSourceGamepad, pick->id, pick->name, pick->guid);
            } else {
                // With nothing connected, the first unclaimed pad in the store is used, so the
                // player's bindings and name can be shown before the pad is plugged in. If there
                // is none, the GUID stays empty and the check below skips the player.
                char guid[kGuidCap], listed[kNameCap];
                const int known = vux_pad_binds_known_count(store.spec, store.path);
                for (int i = 0; i < known; ++i) {
                    if (!vux_pad_binds_known_at(store.spec, store.path, i, guid, sizeof guid, listed,
                                                sizeof listed) ||
                        psx_guid_claimed_by_other(m, p, guid))
                        continue;
                    const std::string stored = store.name(guid);
                    launcher_model_set_source(
                        m, p, kSourceGamepad, 0,
                        (unnamed(stored.c_str()) ? fallback_name(guid) : stored).c_str(), guid);
                    break;
                }
            }
            reload_player_labels(m, p + 1);
        }
        // Read after the assignment above, so a pad handed out a moment ago is refreshed in the
        // same pass. The source is not tested here: a player who was cycled away from gamepad but
        // still has a GUID is refreshed too.
        const char *guid = guid_of(m, p);
        if (!*guid) continue;
        if (const LauncherGamepadInfo *pad = connected(pads, count, guid)) {
            m->pad_device_ids[p] = pad->id;
            // A name the user chose wins over the one the device reports; otherwise the device's
            // name is used and remembered.
            if (store.custom(guid)) {
                set_pad_name(m, p, store.name(guid));
            } else if (!unnamed(pad->name)) {
                lm::copy(m->pad_names[p], pad->name);
                // Written only when it differs, so a sync every frame stays off the disk.
                if (store.name(guid) != m->pad_names[p])
                    vux_pad_binds_remember(store.spec, store.path, guid, m->pad_names[p], -1);
            }
        } else {
            // The device id is dropped for an absent pad, but the GUID stays, so the player is
            // matched again when the pad returns.
            m->pad_device_ids[p] = 0;
            const std::string stored = store.name(guid);
            if (!stored.empty()) set_pad_name(m, p, stored);
            if (unnamed(m->pad_names[p])) set_pad_name(m, p, fallback_name(guid));
        }
    }
}

// Settles the pads before a launch: first each gamepad player without a GUID gets a connected pad,
// then the profile of each gamepad player with a GUID is written. Both loops cover all eight
// players, not just the visible ones.
void launcher_binds_prepare_psx_launch(LauncherModel *m, const LauncherGamepadInfo *pads, int count) {
    if (!is_profile(m, "psx")) return;
    if (!pads) count = 0;
    const PadStore store = psx_store(m);
    for (int p = 0; p < 8; ++p) {
        if (!is_gamepad(m, p) || *guid_of(m, p) || count <= 0) continue;
        const LauncherGamepadInfo *pick = &pads[0];
        for (int i = 0; i < count; ++i) {
            bool held = false;
            // A pad counts as held when a lower-numbered gamepad player has it, so assignment
            // follows player order. If each pad is held, the first one is shared.
            for (int q = 0; q < p && !held; ++q)
                held = is_gamepad(m, q) && iequals(guid_of(m, q), pads[i].guid);
            if (!held) {
                pick = &pads[i];
                break;
            }
        }
        launcher_model_set_source(m, p, kSourceGamepad, pick->id, pick->name, pick->guid);
        reload_player_labels(m, p + 1);
    }
    for (int p = 0; p < 8; ++p) {
        const char *guid = guid_of(m, p);
        if (!is_gamepad(m, p) || !*guid) continue;
        const bool custom = store.custom(guid);
        const LauncherGamepadInfo *pad = connected(pads, count, guid);
        std::string name;
        // Name order: a custom name from the store comes first. Without one, the connected pad's
        // own name beats the name in the model, and the GUID-based name is the last resort.
        if (custom) {
            name = store.name(guid);
            if (name.empty()) name = fallback_name(guid);
        } else {
            name = unnamed(m->pad_names[p]) ? fallback_name(guid) : m->pad_names[p];
            if (pad && !unnamed(pad->name)) name = pad->name;
        }
        if (pad) m->pad_device_ids[p] = pad->id;
        set_pad_name(m, p, name);
        // Runs for absent pads too, so a deadzone changed while the pad was unplugged is still
        // saved.
        vux_pad_binds_save_profile(store.spec, store.path, guid, name.c_str(), custom,
                                   lm::clampi(m->settings.player_deadzone[p], 0, 100));
    }
}

// Takes no model and asks for the store path with null. launcher_binds_psx_known_at does the same,
// so this count is the bound for its index.
int launcher_binds_psx_known_count(void) {
    return vux_pad_binds_known_count(&kPsxPadSpec, psx_pad_store_path(nullptr));
}

int launcher_binds_psx_known_at(int index, char *guid, size_t guid_cap, char *name, size_t name_cap) {
    return vux_pad_binds_known_at(&kPsxPadSpec, psx_pad_store_path(nullptr), index, guid, guid_cap, name,
                                  name_cap);
}

int launcher_binds_psx_name_is_custom(const char *guid) {
    if (!guid || !*guid) return 0;
    return vux_pad_binds_name_is_custom(&kPsxPadSpec, psx_pad_store_path(nullptr), guid);
}

void launcher_binds_save_n64_gamepad(LauncherModel *m, int player) {
    if (!is_profile(m, "n64") || player < 1 || player > 8) return;
    save_gamepad(m, n64_store(m), player - 1);
    refresh_all(m);
}

void launcher_binds_rename_n64_gamepad(LauncherModel *m, int player, const char *name) {
    if (!is_profile(m, "n64") || player < 1 || player > 8) return;
    rename_gamepad(m, n64_store(m), player - 1, name);
    reload_player_labels(m, player);
}

void launcher_binds_delete_n64_gamepad(LauncherModel *m, int player) {
    if (!is_profile(m, "n64") || player < 1 || player > 8) return;
    // delete_gamepad refreshes the labels itself, since several players may have been on the
    // deleted pad.
    delete_gamepad(m, n64_store(m), player - 1);
}

// Reads config.ini again on each call and returns the first match for the key in the GUID's
// section. Returns 1 for a non-empty value; a missing key, a blank value and an unreadable file
// all give 0. That is why launcher_binds_delete_snes_gamepad can remove a profile by writing
// blanks.
int snes_profile_get(const char *guid, const char *key, char *out, size_t cap) {
    // Blanked first, so the early returns leave an empty string and not old contents.
    copy_cut(out, cap, "");
    if (!guid || !*guid || !key) return 0;
    std::string text;
    if (read_user_file(binds_config_path(), text) != FileRead::ok) return 0;
    const std::string section = snes_section(guid);
    bool inside = false;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = trim(std::string_view(text).substr(pos, nl - pos));
        pos = nl + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // Takes the text between the brackets: in "[Controller.ab]" the closing bracket is at
            // 14, so 13 characters from position 1 are compared. Without a closing bracket the
            // rest of the line is used. Each header sets the flag anew, so leaving the section
            // ends the match.
            inside =
                iequals(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), section);
            continue;
        }
        const size_t eq = line.find('=');
        if (!inside || eq == std::string::npos || !iequals(trim(line.substr(0, eq)), key)) continue;
        // Splits at the first equals sign, so a value may contain more of them.
        const std::string value = trim(line.substr(eq + 1));
        copy_cut(out, cap, value);
        return !value.empty() && out && cap > 1 ? 1 : 0;
    }
    return 0;
}

int launcher_binds_snes_profile_exists(LauncherModel *m, int player) {
    if (!snes_player(m, player)) return 0;
    // Eight bytes are enough, because the check needs to know that a value is there and not what
    // it says; a longer one is cut.
    char value[8];
    const char *guid = guid_of(m, player - 1);
    return snes_profile_get(guid, "Controls", value, sizeof value) ||
           snes_profile_get(guid, "Name", value, sizeof value);
}

// Copies the pad's saved control list into the live [GamepadMap] section, then loads deadzone and
// name. Without a saved list the current map stays, but the deadzone still falls back to 10. The
// labels are reloaded last, after the map has changed.
void launcher_binds_apply_snes_pad_profile(LauncherModel *m, int player) {
    if (!snes_player(m, player) || !*guid_of(m, player - 1)) return;
    const int p = player - 1;
    const char *guid = guid_of(m, p);
    // Sized for the longest list plus its terminator. The write below uses c_str(), so the unused
    // zero bytes at the end are not written.
    std::string controls(kSnesValueMax + 1, '\0');
    if (snes_profile_get(guid, "Controls", controls.data(), controls.size()))
        launcher_ini_kv_write(binds_config_path(), "GamepadMap", p == 1 ? "ControlsP2" : "Controls",
                              controls.c_str());
    m->settings.player_deadzone[p] = snes_deadzone(guid);
    char name[kNameCap];
    if (snes_profile_get(guid, "Name", name, sizeof name)) lm::copy(m->pad_names[p], name);
    reload_player_labels(m, player);
}

void launcher_binds_save_snes_gamepad(LauncherModel *m, int player) {
    if (!snes_player(m, player) || !*guid_of(m, player - 1)) return;
    const int p = player - 1;
    const char *guid = guid_of(m, p);
    std::string list;
    // Joins the player's current tokens with ", ", so "A" and "B" are stored as "A, B".
    for (const std::string &token : snes_gamepad_list(p))
        list += (list.empty() ? "" : ", ") + token;
    if (list.size() > kSnesValueMax) list.resize(kSnesValueMax);
    // The list goes first, and if it cannot be written the name and deadzone are not tried, so a
    // failed save does not leave a new profile without controls.
    if (!snes_put(guid, "Controls", list)) return;
    snes_put(guid, "Deadzone", std::to_string(lm::clampi(m->settings.player_deadzone[p], 0, 100)));
    if (m->pad_names[p][0]) snes_put(guid, "Name", m->pad_names[p]);
    reload_player_labels(m, player);
}

void launcher_binds_rename_snes_gamepad(LauncherModel *m, int player, const char *name) {
    if (!snes_player(m, player) || !*guid_of(m, player - 1) || !name || !*name) return;
    const int p = player - 1;
    lm::copy(m->pad_names[p], name);
    // The name is written from the model's copy, so the file and the screen show the same text.
    // The custom mark follows just when the name itself was saved.
    if (snes_put(guid_of(m, p), "Name", m->pad_names[p])) snes_put(guid_of(m, p), "NameCustom", "1");
    reload_player_labels(m, player);
}

void launcher_binds_delete_snes_gamepad(LauncherModel *m, int player) {
    if (!snes_player(m, player) || !*guid_of(m, player - 1)) return;
    const char *guid = guid_of(m, player - 1);
    // Blank values read as missing, so this empties the profile without removing its section. The
    // first failed write stops the rest. The player stays assigned to the pad, unlike in
    // delete_gamepad.
    for (const char *key : {"Controls", "Name", "Deadzone"})
        if (!snes_put(guid, key, "")) return;
    snes_put(guid, "NameCustom", "0");
    reload_player_labels(m, player);
}

// Gives unassigned gamepad players a connected pad and loads its profile, then refreshes device
// ids and names. Assigning a pad can rewrite the live [GamepadMap] section through
// launcher_binds_apply_snes_pad_profile; a player who already has a GUID keeps the current map.
void launcher_binds_hydrate_snes_pad_names(LauncherModel *m, const LauncherGamepadInfo *pads, int count) {
    if (!is_profile(m, "snes")) return;
    if (!pads) count = 0;
    for (int p = 0; p < 2 && count > 0; ++p) {
        if (!is_gamepad(m, p) || *guid_of(m, p)) continue;
        const int other = 1 - p;
        const char *taken = is_gamepad(m, other) ? guid_of(m, other) : "";
        for (int i = 0; i < count; ++i) {
            // The pad of the other player is skipped with no fallback to sharing: with one pad
            // that player 0 holds, player 1 stays without a GUID.
            if (*taken && iequals(pads[i].guid, taken)) continue;
            launcher_model_set_source(m, p, kSourceGamepad, pads[i].id, pads[i].name, pads[i].guid);
            launcher_binds_apply_snes_pad_profile(m, p + 1);
            break;
        }
    }
    for (int p = 0; p < 2; ++p) {
        const char *guid = guid_of(m, p);
        if (!is_gamepad(m, p) || !*guid) continue;
        char name[kNameCap];
        const LauncherGamepadInfo *pad = connected(pads, count, guid);
        if (pad) m->pad_device_ids[p] = pad->id;
        // The saved name comes before the device's name. If the pad is absent and has no saved
        // name, the name in the model stays.
        if (snes_profile_get(guid, "Name", name, sizeof name))
            lm::copy(m->pad_names[p], name);
        else if (pad)
            lm::copy(m->pad_names[p], pad->name);
    }
}

} // extern "C"
