// The smaller start-up steps that read the environment or the game description and hand a value
// to a device: disc speed, warm CD routes, the save-state slot to load at boot, the parity and
// device traces, and the live shortcut and fast-forward values the settings give; and the record of
// the boot-time load request, which the readiness receipt reads.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom.h"
#include "debug.h"
#include "host.h"
#include "state.h"

// Turns environment text and optional settings into checked values and passes them on to the CD
// drive, the save-state code and the traces. The small parsers touch no globals: each falls back
// to a default or reports failure, and the apply, arm and stage functions act on what they return.
// Shortcut and fast-forward settings land in the globals below, and the outcome of a boot-time
// load lands in one shared request record. StartupWorker stands apart: it runs a job on its own
// thread and holds any exception until join reports it.
int g_hotkey_pad_rewind = 1272;
int g_hotkey_pad_save_state_menu = 2040;
int g_hotkey_pad_fast_forward = 1528;
int g_hotkey_pad_fast_forward_toggle = 0;
double g_fast_forward_preference = 4.0;
int g_fast_forward_toggle_mode = 0;
int g_fullscreen = 0;
int g_freeze_heartbeat = 0;
double g_fov_scale = 1.0;
PsxReadyLoadRequest g_openxr_ready_load_request;
u64 g_openxr_ready_execution_generation;

extern "C" void openxr_ready_record_load_request(int slot, const char *error_text) {
    PsxSavestateStatus status{};
    savestate_get_status(&status);
    PsxReadyLoadRequest &r = g_openxr_ready_load_request;
    // Zero is skipped when the counter wraps, so a sequence of 0 can only mean that no request has
    // been recorded.
    r.seq = r.seq + 1 == 0 ? 1 : r.seq + 1;
    r.execution_generation = g_openxr_ready_execution_generation;
    r.savestate_generation = status.generation;
    r.slot = slot;
    r.error = error_text;
}

u32 host_env_number(const char *name, u32 fallback) {
    const char *v = std::getenv(name);
    // Base 0 accepts decimal, 0x hex and leading-zero octal. The fallback covers only an unset or
    // empty variable; text without a number gives 0.
    return v && *v ? static_cast<u32>(std::strtoul(v, nullptr, 0)) : fallback;
}

double fast_forward_preference(double speed) {
    // NaN would slip through both comparisons of the clamp below, so it is caught first.
    if (!std::isfinite(speed)) return 4.0;
    const double v = speed < 1.0 ? 1.0 : speed > 5.0 ? 5.0 : speed;
    // Rounds to the nearest tenth: 2.37 becomes 23.7, then 24.2, floored to 24, giving 2.4.
    return std::floor(v * 10.0 + 0.5) / 10.0;
}

int disc_speed_divisor(const std::string &text) {
    // 0 stands for instant, not for a missing value; any text not matched exactly means normal
    // speed, 1.
    if (text == "instant") return 0;
    if (text == "4x") return 4;
    if (text == "2x") return 2;
    return 1;
}

bool parse_load_slot(const char *text, int *slot) {
    if (!text || !*text) return false;
    int v = 0;
    for (const char *p = text; *p; ++p) {
        // Testing v before it grows keeps it at 119 or less, so a long digit string cannot
        // overflow.
        if (*p < '0' || *p > '9' || v > 11) return false;
        v = v * 10 + (*p - '0');
    }
    // The loop only sees a value before the next digit, so "12" gets through it and is refused
    // here. The slot is written on success only.
    if (v > 11) return false;
    *slot = v;
    return true;
}

std::vector<u32> parity_watch_list(const char *text) {
    if (!text || !*text) return {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u};
    std::vector<u32> out;
    const std::string s = text;
    // Stops at six addresses. Empty items are skipped, so "0x10,,0x20" gives two entries, and a
    // lone "," gives an empty list rather than the defaults.
    for (size_t at = 0; at <= s.size() && out.size() < 6;) {
        size_t comma = s.find(',', at);
        if (comma == std::string::npos) comma = s.size();
        const std::string item = s.substr(at, comma - at);
        if (!item.empty()) out.push_back(static_cast<u32>(std::strtoul(item.c_str(), nullptr, 0)));
        at = comma + 1;
    }
    return out;
}

void apply_shortcut_settings(const int *rewind, const int *menu, const int *fast_forward, const int *toggle,
                             const double *speed, const int *toggle_mode) {
    // A null pointer means the setting is absent and leaves the current value alone.
    if (rewind) g_hotkey_pad_rewind = launcher_pad_hotkey(*rewind, 1272, false);
    if (menu) g_hotkey_pad_save_state_menu = launcher_pad_hotkey(*menu, 2040, false);
    if (fast_forward) g_hotkey_pad_fast_forward = launcher_pad_hotkey(*fast_forward, 1528, false);
    if (toggle) g_hotkey_pad_fast_forward_toggle = launcher_pad_hotkey(*toggle, 0, false);
    if (speed) g_fast_forward_preference = fast_forward_preference(*speed);
    if (toggle_mode) g_fast_forward_toggle_mode = *toggle_mode != 0;
}

