// The runtime performance diagnostics of the host frame (PSX_RUNTIME_PERF_DIAG): a cadence line
// every interval and, with PSX_BENCH_WINDOW, one bench line of differences over a frame window.
// Also the readiness receipt (PSX_OPENXR_READY_FILE).
// Headless there is no pacer, renderer, overlay capture or code provider, so those read zero; the
// overlay loader's counters are the loader's own.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/dirty_ram.h"
#include "gl.h"
#include "host.h"
#include "overlays.h"
#include "sdl_layer.h"
#include "platform.h"
#include "state.h"

namespace {

// Turns per-frame counter readings into two kinds of log line, and follows a headset session and a
// state load until one JSON receipt can be written. The C entry points at the end read the
// environment once, on first use, and feed two file-wide objects. The diagnostics object takes a
// snapshot of absolute counters at each tick and prints only differences between two snapshots:
// the last printed one for the cadence line, the one at the window's start for the bench line. The
// receipt object is a small state machine that goes quiet for good once its file is written.
bool whole_number(const char *text, unsigned long long *out) {
    // The first character must be a digit because strtoull itself accepts blanks and signs: "-1"
    // would come back as a huge value instead of being refused.
    if (!text || *text < '0' || *text > '9') return false;
    char *end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so an older error
    // would otherwise reject a good number.
    errno = 0;
    *out = std::strtoull(text, &end, 10);
    // The end check refuses trailing text: "12x" stops at the x and fails. On overflow *out has
    // already been written, so callers must look at the result first.
    return errno == 0 && *end == '\0';
}

RuntimePerfDiag s_diag;
int s_env_read; // 0 unread
ReadyReceipt s_receipt;
// Kept apart from the path, since an empty path can also mean that the variable was read and no
// receipt is wanted.
bool s_receipt_read;

} // namespace

// A missing text is valid and gives the default; a malformed one gives the same default but clears
// *valid so that the caller can report it.
u32 runtime_perf_interval_from_text(const char *text, bool *valid) {
    *valid = true;
    if (!text) return 5000;
    unsigned long long v;
    if (!whole_number(text, &v)) {
        *valid = false;
        return 5000;
    }
    // Out-of-range numbers are clamped without a complaint: "100" becomes 250 and "700000" becomes
    // 600000. The lower bound also keeps the elapsed time that frame divides by above zero.
    return v < 250 ? 250u : v > 600000 ? 600000u : static_cast<u32>(v);
}

// Parses "start:end". The outputs are written only on success, so a refused text leaves the
// caller's values as they were.
bool bench_window_from_text(const char *text, u64 *start, u64 *end) {
    if (!text) return false;
    char first[32];
    const char *colon = text;
    while (*colon && *colon != ':')
        ++colon;
    const auto len = static_cast<size_t>(colon - text);
    // The start must leave room for its terminator in the buffer, so at most 31 characters pass.
    // "100:400" gives len 3; ":400" and "100" are refused here.
    if (!*colon || len == 0 || len >= sizeof first) return false;
    for (size_t i = 0; i < len; ++i)
        first[i] = text[i];
    first[len] = '\0';
    unsigned long long a, b;
    // Start is at least 1 and end lies above it, so an accepted end is never 0 and bench_end == 0
    // can stand for "no window". In "10:20:30" the second part is "20:30", which whole_number
    // refuses.
    if (!whole_number(first, &a) || !whole_number(colon + 1, &b) || a < 1 || b <= a) return false;
    *start = a;
    *end = b;
    return true;
}

// Starts from a fresh object, so configuring again drops all totals, the last snapshot and the
// bench state.
void RuntimePerfDiag::configure(const char *enabled, const char *interval_text, const char *window_text,
                                FILE *out) {
    *this = RuntimePerfDiag{};
    log = out;
    // Only the exact text "0" or an empty one means off; "00" or "off" turns the diagnostics on.
    on = enabled && *enabled && !(enabled[0] == '0' && enabled[1] == '\0');
    if (!on) return;
    bool valid;
    interval_ms = runtime_perf_interval_from_text(interval_text, &valid);
    if (!valid)
        std::fprintf(log, "velkaroth: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", interval_text);
    if (window_text && !bench_window_from_text(window_text, &bench_start, &bench_end))
        std::fprintf(log,
                     "velkaroth: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end "
                     "> start)\n",
                     window_text);
    std::fprintf(log, "velkaroth: runtime perf diagnostics enabled: interval=%u ms", interval_ms);
    if (bench_end)
        std::fprintf(log, ", bench=%llu:%llu", static_cast<unsigned long long>(bench_start),
                     static_cast<unsigned long long>(bench_end));
    std::fputc('\n', log);
}

