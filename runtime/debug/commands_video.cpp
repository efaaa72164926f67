// The debug commands over the live video settings, the window and display aspect, the scanline
// overlay, dynamic resolution and the texture-replacement session, and the frame loop's timing,
// pacing, latency and frame-trace telemetry. They keep no state: each reads the getters of the
// frame loop, the renderers and the devices and formats what it gets.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/interrupts.h"
#include "core/irq_diag.h"
#include "debug_display_handlers.h"
#include "debug_internal.h"
#include "debug_text.h"
#include "debug_walk.h"
#include "dynres.h"
#include "gl.h"
#include "gpu.h"
#include "host.h"
#include "host_diag.h"
#include "sio.h"
#include "textures.h"

namespace {

using ull = unsigned long long;

// The marker has to lie outside what a client may send. -1 and -2 are real internal_resolution
// values, so the -1 that other handlers here use for an absent member would be taken for a choice.
constexpr int kAbsent = -1000000; // video_set: a member not given

// A code other than 1 or 2 comes out as "software", so a new back end needs its own case here.
// handle_hd_textures tests the same code 1 for its support flag.
const char *backend_name(int backend) {
    return backend == 1 ? "opengl" : backend == 2 ? "vulkan" : "software";
}

// {"id":N,"ok":true,<members>} for a neighbour that writes members without braces.
void send_members(int id, const char *members, int len, bool own_lf) {
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true", id);
    // With no members the comma is dropped too, so the reply stays valid JSON: id 7 gives
    // {"id":7,"ok":true}.
    if (len > 0) {
        t.s += ',';
        // The text is appended up to its terminator, not to len, so callers must end it first.
        // Appending also keeps a percent sign in it from being read as a format.
        t.s.append(members, std::strlen(members));
    }
    t.s += '}';
    t.send(own_lf);
}

// The neighbour's text cut to what it wrote into size bytes.
int written(int n, int size) { return n < 0 ? 0 : n >= size ? size - 1 : n; }

// FNV-1a 64 over all of VRAM through the active back end, each pixel low byte first.
u64 vram_fingerprint() {
    // The scan covers 1024 by 512 pixels row by row, and the hash depends on that order. A pixel
    // of 0x1234 feeds 0x34 first, then 0x12. A full pass makes 524288 peeks, so this is too slow
    // for a per-frame path.
    u64 h = 0x14650fb0739d0383ull;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const u16 p = gpu_vram_peek(x, y);
            h = (h ^ (p & 0xFFu)) * 0x100000001b3ull;
            h = (h ^ (p >> 8)) * 0x100000001b3ull;
        }
    return h;
}

// Escapes text for use inside a JSON string. The limit counts escaped bytes, so a quote, which
// becomes two characters, uses two of them. The extra byte is room for the terminator, and the
// resize drops it and the unused tail. A null text gives an empty string.
std::string escaped_cut(const char *text, size_t max_bytes) {
    std::string out(max_bytes + 1, '\0');
    out.resize(debug_json_escape(text ? text : "", out.data(), out.size()));
    return out;
}

} // namespace

