// The debug commands over the OpenGL renderer's and the post-effect chain's live options, the
// presentation recorders of the renderer and the frame loop, the renderer's frame costs and
// batching counters, and the comparison of its VRAM with the CPU copy. Each option command
// reports the state after it; a member absent, not a number or negative changes nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "debug_files.h"
#include "debug_display_handlers.h"
#include "debug_internal.h"
#include "debug_text.h"
#include "debug_walk.h"
#include "gl.h"
#include "gpu.h"
#include "host.h"
#include "host_diag.h"
#include "postfx.h"
#include "present.h"
#include "sdl_layer.h"

namespace {

using ull = unsigned long long;

// A member given as a non-negative number; -1 otherwise.
int option(const char *line, const char *name) {
    const int v = json_get_int(line, name, -1);
    return v < 0 ? -1 : v;
}

// The decimal fraction after the first colon behind the quoted name; -1 when there is none.
float fraction_member(const char *line, const char *name) {
    const std::string key = std::string("\"") + name + "\"";
    const char *at = std::strstr(line, key.c_str());
    if (!at) return -1.0f;
    const char *colon = std::strchr(at + key.size(), ':');
    if (!colon) return -1.0f;
    const char *p = colon + 1;
    while (*p == ' ' || *p == '\t' || *p == '"')
        ++p;
    char *end = nullptr;
    const double v = std::strtod(p, &end);
    return end == p ? -1.0f : static_cast<float>(v);
}

void send_alloc_failed(int id) { debug_server_send_error(id, "alloc failed"); }

const char *coh_kind_name(unsigned kind) {
    static const char *const kNames[] = {"flush",  "fill",    "copy_src", "copy", "draw", "pack",
                                         "ensure", "present", "upload",   "peek", "diff"};
    return kind >= 1 && kind <= 11 ? kNames[kind - 1] : "?";
}

const char *gl_present_path_name(unsigned path) {
    static const char *const kNames[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
    return path <= 5 ? kNames[path] : "?";
}

const char *present_path_name(unsigned path) {
    static const char *const kNames[] = {"blank", "native43", "wide", "canonical"};
    return path <= 3 ? kNames[path] : "?";
}

// The frame costs aggregated by the renderer, in its record's order.
struct PerfAggregate {
    double count, total_avg, total_max, emu_cpu, present_wall, scene_gpu_avg, scene_gpu_max, present_gpu_avg,
        present_gpu_max, prims, mirror_gpu_avg, mirror_gpu_max, mirror_passes, cpu_flush, cpu_wide, batches,
        wide_sets, fbo_creates;
};
static_assert(sizeof(PerfAggregate) == 144, "the renderer fills 18 doubles");

} // namespace

namespace debug_display {

// [SECTION] Options ------------------------------------------------------------------------

void handle_post_aa(int id, const char *line) {
    const int mode = option(line, "mode");
    if (mode >= 0) gl_renderer_set_post_aa(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id,
                          gl_renderer_post_aa(), static_cast<ull>(gl_renderer_post_aa_passes()),
                          gl_renderer_post_aa_gpu_us());
}

void handle_fmv_chroma(int id, const char *line) {
    const int on = option(line, "on");
    if (on >= 0) gl_renderer_set_fmv_chroma_smoothing(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id,
                          gl_renderer_fmv_chroma_smoothing(),
                          static_cast<ull>(gl_renderer_fmv_chroma_frames()));
}

void handle_texture_lod(int id, const char *line) {
    const int mode = option(line, "mode");
    const int aniso = option(line, "aniso");
    if (mode >= 0 || aniso >= 0)
        gl_renderer_set_texture_lod(mode >= 0 ? mode != 0 : gl_renderer_texture_lod(),
                                    aniso >= 0 ? debug_clamp(aniso, 1, 16) : gl_renderer_anisotropy());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_renderer_texture_lod(),
                          gl_renderer_anisotropy());
}

void handle_accurate_blending(int id, const char *line) {
    const int on = option(line, "on");
    if (on >= 0) gl_renderer_set_accurate_blending(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_accurate_blending());
}

void handle_texture_filter(int id, const char *line) {
    const int mode = option(line, "mode");
    if (mode >= 0) gr_set_texture_filter(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gr_texture_filter());
}

void handle_dithering(int id, const char *line) {
    const int mode = option(line, "mode");
    if (mode >= 0) gl_renderer_set_dithering(mode == 1 || mode == 2 ? mode : 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_dithering());
}

void handle_gl_ws_ablate(int id, const char *line) {
    const int mode = option(line, "mode");
    if (mode >= 0) gl_renderer_set_ws_ablate(static_cast<unsigned>(mode));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}

void handle_gl_wide_fast(int id, const char *line) {
    const int on = option(line, "on");
    if (on >= 0) gl_renderer_set_wide_fast(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast());
}

void handle_gl_texwin_batch(int id, const char *line) {
    const int on = option(line, "on");
    if (on >= 0) gl_renderer_set_texture_window_batching(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_texture_window_batching());
}

void handle_bloom(int id, const char *line) {
    GlBloomDiag d{};
    gl_renderer_bloom_debug(fraction_member(line, "strength"), fraction_member(line, "threshold"), 0.0f, &d);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,"
        "\"timed\":%llu,\"us_mean\":%.3f,\"gen_timed\":%llu,\"gen_us_mean\":%.3f,\"reused\":%llu}",
        id, static_cast<double>(d.strength), static_cast<double>(d.threshold), static_cast<ull>(d.passes),
        static_cast<ull>(d.timed), d.us_mean, static_cast<ull>(d.gen_timed), d.gen_us_mean,
        static_cast<ull>(d.reused));
}