// Gathers absolute values, never differences, so the same snapshot can serve both the cadence line
// and the bench line. It begins with a copy of totals, which carries the guest work time
// accumulated in frame.
RuntimePerfDiag::Counters RuntimePerfDiag::snapshot(u64 now, u64 audio_frames) const {
    Counters c = totals;
    c.ms = now;
    c.audio_frames = audio_frames;
    c.dirty_insns = g_dirty_ram_insns_run;
    c.dirty_dispatches = g_dirty_ram_blocks_run;
    GlRendererRuntimeDiag up{};
    gl_renderer_runtime_diag(&up);
    // The order is a contract with frame, which picks these by index: 0 to 2 are plain counts, 3
    // to 5 are clock ticks that need the frequency to become milliseconds.
    const u64 gl[6] = {up.flushes, up.rects, up.pixels, up.convert_ticks, up.upload_ticks, up.draw_ticks};
    std::copy(gl, gl + 6, c.gl);
    overlay_loader_get_counters(&c.ov_loads, &c.ov_invalid, &c.ov_unreg, &c.ov_native, &c.ov_interp,
                                &c.ov_stale, nullptr, nullptr, nullptr, nullptr, &c.ov_reval);
    overlay_loader_get_shadow_summary(&c.ov_shadow, &c.ov_div, nullptr);
    overlay_loader_get_load_timing(&c.ov_load_us, nullptr, nullptr);
    return c;
}

void RuntimePerfDiag::frame(u64 frame, u64 now, u64 audio_frames) {
    if (!on) return;
    // Guest work is the span from the last noted frame end to this tick. It is added before the
    // snapshot so that the current frame is included.
    if (body_end) totals.guest_work_ms += now - body_end;
    const Counters c = snapshot(now, audio_frames);
    // The first tick only sets the baseline: now - last.ms is then 0, so the interval test below
    // returns without a cadence line.
    if (!started) {
        started = true;
        last = c;
        last.frame = frame;
    }
    // The base is taken at the start frame and the line printed at the end frame, so a window of
    // 100:400 covers 300 frames. bench_done keeps the line from being printed twice.
    if (bench_end && frame == bench_start) bench_base = c;
    if (bench_end && frame == bench_end && !bench_done) {
        bench_done = true;
        std::fprintf(
            log,
            "[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
            "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
            "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
            "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
            "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
            static_cast<unsigned long long>(bench_start), static_cast<unsigned long long>(bench_end),
            static_cast<unsigned long long>(bench_end - bench_start),
            static_cast<double>(c.ms - bench_base.ms),
            static_cast<double>(c.guest_work_ms - bench_base.guest_work_ms), 0.0, 0.0, 0.0,
            static_cast<unsigned long long>(c.dirty_insns - bench_base.dirty_insns),
            static_cast<unsigned long long>(c.dirty_dispatches - bench_base.dirty_dispatches),
            static_cast<unsigned long long>(c.ov_native - bench_base.ov_native),
            static_cast<unsigned long long>(c.ov_interp - bench_base.ov_interp),
            c.ov_loads - bench_base.ov_loads, c.ov_invalid - bench_base.ov_invalid,
            c.ov_unreg - bench_base.ov_unreg,
            static_cast<unsigned long long>(c.ov_stale - bench_base.ov_stale),
            c.ov_reval - bench_base.ov_reval, 0u, 0, 0ull);
    }
    // A cadence line comes at the first tick at or after the interval, so the rates divide by the
    // time that really passed and not by interval_ms.
    if (now - last.ms < interval_ms) return;
    const double s = static_cast<double>(now - last.ms) / 1000.0;
    const auto per_s = [s](u64 d) { return static_cast<double>(d) / s; };
    const u64 f = psx_sdl_performance_frequency();
    const auto gl = [&](int i) { return per_s(c.gl[i] - last.gl[i]); };
    // Ticks per second become milliseconds of work per second. With f = 1000000 and 50000 ticks
    // over 5 s, gl gives 10000 and this gives 10.0. A zero frequency yields 0 instead of a
    // division by zero.
    const auto gl_ms = [&](int i) { return f ? gl(i) * 1000.0 / static_cast<double>(f) : 0.0; };
    // These values are printed as they are returned, not as differences, so they are fetched here,
    // only when a line is due, and stay out of the snapshot.
    u64 hot_count = 0, load_max_us = 0, load_last_us = 0;
    const u32 hot_addr = overlay_loader_take_hot_native(&hot_count);
    u32 first_div = 0;
    overlay_loader_get_shadow_summary(nullptr, nullptr, &first_div);
    overlay_loader_get_load_timing(nullptr, &load_max_us, &load_last_us);
    std::fprintf(
        log,
        "velkaroth: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
        "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
        "draw=%.1f ms/s; work guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f "
        "insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu "
        "hot_native_owner=0x%08X/activations>=+%llu "
        "shadow=+%llu div=+%llu first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f "
        "last=%.1f ms; capture triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
        per_s(frame - last.frame), per_s(c.audio_frames - last.audio_frames), 0.0, 0ull, 0ull, 0.0, gl(0),
        gl(1), gl(2) / 1e6, gl_ms(3), gl_ms(4), gl_ms(5), per_s(c.guest_work_ms - last.guest_work_ms), 0.0,
        0.0, 0.0, per_s(c.dirty_insns - last.dirty_insns), per_s(c.dirty_dispatches - last.dirty_dispatches),
        static_cast<unsigned long long>(c.ov_native - last.ov_native),
        static_cast<unsigned long long>(c.ov_interp - last.ov_interp), hot_addr,
        static_cast<unsigned long long>(hot_count),
        static_cast<unsigned long long>(c.ov_shadow - last.ov_shadow),
        static_cast<unsigned long long>(c.ov_div - last.ov_div), first_div, c.ov_loads - last.ov_loads,
        c.ov_reval - last.ov_reval, static_cast<double>(c.ov_load_us - last.ov_load_us) / 1000.0,
        static_cast<double>(load_max_us) / 1000.0, static_cast<double>(load_last_us) / 1000.0, 0u, 0, 0ull);
    last = c;
    last.frame = frame;
}

