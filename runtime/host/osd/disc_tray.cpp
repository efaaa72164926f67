// The disc tray: the host's one entry for changing discs. Every origin (the menus, the re-insert
// hotkey, the debug server, a mod's automatic request) goes through psx_disc_tray_cycle, which
// checks the request, swaps the disc through the drive's lid sequence, tells the rest of the host
// and keeps the change in a 32-record ring.
#include "cdrom.h"
#include "core/cycles.h"
#include "host.h"
#include "host_osd.h"
#include "state.h"

namespace {

PsxDiscTrayHook s_hook;
void *s_hook_context;
int s_auto_target;
bool s_auto_tried;
PsxDiscTrayRecord s_log[32];
u64 s_total;

int roster() { return cdrom_disc_roster_count(); }

} // namespace

extern "C" {

int psx_disc_tray_disc_count(void) { return roster() >= 2 ? roster() : 0; }

int psx_disc_tray_mounted_disc(void) { return roster() >= 2 ? cdrom_disc_selected() : 0; }

const char *psx_disc_tray_disc_path(int n) { return roster() >= 2 ? cdrom_disc_roster_path(n) : nullptr; }

int psx_disc_tray_cycle(int target, int origin) {
    const int count = roster();
    const int previous = count >= 2 ? cdrom_disc_selected() : 0;
    int current = previous, discarded = 0, result;
    if (count < 2 && target != 0) {
        result = PSX_DISC_TRAY_NO_ROSTER;
        current = 0;
    } else if (target < 0 || target > (count >= 2 ? count : 0)) {
        result = PSX_DISC_TRAY_OUT_OF_RANGE;
    } else if (psx_netplay_active()) {
        result = PSX_DISC_TRAY_NETPLAY;
    } else if (target == 0) {
        debug_force_cd_reinsert();
        result = PSX_DISC_TRAY_OK;
    } else {
        const bool mounted = cdrom_disc_select(target) != 0;
        current = cdrom_disc_selected();
        // Snapshots of another disc (or of a drive left empty) cannot be rewound into.
        if (target != previous || !mounted) discarded = psx_rewind_discard_history();
        if (!mounted) {
            result = PSX_DISC_TRAY_OPEN_FAILED;
        } else {
            psx_savestate_menu_note_slots_changed();
            if (target != previous && s_hook) s_hook(s_hook_context, target, cdrom_disc_roster_path(target));
            result = PSX_DISC_TRAY_OK;
        }
    }
    s_log[s_total % 32] =
        PsxDiscTrayRecord{s_total, psx_cycle_count, origin, target, previous, current, result, discarded};
    ++s_total;
    return result;
}

int psx_disc_tray_auto_poll(int target, int enabled) {
    if (target != s_auto_target) {
        s_auto_target = target;
        s_auto_tried = false;
    }
    if (target <= 0 || !enabled || s_auto_tried) return -1;
    if (roster() >= 2 && target == cdrom_disc_selected()) return -1;
    s_auto_tried = true; // tried once, even when it fails
    return psx_disc_tray_cycle(target, PSX_DISC_ORIGIN_AUTO);
}

void psx_disc_tray_reset_session(void) {
    s_auto_target = 0;
    s_auto_tried = false;
}

void psx_disc_tray_set_host_hook(PsxDiscTrayHook hook, void *context) {
    s_hook = hook;
    s_hook_context = hook ? context : nullptr;
}

u64 psx_disc_tray_log(const PsxDiscTrayRecord **records) {
    if (records) *records = s_log;
    return s_total;
}

const char *psx_disc_tray_result_name(int result) {
    static const char *const names[] = {"ok", "no_roster", "out_of_range", "netplay", "open_failed"};
    return result >= 0 && result < 5 ? names[result] : "unknown";
}

const char *psx_disc_tray_origin_name(int origin) {
    static const char *const names[] = {"menu",           "hotkey_reinsert", "debug_select",
                                        "debug_reinsert", "debug_menu",      "auto"};
    return origin >= 1 && origin <= 6 ? names[origin - 1] : "unknown";
}

} // extern "C"