namespace debug_display {

// [SECTION] Video settings and the window --------------------------------------------------

void handle_video_info(int id, const char *) {
    // The locals and structs start at zero so that a getter which fills nothing in leaves zeros in
    // the reply, not stack contents.
    int dynamic = 0, level = 0, floor = 0;
    psx_dynres_summary(&dynamic, &level, &floor, nullptr);
    int preset = 0, ref_lines = 0, requested = 0, hidpi = 0, win_w = 0, win_h = 0, px_w = 0, px_h = 0;
    psx_video_resolution_info(&preset, &ref_lines, &requested, &hidpi, &win_w, &win_h, &px_w, &px_h);
    GlScaleInfo si{};
    const int gl = gl_renderer_scale_info(&si);
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    const int scale = gr_scale();
    DebugText t;
    // A preset of -2 is reported as -1, so a client cannot tell the two apart from this member.
    // internal_lines treats a scale below 1 as 1: a height of 240 gives 960 at scale 4 and 240 at
    // scale 0.
    t.f("{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%"
        "s\","
        "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,"
        "\"texture_filter\":%d,\"internal_lines\":%d,",
        id, dynamic, level, floor, si.ceiling, backend_name(gr_backend()), preset == -2 ? -1 : preset,
        ref_lines, requested, scale, gr_texture_filter(), di.height * (scale > 1 ? scale : 1));
    t.f("\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,\"gl_clamp_reason\":%d,"
        "\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,",
        gl ? 1 : 0, si.max_dim, si.max_scale, gl_renderer_get_swap_interval(), si.clamp_reason,
        si.alloc_retries, si.budget_mib, si.surface_w, si.surface_h);
    t.f("\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,"
        "\"display_x\":%d,\"display_y\":%d,\"display_w\":%d,\"display_h\":%d,",
        hidpi, win_w, win_h, px_w, px_h, di.display_x, di.display_y, di.width, di.height);
    t.f("\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,\"hires_window_w\":%d,\"hires_fbo_w\":%d,"
        "\"hires_fbo_h\":%d,\"hires_window_grows\":%d,\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
        si.hr_scale, si.hires_window, si.tile_x0, si.tile_w, si.tile_px_w, si.tile_px_h, si.tile_grows,
        si.tiles, si.tiles_mib);
    t.send(false);
}

// Changes one or both settings on the running program. Both values are checked before anything is
// applied, so a refused request leaves the settings as they were, even when one of its two members
// was valid.
void handle_video_set(int id, const char *line) {
    const int ir = json_get_int(line, "internal_resolution", kAbsent);
    const int ss = json_get_int(line, "supersample", kAbsent);
    if (ir == kAbsent && ss == kAbsent)
        return debug_server_send_error(id, "video_set needs internal_resolution and/or supersample");
    // Zero is the one gap inside the accepted span from -2 to 8640: -2, -1 and 1 pass, 0 and -3 do
    // not.
    if (ir != kAbsent && (ir == 0 || ir < -2 || ir > 8640))
        return debug_server_send_error(
            id, "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
    // The member is an integer in thousandths, so 1500 asks for a factor of 1.5.
    if (ss != kAbsent && (ss < 1000 || ss > 4000))
        return debug_server_send_error(id, "invalid supersample (1000..4000 thousandths)");
    // The current settings are loaded first because psx_video_apply_live takes the whole struct.
    // Starting from an empty one would reset the fields the request did not name.
    PsxHostVideoSettings s{};
    psx_video_current(&s);
    if (ir != kAbsent) s.internal_resolution = ir;
    if (ss != kAbsent) s.supersample = ss;
    const int restart = psx_video_apply_live(&s);
    int applied_ir = 0, applied_ss = 0, live_capable = 0, live_failed = 0;
    // The reply carries both the requested and the applied values, since they can differ when the
    // change could not be made live. A client should compare the two pairs and look at restart,
    // not rely on ok alone.
    psx_video_resolution_applied(&applied_ir, &applied_ss, &live_capable, &live_failed);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"restart\":%d,\"internal_resolution\":%d,\"supersample\":%d,"
        "\"applied_internal_resolution\":%d,\"applied_supersample\":%d,\"live_capable\":%d,"
        "\"restart_pending\":%d}\n",
        id, restart, s.internal_resolution, s.supersample, applied_ir, applied_ss, live_capable ? 1 : 0,
        live_failed ? 1 : 0);
}

void handle_display_aspect(int id, const char *line) {
    // The range check is left to psx_debug_display_aspect. A missing term is -1, which the cast to
    // u32 turns into 4294967295, far outside the 1..99 that the error names.
    const int num = json_get_int(line, "num", -1);
    const int den = json_get_int(line, "den", -1);
    const int adaptive = json_get_int(line, "adaptive", 0) != 0;
    if (!psx_debug_display_aspect(static_cast<u32>(num), static_cast<u32>(den), adaptive))
        return debug_server_send_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den,
                          adaptive);
}