// Leaves path empty when there is nothing to do or the target is refused; frame treats an empty
// path as switched off.
void ReadyReceipt::configure(const char *path_text, FILE *out) {
    *this = ReadyReceipt{};
    log = out;
    if (!path_text || !*path_text) return;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing and is refused
    // too. The file type decides, because an error other than "not found" must also refuse the
    // path.
    const auto st = std::filesystem::symlink_status(path_text, ec);
    const bool missing = st.type() == std::filesystem::file_type::not_found;
    if (!missing) {
        std::fprintf(log, "velkaroth: refusing %s OpenXR readiness path '%s'\n",
                     ec ? "unreadable" : "existing", path_text);
        return;
    }
    path = path_text;
}

void ReadyReceipt::frame(u64 frame, u64 now_ms, u64 exec_generation, const PsxReadyLoadRequest &request,
                         const PsxSavestateStatus &status, const PSXOpenXRStats &xr,
                         const char *savestate_json) {
    if (path.empty() || published) return;
    // A new execution or headset session starts the tracking over. The floor is the submitted
    // count at that moment: if it is 40, the session counts as live only once the count reaches
    // 41, so frames of an earlier session prove nothing.
    if (!tracking_started || exec_generation != execution_generation ||
        xr.session_generation != session_generation) {
        tracking_started = true;
        execution_generation = exec_generation;
        session_generation = xr.session_generation;
        submitted_floor = xr.submitted;
        load = Load{};
    }
    // A request is taken up once per sequence number, and only if it belongs to the current
    // execution; sequence 0 means no request.
    if (request.seq && request.seq != load.seq_seen && request.execution_generation == exec_generation) {
        load = Load{};
        load.seq_seen = request.seq;
        load.requested = true;
        load.slot = request.slot;
        load.savestate_generation = request.savestate_generation;
        load.error = request.error;
        // A request that already carries an error is finished at once and will not wait for a
        // savestate status.
        load.finished = request.error != nullptr;
    }
    // The status's generation moves on at every served request; wrap-safe "newer".
    if (load.requested && !load.finished && !status.pending && status.last_op == 1 &&
        status.last_slot == load.slot &&
        static_cast<i32>(status.generation - load.savestate_generation) > 0) {
        load.finished = true;
        load.ok = status.last_ok != 0;
    }
    // The wait after a failed write sits below the tracking, so session changes and load results
    // are still noticed in the meantime.
    if (now_ms < retry_ms) return;
    // A failed load is reported without a live session. While a load is still under way neither
    // failed nor ready holds, and the receipt waits.
    const bool failed = load.requested && load.finished && !load.ok;
    const bool live = xr.status[1] && xr.running && xr.session_generation &&
                      xr.session_generation == xr.submitted_session_generation &&
                      xr.submitted > submitted_floor;
    const bool ready = !failed && live && (!load.requested || load.finished);
    if (!failed && !ready) return;
    const char *error = failed ? (load.error ? load.error : "state_load_failed") : "";
    char line[1024];
    // savestate_json goes inside braces written here, so it must hold bare members without its own
    // braces, and at most 512 characters of it are used.
    std::snprintf(
        line, sizeof line,
        "{\"schema\":2,\"ready\":%d,\"error\":\"%s\",\"frame\":%llu,\"openxr\":{\"session_generation\":%llu,"
        "\"submitted_session_generation\":%llu,\"running\":%u,\"tracking\":%u,\"submitted\":%llu,\"empty\":%"
        "llu,"
        "\"failures\":%llu},\"savestate\":{%.512s}}\n",
        ready ? 1 : 0, error, static_cast<unsigned long long>(frame),
        static_cast<unsigned long long>(xr.session_generation),
        static_cast<unsigned long long>(xr.submitted_session_generation), xr.running, xr.tracking,
        static_cast<unsigned long long>(xr.submitted), static_cast<unsigned long long>(xr.empty),
        static_cast<unsigned long long>(xr.failures), savestate_json ? savestate_json : "");
    std::string why;
    // Either outcome, ready or failed, is final once written: published stops all later calls.
    if (psx::atomic_write_file(path, line, &why)) {
        published = true;
        return;
    }
    std::fprintf(log, "velkaroth: cannot publish OpenXR startup receipt '%s': %s\n", path.string().c_str(),
                 why.c_str());
    // A write that fails at 12000 ms is tried again no earlier than 13000 ms, which also limits
    // the error message to one a second.
    retry_ms = now_ms + 1000;
}

