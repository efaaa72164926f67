// The game-started mark: the moment the guest leaves the BIOS boot for the game's own code. Store
// fix-ups, save states, the BIOS boot skip and the host's frame work wait for it, and the first
// time it is set the one-shot start-up work runs.
#include "cdrom.h"
#include "core/code_change.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "debug.h"
#include "state.h"

static u32 s_game_entry_phys; // 0: no entry configured, nothing is ever marked
static int s_game_started;
PSX_SWITCH_DEFINE(g_fntrace_mark_settled);

static void settle(void) { g_fntrace_mark_settled = s_game_started || s_game_entry_phys == 0; }

extern "C" {

void fntrace_set_game_range(u32 entry, u64) {
    s_game_entry_phys = entry & 0x1FFFFFFFu;
    s_game_started = 0;
    settle();
}

int fntrace_is_game_started(void) { return s_game_started; }

int fntrace_restore_game_started(int flag) {
    s_game_started = flag != 0;
    settle();
    return s_game_started;
}

void fntrace_mark_game_started(CPUState *ctx) {
    if (s_game_started) return;
    s_game_started = 1;
    settle();
    dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    cdrom_notify_game_started();
    boot_state_trigger_capture(ctx);
}

void fntrace_maybe_mark_game_started(CPUState *ctx, u32 pc) {
    if (s_game_started || s_game_entry_phys == 0) return;
    const bool entry = (pc & 0x1FFFFFFFu) == s_game_entry_phys;
    if (!entry && !(dirty_ram_text_image_registered() && psx_game_address_in_text(pc) && psx_game_text_native_ok(pc)))
        return;
    fntrace_mark_game_started(ctx);
}

} // extern "C"