void handle_post_shader(int id, const char *line) {
    char path[512];
    if (json_get_str(line, "path", path, sizeof path)) gl_renderer_set_post_shader(path);
    char diag[1536];
    diag[0] = '\0';
    const int n = gl_renderer_post_shader_debug(diag, sizeof diag);
    if (n <= 0 || n >= static_cast<int>(sizeof diag))
        return debug_server_send_error(id, "post shader diagnostics exceed response capacity");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"loaded\":%d,%s}", id,
                          gl_renderer_post_shader_loaded() ? 1 : 0, diag);
}

// [SECTION] Presentation rings -------------------------------------------------------------

void handle_gl_coh_ring(int id, const char *line) {
    const int n = debug_clamp(json_get_int(line, "n", 200), 1, 8192);
    const int frame_min = json_get_int(line, "frame_min", -1);
    const u64 total = gl_renderer_coh_total();
    debug_send_line(
        [&](std::string &text) {
            text.reserve(static_cast<size_t>(n) * 64 + 64);
            const size_t limit = static_cast<size_t>(n) * 64 - 64;
            debug_appendf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id,
                          static_cast<ull>(total));
            bool first = true;
            for (u64 seq = total > static_cast<u64>(n) ? total - n : 0; seq < total && text.size() < limit;
                 ++seq) {
                GlCoherenceEntry e{};
                if (!gl_renderer_coh_get(seq, &e)) continue;
                if (frame_min >= 0 && e.frame < static_cast<u64>(frame_min)) continue;
                debug_appendf(text, "%s[%llu,%llu,\"%s\",%d,%d,%d,%d]", first ? "" : ",",
                              static_cast<ull>(seq), static_cast<ull>(static_cast<u32>(e.frame)),
                              coh_kind_name(e.kind), e.x0, e.y0, e.x1, e.y1);
                first = false;
            }
            text += "]}";
        },
        [id] { send_alloc_failed(id); });
}