void handle_window_size(int id, const char *line) {
    // Missing sizes become -1 and fall below the lower limit of 64, so they get the same error as
    // a bad size. No separate test for absence is needed.
    const int w = json_get_int(line, "w", -1);
    const int h = json_get_int(line, "h", -1);
    if (!psx_debug_window_size(w, h)) return debug_server_send_error(id, "need a window and 64<=w,h<=16384");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, w, h);
}

void handle_scanline(int id, const char *line) {
    // Both members are optional and -1 stands for absent. With neither given, the stored state is
    // written back unchanged, so the command also serves as a query.
    const int on = json_get_int(line, "on", -1);
    const int pct = json_get_int(line, "pct", -1);
    float strength = 0.0f;
    const int current = psx_video_get_scanlines(&strength);
    // A strength outside 0..1 keeps the stored one.
    psx_video_set_scanlines(on < 0 ? current : on != 0,
                            pct >= 0 && pct <= 100 ? static_cast<float>(pct) / 100.0f : -1.0f);
    // The state is read again after the set so that the reply shows what was stored, not what was
    // asked for.
    const int now = psx_video_get_scanlines(&strength);
    // Adding 0.5 before the floor undoes the float error of the division by 100. A pct of 35 is
    // stored as about 0.34999999, which plain truncation would report as 34.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, now ? 1 : 0,
                          static_cast<int>(std::floor(static_cast<double>(strength) * 100.0 + 0.5)));
}

// [SECTION] Timing and pacing --------------------------------------------------------------

void handle_display_timing(int id, const char *) {
    char buf[4096];
    // The buffer is ended both before and after the call. The first terminator covers a writer
    // that stores nothing, the second one that reports more than fits: a return of 5000 becomes n
    // = 4095, the last valid index. The handlers below that take a neighbour's text follow the
    // same pattern.
    buf[0] = '\0';
    const int n = written(psx_display_timing_json(buf, sizeof buf), sizeof buf);
    buf[n] = '\0';
    send_members(id, buf, n, false);
}

void handle_vblank_rate(int id, const char *) {
    // The counters are read and not reset, so a rate comes from two replies: subtract the counts
    // and divide by the time between them. The casts match the %llu conversions whatever width the
    // counters have.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
        "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%d,\"video_standard\":\"%s\","
        "\"vblank_cycles\":%u,\"hblank_cycles\":%u,\"lines_per_frame\":%u,"
        "\"video_standard_changes\":%d}",
        id, static_cast<ull>(g_vblank_raise_count), static_cast<ull>(g_vblank_deliver_count),
        static_cast<ull>(g_pollhack_vblank_count), g_doff_min_last, g_doff_max_last, g_doff_cnt_last,
        psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles, g_psx_hblank_cycles,
        g_psx_lines_per_frame, psx_video_timing_generation());
}

void handle_pace_state(int id, const char *) {
    PsxSioPaceState p{};
    sio_get_pace_state(&p);
    // An owner code outside 0..2 is reported as "unknown" so that a new one shows up in the reply
    // instead of passing for an existing device.
    const char *owner = p.bus_owner == 0   ? "none"
                        : p.bus_owner == 1 ? "card"
                        : p.bus_owner == 2 ? "pad"
                                           : "unknown";
    // The two cross_device members are constant zeros in the format string. They have no counter
    // behind them, so a zero there says nothing about the bus.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%lld,\"timing_active\":%d,"
        "\"shift_active\":%lld,\"shift_remaining\":%lld,\"tx_buffered\":%lld,\"ack_active\":%lld,"
        "\"ack_remaining\":%lld,\"bus_owner\":\"%s\",\"bus_byte_index\":%lld,\"tx_writes_buffered\":%lld,"
        "\"tx_writes_dropped_busy\":%lld,\"tx_writes_dropped_cross_device\":0,\"tx_buffer_promoted\":%lld,"
        "\"tx_buffer_promoted_during_card\":%lld,\"pad_byte_processed_in_card_data\":%lld,"
        "\"cross_device_pad_during_card\":0}\n",
        id, p.pacing_on ? "cycle_paced" : "access_legacy", static_cast<long long>(p.quantum),
        g_sio_timing_active, static_cast<long long>(p.shift_active), static_cast<long long>(p.shift_left),
        static_cast<long long>(p.tx_buffered), static_cast<long long>(p.ack_pending),
        static_cast<long long>(p.ack_left), owner, static_cast<long long>(p.bus_byte_index),
        static_cast<long long>(p.writes_buffered), static_cast<long long>(p.writes_dropped),
        static_cast<long long>(p.buffer_promoted), static_cast<long long>(p.buffer_promoted_during_card),
        static_cast<long long>(p.pad_bytes_in_card_data));
}