void arm_disc_speed(const std::string &speed_text, int instant_rate) {
    // The mod's unset mark is -1 because 0 is a real divisor, instant.
    const int divisor = g_mod_disc_speed_divisor != -1 ? g_mod_disc_speed_divisor : disc_speed_divisor(speed_text);
    cdrom_set_game_speed(divisor);
    // A positive mod rate wins over the caller's; if neither is positive, the drive keeps the rate
    // it has.
    const int budget = g_mod_disc_instant_rate > 0 ? g_mod_disc_instant_rate : instant_rate;
    if (budget > 0) cdrom_set_instant_rate(budget);
    if (divisor != 1)
        std::printf("velkaroth: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                    cdrom_get_instant_rate());
}

void arm_warm_cd_route(int arm_lba, const std::vector<int32_t> &lbas, int rate) {
    std::vector<u32> entries(lbas.begin(), lbas.end());
    cdrom_register_warm_route(arm_lba, entries.data(), static_cast<i32>(entries.size()), rate);
    std::printf("velkaroth: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", arm_lba, entries.size(),
                rate);
}

void stage_load_slot_from_env(bool network_play) {
    const char *text = std::getenv("PSX_LOAD_SLOT");
    if (!text || !*text) return;
    int slot = -1;
    if (!parse_load_slot(text, &slot)) {
        std::fprintf(stderr, "velkaroth: PSX_LOAD_SLOT=%s ignored (expected 0..%d)\n", text, 11);
        // No slot could be read from the text, so -1 is recorded in its place.
        openxr_ready_record_load_request(-1, "state_load_request_invalid");
    } else if (network_play) {
        std::printf("velkaroth: PSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n", slot);
        openxr_ready_record_load_request(slot, "state_load_unavailable_netplay");
    } else if (savestate_request_load(slot)) {
        std::printf("velkaroth: PSX_LOAD_SLOT=%d staged\n", slot);
        // A null error marks the request as accepted; it does not say that the load has finished.
        openxr_ready_record_load_request(slot, nullptr);
    } else {
        std::fprintf(stderr, "velkaroth: PSX_LOAD_SLOT=%d could not be staged\n", slot);
        openxr_ready_record_load_request(slot, "state_load_request_refused");
    }
}

void arm_traces_from_env() {
    const bool parity = host_env_flag("PSX_PARITY_TRACE");
    if (parity) {
        const u32 tcb = host_env_number("PSX_PARITY_TCB", 0xA000E35Cu);
        const u32 trigger = host_env_number("PSX_PARITY_TRIGGER", 0x800CD3F8u);
        const std::vector<u32> watch = parity_watch_list(std::getenv("PSX_PARITY_WATCH"));
        parity_trace_config(tcb, trigger, 136, 0, watch.data(), static_cast<unsigned>(watch.size()));
        parity_trace_arm(1);
        std::printf("velkaroth: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger,
                    static_cast<int>(watch.size()));
    }
    // The parity trace brings the device trace with it, even when PSX_DEVTRACE is not set.
    if (parity || host_env_flag("PSX_DEVTRACE")) {
        device_trace_arm(1);
        std::printf("velkaroth: device-event trace ARMED\n");
    }
}

double fov_scale_from(double game, const double *settings, const char *env) {
    // Later sources override earlier ones: game, then settings, then environment. A refused value
    // leaves the previous source's in force.
    double scale = game;
    if (settings) {
        if (*settings > 0.0 && *settings <= 8.0) scale = *settings;
        else std::fprintf(stderr, "velkaroth: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n", *settings);
    }
    if (env) {
        char *end = nullptr;
        const double v = std::strtod(env, &end);
        while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) ++end;
        // The whole text must be one number, trailing blanks aside: "1.5 " passes, while "1.5x"
        // and an empty string do not.
        if (end != env && end && *end == 0 && std::isfinite(v) && v > 0.0 && v <= 8.0) scale = v;
        else std::fprintf(stderr, "velkaroth: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", env);
    }
    return scale;
}

bool parse_aspect_ratio(const char *text, int *num, int *den) {
    int a = 0, b = 0;
    char tail = 0;
    // The extra %c detects trailing text: "16:9" converts two fields, "16:9x" three. Both outputs
    // stay untouched on failure.
    if (!text || std::sscanf(text, "%d:%d%c", &a, &b, &tail) != 2 || a <= 0 || b <= 0) return false;
    *num = a;
    *den = b;
    return true;
}

StartupWorker::~StartupWorker() {
    // Destroying a joinable std::thread ends the process, so this waits for the body to finish; an
    // error not yet collected by join is dropped silently.
    if (thread.joinable()) thread.join();
}

void StartupWorker::start(std::function<void()> body) {
    // The thread writes to this object, which must stay in place until joined. Join before
    // starting again too, as assigning over a joinable std::thread terminates the process.
    thread = std::thread([this, body = std::move(body)] {
        try {
            body();
        } catch (...) {
            // An exception leaving a thread function would terminate the process, so it is kept
            // for join to report.
            error = std::current_exception();
        }
    });
}

bool StartupWorker::join() {
    // Waiting first makes it safe to read error, which the thread may write up to its end.
    if (thread.joinable()) thread.join();
    if (!error) return true;
    std::string what = "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        what = e.what();
    } catch (...) {
    }
    // Clearing the error means a failure is reported once; another join without a new start
    // returns true.
    error = nullptr;
    std::fprintf(stderr, "velkaroth: overlay cache init failed: %s\n", what.c_str());
    return false;
}