extern "C" {

void openxr_ready_receipt_tick(u64 frame, u64 now_ms) {
    if (!s_receipt_read) {
        s_receipt_read = true;
        s_receipt.configure(std::getenv("PSX_OPENXR_READY_FILE"), stderr);
    }
    // Returns before the savestate status is queried, so a run without a receipt pays almost
    // nothing per frame.
    if (s_receipt.path.empty() || s_receipt.published) return;
    PsxSavestateStatus status{};
    savestate_get_status(&status);
    char json[513];
    savestate_status_json(json, sizeof json);
    // With these zeros the session is never live, so only a failed state load can produce a
    // receipt through this call.
    const PSXOpenXRStats xr{}; // no headset layer: all zero
    s_receipt.frame(frame, now_ms, g_openxr_ready_execution_generation, g_openxr_ready_load_request, status,
                    xr, json);
}

// The first call configures s_diag from the environment; later changes to the variables have no
// effect.
int psx_runtime_perf_enabled(void) {
    if (!s_env_read) {
        s_env_read = 1;
        s_diag.configure(std::getenv("PSX_RUNTIME_PERF_DIAG"), std::getenv("PSX_RUNTIME_PERF_DIAG_MS"),
                         std::getenv("PSX_BENCH_WINDOW"), stdout);
    }
    return s_diag.on;
}

// Does not configure anything itself: a mark set before the first psx_runtime_perf_enabled call is
// wiped by the reset in configure. The value must be on the same clock as now_ms, since frame
// subtracts the two.
void psx_runtime_perf_note_frame_end(u64 counter) { s_diag.body_end = counter; }

void psx_runtime_perf_frame_tick(u64 frame, u64 now_ms, u64 audio_frames) {
    if (psx_runtime_perf_enabled()) s_diag.frame(frame, now_ms, audio_frames);
}

} // extern "C"
