// Network play is absent from this edition; the scheduler and the interrupt check take the offline
// path through these. What remains real is the configuration record start-up fills and the line a
// requested (and always failing) start prints.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods.h"
#include "netplay.h"

namespace {

const char *env_text(const char *name) {
    const char *v = std::getenv(name);
    // A variable set to nothing counts as unset, so an empty PSX_NET_SLOT leaves the configured
    // slot as it was.
    return v && *v ? v : nullptr;
}
bool env_flag(const char *name) {
    const char *v = env_text(name);
    // Only the first character is looked at: "1" and "yes" are on, "0" is off, and so is an unset
    // variable.
    return v && v[0] != '0';
}
void copy_address(char (&dst)[64], const char *src) {
    // Taking the array by reference keeps its size of 64 known to sizeof. Longer text is cut to 63
    // characters and the terminator always fits.
    std::snprintf(dst, sizeof dst, "%.63s", src);
}

} // namespace

extern "C" {

int psx_lobby_handoff_active(void) { return 0; }
int psx_netplay_local_port(void) { return -1; }
static const PsxLobbyMatchCaps *s_match_caps_for_test = nullptr;
const PsxLobbyMatchCaps *psx_lobby_match_caps(void) {
    static const PsxLobbyMatchCaps s_caps = {};
    // Without a test record the caller gets zeroed capabilities, never null, so
    // netplay_commit_mods finds valid unset and takes the match as absent. A test record is used
    // by pointer and must outlive its use.
    return s_match_caps_for_test ? s_match_caps_for_test : &s_caps;
}
void psx_lobby_set_match_caps_for_test(const PsxLobbyMatchCaps *caps) { s_match_caps_for_test = caps; }
const u8 *psx_lobby_join_info(void) {
    static const u8 s_join[512] = {};
    return s_join;
}

void psx_netplay_poll_snap(CPUState *, u32) {}
int psx_netplay_rb_recover_null_pc(CPUState *, u32 *) { return 0; }

void psx_netplay_config_defaults(PsxNetplayConfig *c) {
    if (!c) return;
    // Clearing comes first, so every field not set below is zero, and anything filled in earlier
    // is lost. This has to run before psx_netplay_apply_env.
    std::memset(c, 0, sizeof *c);
    c->slots = 2;
    c->input_player = -1;
    c->input_delay = 2;
    c->prediction = 4;
    c->session_id = 1;
    copy_address(c->bind, "0.0.0.0:7777");
}

void psx_netplay_apply_env(PsxNetplayConfig *c) {
    if (!c) return;
    // The variable can only switch play on; "0" leaves an enabled record enabled.
    // PSX_NET_HOST_SPECTATES and PSX_NET_GUEST_MEMCARD below work both ways.
    if (env_flag("PSX_NETPLAY")) c->enabled = 1;
    const struct {
        const char *name;
        i32 *field;
    } numbers[] = {{"PSX_NET_SLOT", &c->local_slot},     {"PSX_NET_SLOTS", &c->slots},
                   {"PSX_NET_INPUT_PLAYER", &c->input_player}, {"PSX_NET_DELAY", &c->input_delay},
                   {"PSX_NET_PREDICTION", &c->prediction}};
    // Each variable that has text overwrites its field through the pointer in the table; text that
    // does not start with a number gives 0.
    for (const auto &n : numbers)
        if (const char *v = env_text(n.name)) *n.field = std::atoi(v);
    if (const char *v = env_text("PSX_NET_HOST_SPECTATES")) c->host_spectates = v[0] != '0';
    if (env_flag("PSX_NET_FORCE_TURN")) c->force_turn = 1;
    // The spellings are matched exactly, and an unknown one keeps the transport already in the
    // record.
    if (const char *v = env_text("PSX_NET_TRANSPORT")) {
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) c->transport = 1;
        if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) c->transport = 2;
    }
    if (const char *v = env_text("PSX_NET_MODE")) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) c->mode = 1;
        if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) c->mode = 0;
    }
    // This must follow the PSX_NET_MODE step, or a rollback request from the environment would
    // survive it.
    if (!psx_mod_netplay_rollback_supported()) c->mode = 0; // the title's profile allows delay only
    if (const char *v = env_text("PSX_NET_GUEST_MEMCARD")) c->guest_memcard = v[0] != '0';
    if (const char *v = env_text("PSX_NET_SESSION_ID")) c->session_id = static_cast<u32>(std::strtoul(v, nullptr, 10));
    if (const char *v = env_text("PSX_NET_BIND")) copy_address(c->bind, v);
    if (const char *v = env_text("PSX_NET_PEER")) copy_address(c->peer, v);
}

const char *netplay_exit_reason_text(const char *reason) {
    static const struct {
        const char *reason, *text;
    } kTexts[] = {
        {"netplay_boot_mismatch",
         "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
        {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
        {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
        {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
        {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
        {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
    };
    if (!reason) return nullptr;
    // The match is exact, and an unknown reason yields null, on which netplay_soft_exit prints no
    // explanation. The texts are literals, so the returned pointer can be kept.
    for (const auto &t : kTexts)
        if (std::strcmp(t.reason, reason) == 0) return t.text;
    return nullptr;
}

int psx_netplay_start(const PsxNetplayConfig *) { return -1; }
void psx_netplay_shutdown(void) {}

int netplay_start_failure_text(int, int library_present, const char *, const char *, int, int, const char *,
                               char *buf, size_t size) {
    const char *text = library_present ? "Netplay could not start." // never in this edition
                                       : "This build has no netplay: it was built without the netplay library.";
    // The result is the length of the whole text without its terminator, even when the buffer was
    // too small to hold it all.
    return std::snprintf(buf, size, "%s", text);
}

void netplay_start_failure(int code, const PsxNetplayConfig *c) {
    // The buffer is static, so a later call overwrites the text.
    static char text[192];
    // Passing 0 for library_present selects the message about the missing library. A null
    // configuration is allowed and shows as slot 0 with empty addresses.
    netplay_start_failure_text(code, 0, c ? c->bind : "", c ? c->peer : "", -1, 0, "", text, sizeof text);
    std::fprintf(stderr, "velkaroth: netplay start failed (%d) \xE2\x80\x94 %s%s%s%s (slot=%d bind=%s peer=%s)\n", code,
                 text, "", "", "", c ? c->local_slot : 0, c ? c->bind : "", c ? c->peer : "");
}

} // extern "C"