void handle_perf(int id, const char *line) {
    // Both members go to the telemetry code as given. A client that sends a nonzero reset should
    // expect the request to have an effect on the telemetry, unlike a plain query.
    const int window_ms = json_get_int(line, "window_ms", 0);
    const int reset = json_get_int(line, "reset", 0);
    char buf[512];
    buf[0] = '\0';
    const int n = written(psx_video_telemetry_cadence_json(window_ms, reset, buf, sizeof buf), sizeof buf);
    buf[n] = '\0';
    send_members(id, buf, n, false);
}

void handle_latency(int id, const char *line) {
    const int window = json_get_int(line, "window", 240);
    const int raw = json_get_int(line, "raw", 0);
    const int count = json_get_int(line, "count", 120);
    char summary[2048];
    summary[0] = '\0';
    summary[written(latency_ring_summary_json(summary, sizeof summary, window), sizeof summary)] = '\0';
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"summary\":", id);
    // The summary is inserted as a JSON value, so an empty one has to become {} or the reply would
    // not parse. The same holds for the [] used for frames below.
    t.s += summary[0] ? summary : "{}";
    if (raw) {
        // The frame list is made only when raw is nonzero, and its 16 KiB buffer is on the heap to
        // keep the stack frame small. The resize cuts it to at most 16383 characters, without the
        // terminator or the zero fill.
        std::string frames(16384, '\0');
        frames.resize(static_cast<size_t>(
            written(latency_ring_dump_json(frames.data(), static_cast<int>(frames.size()), count), 16384)));
        t.s += ",\"frames\":";
        t.s += frames.empty() ? "[]" : frames;
    }
    t.s += '}';
    t.send(false);
}

void handle_vk_perf(int id, const char *) {
    char buf[64];
    buf[0] = '\0';
    buf[written(vk_perf_json(buf, sizeof buf), sizeof buf)] = '\0';
    // The writer's text is a complete value here, not a list of members, so it goes under its own
    // name and not through send_members.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, buf[0] ? buf : "[]");
}

void handle_frame_trace(int id, const char *line) {
    int max = json_get_int(line, "max", 240);
    if (max < 0) max = 0;
    char format[16];
    // A missing format means json. So does an unknown one: just the exact word chrome selects the
    // other exporter, while the reply echoes the client's word, which is why it is escaped there.
    if (!json_get_str(line, "format", format, sizeof format)) std::strcpy(format, "json");
    const bool chrome = std::strcmp(format, "chrome") == 0;
    auto exporter = chrome ? psx_frame_trace_to_chrome_json : psx_frame_trace_to_json;
    // The first call has no buffer and measures the length for this max. The second fills a string
    // of that length plus one for the terminator. Both must get the same exporter and the same
    // max, or the size would not fit the text.
    const int len = exporter(nullptr, 0, max);
    if (len <= 0) return debug_server_send_error(id, "frame trace export failed");
    try {
        std::string trace(static_cast<size_t>(len) + 1, '\0');
        const int n = exporter(trace.data(), len + 1, max);
        if (n <= 0) return debug_server_send_error(id, "frame trace export failed");
        // The frame ring may have changed between the two calls, so the second length is not
        // assumed to equal the first. Taking the smaller keeps the size inside the buffer and
        // drops unused zero bytes.
        trace.resize(static_cast<size_t>(n < len ? n : len));
        std::string text;
        debug_appendf(text,
                      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,"
                      "\"missing\":%llu,\"format\":\"%s\",\"max\":%d,\"trace\":",
                      id, psx_frame_trace_enabled(), psx_frame_trace_capacity(),
                      static_cast<ull>(psx_frame_trace_committed()),
                      static_cast<ull>(psx_frame_trace_dropped()),
                      static_cast<ull>(psx_frame_trace_missing()), debug_escaped(format).c_str(), max);
        // The trace has no fixed upper size, so it is appended and sent by length and does not
        // pass through a formatted send.
        text += trace;
        text += '}';
        debug_server_send_bytes(text.data(), text.size());
    } catch (const std::bad_alloc &) {
        // The size of the allocations depends on the trace, so running out of memory is answered
        // as an ordinary error and the exception does not leave the handler.
        debug_server_send_error(id, "out of memory");
    }
}