void handle_gl_present_ring(int id, const char *line) {
    const int n = debug_clamp(json_get_int(line, "n", 300), 1, 4096);
    const u64 total = gl_renderer_pres_total();
    debug_send_line(
        [&](std::string &text) {
            text.reserve(static_cast<size_t>(n) * 112 + 96);
            const size_t limit = static_cast<size_t>(n) * 112 - 64;
            debug_appendf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%llu,\"events\":[", id,
                          static_cast<ull>(total), static_cast<ull>(static_cast<u32>(psx_sdl_ticks())));
            bool first = true;
            for (u64 seq = total > static_cast<u64>(n) ? total - n : 0; seq < total && text.size() < limit;
                 ++seq) {
                GlPresentEntry e{};
                if (!gl_renderer_pres_get(seq, &e)) continue;
                // written directly: printf's parsing was most of a long listing's time
                DebugFast w{text};
                if (!first) w << ",";
                w << "[";
                w.u(seq) << ",";
                w.u(static_cast<u32>(e.frame)) << ",\"";
                w.str(gl_present_path_name(e.type)) << "\",";
                w.u(e.ticks) << ",[";
                w.i(e.src_x) << ",";
                w.i(e.src_y) << ",";
                w.i(e.src_w) << ",";
                w.i(e.src_h) << "],[";
                w.i(e.dst_x) << ",";
                w.i(e.dst_y) << ",";
                w.i(e.dst_w) << ",";
                w.i(e.dst_h) << "],[";
                w.u(e.window_r) << ",";
                w.u(e.window_g) << ",";
                w.u(e.window_b) << "],";
                w.u(e.gl_error) << ",[";
                w.u(e.source_r) << ",";
                w.u(e.source_g) << ",";
                w.u(e.source_b) << ",";
                w.u(e.source_probed) << "]]";
                first = false;
            }
            text += "]}";
        },
        [id] { send_alloc_failed(id); });
}

void handle_present_ring(int id, const char *line) {
    const int n = debug_clamp(json_get_int(line, "n", 300), 1, 4096);
    const u64 total = present_ring_total();
    debug_send_line(
        [&](std::string &text) {
            text.reserve(static_cast<size_t>(n) * 128 + 96);
            const size_t limit = static_cast<size_t>(n) * 128 - 32;
            debug_appendf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id,
                          static_cast<ull>(total));
            bool first = true;
            for (u64 seq = total > static_cast<u64>(n) ? total - n : 0; seq < total && text.size() < limit;
                 ++seq) {
                PresentRingEntry e{};
                if (!present_ring_get(seq, &e)) continue;
                DebugFast w{text}; // as gl_present_ring's, written directly
                if (!first) w << ",";
                w << "[";
                w.u(seq) << ",";
                w.u(e.frame) << ",\"";
                w.str(present_path_name(e.kind)) << "\",";
                w.u(e.presented_w) << ",";
                w.u(e.display_w) << ",";
                w.u(e.display_h) << ",";
                w.u(e.ws_game_mode) << ",";
                w.u(e.native43) << ",";
                w.u(e.fallback) << ",";
                w.i(e.ws_frames_since_3d) << ",";
                w.u(e.nw_extra) << ",";
                w.u(e.ws_bg2d_generations) << ",";
                w.u(e.ws_overhead_prims) << ",";
                w.u(e.ws_active) << "]";
                first = false;
            }
            text += "]}";
        },
        [id] { send_alloc_failed(id); });
}

void handle_gpu_timeline(int id, const char *line) {
    constexpr u64 kCap = 32768;
    const u64 total = gpu_timeline_total();
    const u64 oldest = total > kCap ? total - kCap : 0;
    GpuTimelineEntry e{};
    // The frames of the oldest and newest entries still held.
    u32 first_frame = 0, last_frame = 0;
    if (total && gpu_timeline_get(total - 1, &e)) last_frame = e.frame;
    for (u64 seq = oldest; seq < total; ++seq)
        if (gpu_timeline_get(seq, &e)) {
            first_frame = e.frame;
            break;
        }
    const int to = json_get_int(line, "to", static_cast<int>(last_frame));
    int from = json_get_int(line, "from", to < 7 ? 0 : to - 7); // the last eight frames
    if (from < 0) from = 0;
    if (to < from) return debug_server_send_error(id, "to < from");
    debug_send_line(
        [&](std::string &text) {
            text.reserve(328960);
            debug_appendf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id,
                          static_cast<ull>(total), first_frame, last_frame);
            int events = 0;
            for (u64 seq = oldest; seq < total && text.size() <= 327807 && events < 4096; ++seq) {
                GpuTimelineEntry t{};
                if (!gpu_timeline_get(seq, &t)) continue;
                if (t.frame < static_cast<u32>(from) || t.frame > static_cast<u32>(to)) continue;
                debug_appendf(text, "%s[%llu,%llu,%u,\"%s\",%u,%u]", events ? "," : "", static_cast<ull>(seq),
                              static_cast<ull>(t.cycle), t.frame, gpu_timeline_kind_name(t.kind),
                              static_cast<u32>(t.a), static_cast<u32>(t.b));
                ++events;
            }
            debug_appendf(text, "],\"truncated\":%s}", events >= 4096 ? "true" : "false");
        },
        [id] { send_alloc_failed(id); });
}

// [SECTION] Presented images ---------------------------------------------------------------

void handle_present_image_ring_stats(int id, const char *) {
    gl_renderer_render_thread_sync("present_image_ring_stats");
    int oldest = 0, newest = 0, count = 0, oldest_seq = 0, newest_seq = 0;
    present_image_ring_span(&oldest, &newest, &count);
    present_image_ring_sequence_span(&oldest_seq, &newest_seq);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"oldest\":%d,\"newest\":%d,\"count\":%d,\"oldest_sequence\":%d,"
        "\"newest_sequence\":%d,\"frozen\":%d,\"capacity\":600,\"height\":120}",
        id, count ? oldest : 0, newest, count, oldest_seq, newest_seq, present_image_ring_frozen() ? 1 : 0);
}

void handle_present_image_ring_get(int id, const char *line) {
    const int frame = json_get_int(line, "frame", -1);
    const int sequence = json_get_int(line, "sequence", -1);
    char path[512];
    const bool has_path = json_get_str(line, "path", path, sizeof path) && path[0];
    if ((frame < 0 && sequence < 0) || !has_path)
        return debug_server_send_error(id, "need frame or sequence and path");
    gl_renderer_render_thread_sync("present_image_ring_get");
    u8 *rgb = nullptr;
    int w = 0, h = 0, got_frame = frame;
    const int found = sequence >= 0 ? present_image_ring_get_sequence_rgb(sequence, &rgb, &w, &h, &got_frame)
                                    : present_image_ring_get_rgb(frame, &rgb, &w, &h);
    if (!found || !rgb) {
        std::free(rgb);
        return debug_server_send_error(id, "image not in presented-image ring");
    }
    u8 *png = nullptr;
    size_t len = 0;
    const int encoded = w > 0 && h > 0 && png_encode_rgb(rgb, static_cast<u32>(w), static_cast<u32>(h), &png, &len);
    std::free(rgb);
    DebugFileResult r = DebugFileResult::write_failed;
    if (encoded) {
        try {
            r = debug_file_write(path, std::string(reinterpret_cast<const char *>(png), len));
        } catch (const std::bad_alloc &) {
        }
    }
    std::free(png);
    if (r == DebugFileResult::refused)
        return debug_server_send_error(id, "path must stay inside the debug folder");
    if (r != DebugFileResult::written) return debug_server_send_error(id, "png write failed");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"sequence\":%d,\"width\":%d,\"height\":%d}",
                          id, got_frame, sequence >= 0 ? sequence : -1, w, h);
}

// [SECTION] Frame costs and batching -------------------------------------------------------