// [SECTION] Dynamic resolution -------------------------------------------------------------

void handle_dynres(int id, const char *) {
    char buf[2048];
    buf[0] = '\0';
    const int n = written(psx_dynres_status_json(buf, sizeof buf), sizeof buf);
    buf[n] = '\0';
    send_members(id, buf, n, false);
}

void handle_dynres_force(int id, const char *line) {
    const int scale = json_get_int(line, "scale", -1);
    // Zero is a valid request here, the release, so the test is for a negative value. A scale of 0
    // is answered with forced 0, another accepted scale with forced 1.
    if (scale < 0) return debug_server_send_error(id, "need scale (0 releases)");
    const int level = psx_dynres_force(scale);
    if (level == -1) return debug_server_send_error(id, "dynamic resolution is not on");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale != 0);
}

// Tests that changing the internal scale leaves VRAM as it was. It hashes VRAM once, steps through
// the comma-separated scales in seq, hashes again after each step and finally returns to the
// starting scale. It changes the live renderer while it runs and reads VRAM in full for each hash,
// so it stalls the caller.
void handle_dynres_check(int id, const char *line) {
    char seq[256];
    if (!json_get_str(line, "seq", seq, sizeof seq)) return debug_server_send_error(id, "need seq");
    GlRendererDynresStats rs{};
    gl_renderer_dynres_stats(&rs);
    if (rs.ceiling <= 1) return debug_server_send_error(id, "runtime scale steps are not available");
    const int start = rs.current;
    // The sync comes before each fingerprint, here and after the steps. The order must stay, or a
    // hash could be taken before the work of the scale change has reached what gpu_vram_peek
    // reads.
    gl_renderer_sync_cpu();
    const u64 hash0 = vram_fingerprint();
    int mismatches = 0;
    std::string steps;
    // The size limit leaves room for one more entry: one begun at 3935 bytes still has 160 before
    // the 4095 cut below, so the list ends on a whole entry.
    for (const char *p = seq; *p && steps.size() < 3936;) {
        char *end = nullptr;
        // strtol stops at the comma and strchr finds the next number. "4,1,2" gives three steps,
        // "2," gives one because the loop ends on the empty rest, and text that is not a number
        // counts as 0.
        const long to = std::strtol(p, &end, 10);
        const int ok = gl_renderer_step_internal_scale_now(static_cast<int>(to));
        GlRendererDynresStats now{};
        gl_renderer_dynres_stats(&now);
        gl_renderer_sync_cpu();
        const bool same = vram_fingerprint() == hash0;
        if (!same) ++mismatches;
        debug_appendf(steps, "%s{\"to\":%ld,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}",
                      steps.empty() ? "" : ",", to, ok, now.current, same ? 1 : 0, now.total_ms, now.rects);
        const char *comma = std::strchr(p, ',');
        if (!comma) break;
        p = comma + 1;
    }
    gl_renderer_step_internal_scale_now(start);
    gl_renderer_sync_cpu();
    // The way back is checked as well, so mismatches can be one higher than the number of steps
    // that show same as 0.
    if (vram_fingerprint() != hash0) ++mismatches;
    if (steps.size() > 4095) steps.resize(4095);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,"
                          "\"steps\":[%s]}",
                          id, static_cast<ull>(hash0), mismatches, start, steps.c_str());
}