void handle_frame_perf(int id, const char *) {
    PerfAggregate all{}, wide{}, a43{};
    const int samples = gl_renderer_perf_aggregate(-1, &all);
    if (samples <= 0)
        return debug_server_send_error(
            id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    const int wide_n = gl_renderer_perf_aggregate(1, &wide);
    const int a43_n = gl_renderer_perf_aggregate(0, &a43);
    double tex_frac = 0.0;
    gl_renderer_perf_prim_split(&tex_frac);
    GlBatchDiag bd{};
    gl_renderer_batch_diag(&bd);
    auto per = [](double num_ms, double den) { return den > 0.0 ? 1000.0 * num_ms / den : 0.0; };
    const double canon =
        wide.scene_gpu_avg - wide.mirror_gpu_avg > 0.0 ? wide.scene_gpu_avg - wide.mirror_gpu_avg : 0.0;
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,"
        "\"ws_ablate\":%d,\"batch_diag\":[%llu",
        id, samples, wide_n > 0 ? wide_n : 0, a43_n > 0 ? a43_n : 0, tex_frac, gl_renderer_get_ws_ablate(),
        static_cast<ull>(bd.total));
    for (u64 r : bd.reason)
        t.f(",%llu", static_cast<ull>(r));
    t.f("],\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"present_wall_ms_"
        "avg\":%.3f,"
        "\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_"
        "max\":%.3f,"
        "\"prims_avg\":%.0f},",
        all.total_avg, all.total_max, all.emu_cpu, all.present_wall, all.scene_gpu_avg, all.scene_gpu_max,
        all.present_gpu_avg, all.present_gpu_max, all.prims);
    t.f("\"wide_16_9\":{\"n\":%.0f,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
        "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
        "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,\"mirror_passes_"
        "avg\":%.1f,"
        "\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,\"batches_avg\":%.1f,"
        "\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f},",
        wide.count, wide.total_avg, wide.emu_cpu, wide.scene_gpu_avg, wide.scene_gpu_max,
        wide.present_gpu_avg, wide.prims, per(wide.scene_gpu_avg, wide.prims), wide.mirror_gpu_avg,
        wide.mirror_gpu_max, canon, wide.mirror_passes, per(wide.mirror_gpu_avg, wide.mirror_passes),
        wide.cpu_flush, wide.cpu_wide, wide.batches, wide.wide_sets, wide.fbo_creates);
    t.f("\"a4_3\":{\"n\":%.0f,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
        "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
        "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
        a43.count, a43.total_avg, a43.emu_cpu, a43.scene_gpu_avg, a43.scene_gpu_max, a43.present_gpu_avg,
        a43.prims, per(a43.scene_gpu_avg, a43.prims), a43.cpu_flush, a43.batches);
    t.send(false);
}

void handle_batch_sites(int id, const char *) {
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true", id);
    for (int kind = 0; kind < 2; ++kind) {
        int sites[128];
        u64 counts[128];
        const int n = gl_renderer_batch_sites(kind, sites, counts, 128);
        t.s += kind ? "],\"flat\":[" : ",\"tex\":[";
        for (int i = 0; i < n && i < 128; ++i)
            t.f("%s[%d,%llu]", i ? "," : "", sites[i], static_cast<ull>(counts[i]));
    }
    t.s += "]}";
    t.send(false);
}

// [SECTION] The renderer's VRAM ------------------------------------------------------------

void handle_gl_fbo_peek(int id, const char *line) {
    const int x = json_get_int(line, "x", 0);
    const int y = json_get_int(line, "y", 0);
    const int w = debug_clamp(json_get_int(line, "w", 8), 1, 128);
    const int h = debug_clamp(json_get_int(line, "h", 1), 1, 128);
    u16 px[128 * 128];
    if (!gl_renderer_fbo_peek(x, y, w, h, px))
        return debug_server_send_error(id, "GL pipeline inactive or rect out of range");
    i32 dirty = 0;
    GlDiagQueue q{};
    GlDiagPack pk{};
    gl_renderer_diag(&dirty, &q, &pk);
    debug_send_line(
        [&](std::string &text) {
            debug_appendf(text,
                          "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,"
                          "\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
                          id, x, y, w, h, dirty, q.count, q.x0, q.y0, q.x1, q.y1, pk.valid, pk.x0, pk.y0,
                          pk.x1, pk.y1);
            for (int i = 0; i < w * h; ++i) {
                const unsigned char b[2] = {static_cast<unsigned char>(px[i] >> 8),
                                            static_cast<unsigned char>(px[i])};
                debug_append_hex(text, b, 2);
            }
            text += "\"}";
        },
        [id] { send_alloc_failed(id); });
}

void handle_gl_vram_diff(int id, const char *) {
    u32 mismatches = 0;
    i32 box[4] = {1024, 512, -1, -1};
    i32 xy[16] = {};
    u16 values[16] = {};
    const int r = gl_renderer_vram_diff(&mismatches, box, xy, values);
    if (r <= 0) return debug_server_send_error(id, "GL pipeline inactive");
    i32 dirty = 0;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,\"samples_xy_fbo_"
        "cpu\":[",
        id, mismatches, box[0], box[1], box[2], box[3], dirty);
    const int samples = r - 1 < 8 ? r - 1 : 8;
    for (int i = 0; i < samples; ++i)
        t.f("%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", xy[2 * i], xy[2 * i + 1], values[2 * i],
            values[2 * i + 1]);
    t.s += "]}";
    t.send(false);
}

} // namespace debug_display