// [SECTION] Texture replacement ------------------------------------------------------------

void handle_hd_textures(int id, const char *line) {
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    const int replacements = json_get_int(line, "replacements", -1);
    const int dump = json_get_int(line, "dump", -1);
    const int reload = json_get_int(line, "reload", 0);
    // A request without these members changes nothing and just reports. -1 stands for absent, so
    // sending -1 is the same as leaving the member out.
    if (replacements != -1 || dump != -1 || reload != 0) {
        if (replacements < -1 || replacements > 1 || dump < -1 || dump > 1)
            return debug_server_send_error(id, "replacements and dump must be 0 or 1");
        if (!d.root || !*d.root)
            return debug_server_send_error(id,
                                           "no texture pack is configured; enable the mod and click Play");
        char err[512] = "";
        int ok = 1;
        if (replacements != -1) {
            // The path is copied because d.root is a pointer supplied by the texture code, and the
            // configure call may rewrite what it points to while still reading its argument.
            const std::string root(d.root);
            // Configure sets both switches at once, so an absent dump is filled from the current
            // state to keep it. The reload member is looked at just in the other branch.
            ok = gpu_hd_textures_configure(root.c_str(), replacements, dump != -1 ? dump : d.dump, err,
                                           sizeof err);
        } else {
            if (dump != -1) gpu_hd_textures_set_dump_enabled(dump);
            if (reload) ok = gpu_hd_textures_reload(err, sizeof err);
        }
        if (!ok) return debug_server_send_error(id, err);
        // The counters and flags were read before the change, so they are fetched again. Otherwise
        // the reply would describe the old session.
        d = GpuHdTextureDiag{};
        gpu_hd_textures_get_diag(&d);
    }
    const int backend = gr_backend();
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"root\":\"", id);
    t.s += escaped_cut(d.root, 8191);
    t.f("\",\"active\":%d,\"replacements\":%d,\"dump\":%s,\"format\":%d,\"backend\":\"%s\","
        "\"replacement_backend_supported\":%s,\"replacement_count\":%llu,\"draw_queries\":%llu,"
        "\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,\"dumped_textures\":%llu,"
        "\"pending_dump_sources\":%llu,",
        d.active, d.replacements, d.dump ? "true" : "false", d.format, backend_name(backend),
        backend == 1 ? "true" : "false", static_cast<ull>(d.replacement_count),
        static_cast<ull>(d.draw_queries), static_cast<ull>(d.matched_draws), static_cast<ull>(d.ready_draws),
        static_cast<ull>(d.applied_draws), static_cast<ull>(d.dumped_textures),
        static_cast<ull>(d.pending_dump_sources));
    t.f("\"composition_hits\":%llu,\"composition_builds\":%llu,\"composition_pixels\":%llu,\"gl_uploads\":%"
        "llu,"
        "\"gl_evictions\":%llu,\"decoded_images\":%llu,\"decode_evictions\":%llu,\"decoded_bytes\":%llu,"
        "\"diagnostic\":\"",
        static_cast<ull>(d.composition_hits), static_cast<ull>(d.composition_builds),
        static_cast<ull>(d.composition_pixels), static_cast<ull>(d.gl_uploads),
        static_cast<ull>(d.gl_evictions), static_cast<ull>(d.decoded_images),
        static_cast<ull>(d.decode_evictions), static_cast<ull>(d.decoded_bytes));
    t.s += escaped_cut(d.diagnostic, 4095);
    t.s += "\"}";
    t.send(false);
}

void handle_hd_uploads(int id, const char *line) {
    const int x = json_get_int(line, "x", 0);
    const int y = json_get_int(line, "y", 0);
    std::string buf(16384, '\0');
    const int count = gpu_hd_textures_debug_uploads_at(x, y, buf.data(), buf.size());
    // The buffer is cut at its first zero byte. A std::string keeps a terminator after its last
    // character, so strlen stops even if the text fills all 16384 bytes.
    buf.resize(std::strlen(buf.c_str()));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[%s]}", id, count > 0 ? count : 0,
                          buf.c_str());
}

} // namespace debug_display
