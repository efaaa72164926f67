// The debug commands over the GPU's display and drawing state with the widescreen machinery's
// record, the per-opcode GP0 counts, the GP0 and GP1 command recorders, the geometry
// coprocessor's registers and recorders, and the precise normal-clipping statistics. Several
// recorders are not kept in this edition; their commands still read their members, size their
// replies and answer in the documented shape.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "debug.h"
#include "debug_display_handlers.h"
#include "debug_internal.h"
#include "debug_rings.h"
#include "debug_text.h"
#include "debug_walk.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "gte.h"

namespace {

using ull = unsigned long long;

// One recorded GP0 command as the recorder copies it out.
struct Gp0RingEntry {
    // The type is local to this file, yet an array of it is handed straight to
    // gpu_gp0_ring_dump_frame to be filled. The order, widths and array lengths of the fields must
    // therefore match what that function writes; changing one side alone shifts the fields after
    // it.
    u64 seq;
    u32 src, ot, pc, func, ra;
    // Hold n to the length of words before using it as an index, as handle_gpu_frame_dump does: an
    // entry with n = 16 still has only twelve words to read.
    u32 n;
    u32 words[12];
    u32 csp[6], bld[6]; /* opcode 0x80 only; a zero ends each */
};

// A GTE recorder's entries, the writer given a buffer of size bytes: false when it cannot be
// had; *emitted gets the writer's count.
template <class Writer> bool writer_text(std::string &out, size_t size, int *emitted, Writer write) {
    try {
        // The zero fill gives strlen below an end to find even if the writer leaves the buffer
        // untouched. Only this allocation is guarded, and when it fails *emitted keeps the value
        // the caller gave it.
        out.assign(size, '\0');
    } catch (const std::bad_alloc &) {
        return false;
    }
    // The size fits an int because the callers clamp their counts first: the largest request, 4096
    // x 720 + 256, is 2,949,376 bytes. A negative or zero result is reported as no entries.
    const int n = write(out.data(), static_cast<int>(out.size()));
    *emitted = n > 0 ? n : 0;
    // The string shrinks from the room offered to the text written, so callers can place it
    // between JSON brackets through %s without padding.
    out.resize(std::strlen(out.c_str()));
    return true;
}

// Brings a numeric member of the request into lo..hi. With the limits of handle_gpu_frame_dump a
// missing count becomes 8192, a count of 0 becomes 1 and a count of 100000 becomes 65536, so
// callers can size buffers from the result without further checks.
int clamp_member(const char *line, const char *name, int fallback, int lo, int hi) {
    return debug_clamp(json_get_int(line, name, fallback), lo, hi);
}

} // namespace

namespace debug_display {

// [SECTION] GPU state ----------------------------------------------------------------------

void handle_gpu_state(int id, const char *) {
    // The getters fill zeroed locals first, then five appends build one JSON object from them. The
    // "ws" object opens in the third append and closes in the fifth, so the blocks in between are
    // its members; moving an append moves its members to another object.
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    int h1 = 0, h2 = 0, v1 = 0, v2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&h1, &h2, &v1, &v2, &hres1, &hres2);
    u64 nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    GpuDrawArea da{};
    gpu_get_draw_area(&da);
    int split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split, &left_age, &right_age);
    WidescreenDebugInfo ws{};
    gpu_ws_get_debug(&ws);
    DebugText t;
    // Both depth members come from the one flag: set gives "depth":24 and "depth24":1, clear gives
    // 15 and 0.
    t.f("{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_"
        "y\":%d,"
        "\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%d,%d],\"v_display\":[%d,%d],\"hres1\":%"
        "d,"
        "\"hres2\":%d,\"gpustat\":\"0x%08X\",",
        id, di.display_x, di.display_y, di.width, di.height, di.screen_offset_y, di.depth24 ? 24 : 15,
        di.depth24 ? 1 : 0, di.disabled ? 1 : 0, h1, h2, v1, v2, hres1, hres2, gpu_read_gpustat());
    t.f("\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_"
        "copy\":%llu,"
        "\"draw_area\":[%d,%d,%d,%d],\"draw_offset\":[%d,%d],\"vertical_split\":{\"active\":%d,\"left_age\":%"
        "d,"
        "\"right_age\":%d},",
        static_cast<ull>(gpu_get_gp0_count()), static_cast<ull>(nop), static_cast<ull>(fill),
        static_cast<ull>(draw), static_cast<ull>(env), static_cast<ull>(copy), da.left, da.top, da.right,
        da.bottom, da.offset_x, da.offset_y, split ? 1 : 0, left_age, right_age);
    t.f("\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
        "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,"
        "\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],\"bg2d_generations\":%"
        "u,"
        "\"cur_frame\":%llu,\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_"
        "frame\":%u,"
        "\"ovh_prims\":%u,\"last_ovh_frame\":%u,",
        ws.configured, ws.active, ws.game_mode, ws.present_native_43, ws.x_margin, ws.activation_margin,
        ws.squash[0], ws.squash[1], ws.mode, ws.nw_extra, ws.view_anchor, ws.view_left, ws.view_right,
        ws.view_shift, ws.view_padding[0], ws.view_padding[1], ws.bg2d_generations,
        static_cast<ull>(ws.cur_frame), ws.last_tag_frame, ws.last_3d_frame, ws.gte_verts,
        ws.last_world3d_frame, ws.ovh_prims, ws.last_ovh_frame);
    // The counters are matched to their JSON names by position alone, calls at index 0 through
    // queue_reject at index 7. Reordering the array or the names would mislabel the numbers
    // without any error.
    const u64 *c = ws.aspect_cone.counters;
    t.f("\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%d,\"candidates\":%llu,"
        "\"transforms\":%llu},\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
        "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
        "\"queue_reject\":%llu,\"queue_highwater\":[%u,%u,%u]},",
        ws.auto_ui.configured, ws.auto_ui.in_place, ws.auto_ui.dense, ws.auto_ui.ot_rank,
        static_cast<ull>(ws.auto_ui.candidates), static_cast<ull>(ws.auto_ui.transforms),
        static_cast<ull>(c[0]), static_cast<ull>(c[1]), static_cast<ull>(c[2]), static_cast<ull>(c[3]),
        static_cast<ull>(c[4]), static_cast<ull>(c[5]), static_cast<ull>(c[6]), static_cast<ull>(c[7]),
        ws.aspect_cone.queue_highwater[0], ws.aspect_cone.queue_highwater[1],
        ws.aspect_cone.queue_highwater[2]);
    const auto &b = ws.backdrop;
    // The three braces that end this format close "backdrop", "ws" and the whole reply, in that
    // order.
    t.f("\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u},"
        "\"backdrop\":{\"veto\":%d,\"eval_frame\":%u,\"rects\":%u,\"full\":%d,\"short\":%d,\"x\":[%d,%d],"
        "\"reveal\":%d,\"canon_pct\":%u,\"left_pct\":%u,\"right_pct\":%u,\"last_short\":%u,\"evaluations\":%"
        "llu,"
        "\"short_frames\":%llu}}}",
        static_cast<ull>(ws.terrain_angle.calls), static_cast<ull>(ws.terrain_angle.identity_43),
        ws.terrain_angle.max_vanilla, ws.terrain_angle.max_widened, b.veto, b.eval_frame, b.rects, b.full,
        b.short_, b.x[0], b.x[1], b.reveal, b.canon_pct, b.left_pct, b.right_pct, b.last_short,
        static_cast<ull>(b.evaluations), static_cast<ull>(b.short_frames));
    t.send(false);
}

void handle_gpu_opcodes(int id, const char *) {
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    bool first = true;
    // The size check keeps the reply under 4,096 bytes. The longest entry, a comma, a quoted
    // opcode, a colon and a ten-digit count, takes 18 bytes, so starting at 4,063 bytes still ends
    // at 4,083 with the closing braces. Opcodes past the stopping point are left out.
    for (int op = 0; op < 256 && t.s.size() < 4096 - 32; ++op) {
        const u32 n = gpu_get_opcode_count(op);
        // Opcodes that never ran are skipped, so the comma depends on first and not on op: if only
        // 0x20 and 0x80 were counted, the first entry written is 0x20 and must have no comma
        // before it.
        if (!n) continue;
        t.f("%s\"0x%02X\":%u", first ? "" : ",", op, n);
        first = false;
    }
    t.s += "}}";
    t.send(false);
}

// [SECTION] Command recorders --------------------------------------------------------------

void handle_gpu_ring_stats(int id, const char *) {
    // The frame span tells a client which frame numbers are worth asking handle_gpu_frame_dump
    // for. Both ends start at 0, which is what the reply shows if the recorder sets neither.
    int oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%u,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%d,"
        "\"newest_frame\":%d}",
        id, gpu_gp0_ring_total(), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), oldest, newest);
}

void handle_gpu_frame_dump(int id, const char *line) {
    const int frame = json_get_int(line, "frame", -1);
    // The fallback of -1 makes a missing frame and a negative one take the same error path.
    if (frame < 0) return debug_server_send_error(id, "missing frame");
    const int count = clamp_member(line, "count", 8192, 1, 65536);
    std::vector<Gp0RingEntry> entries;
    std::string text;
    int got = 0;
    try {
        // Room is taken for the full count before the frame's real number of commands is known. An
        // entry is 128 bytes, so the default of 8192 needs 1 MiB and the maximum of 65536 needs 8
        // MiB; the catch below turns a failure into an error reply.
        entries.resize(static_cast<size_t>(count));
        got = gpu_gp0_ring_dump_frame(frame, entries.data(), count);
        // The result sizes the text and bounds the loop over entries, so it is held to 0..count
        // before either use.
        if (got < 0) got = 0;
        if (got > count) got = count;
        text.reserve(static_cast<size_t>(got) * 400 + 256);
    } catch (const std::bad_alloc &) {
        return debug_server_send_error(id, "alloc failed");
    }
    // The text budget is 400 bytes an entry plus 256. With got = 10 it is 4,256 bytes, and a new
    // entry starts only while the text is below 4,000. The "count" member is got, written before
    // the loop, so it tells how many entries were copied out even when the budget ends the list
    // sooner.
    const size_t end = static_cast<size_t>(got) * 400 + 256;
    const u32 max_words = gpu_gp0_ring_max_words();
    debug_appendf(text, "{\"id\":%d,\"ok\":true,\"frame\":%d,\"count\":%d,\"max_words\":%u,\"entries\":[", id,
                  frame, got, max_words);
    for (int i = 0; i < got && text.size() + 256 < end; ++i) {
        const Gp0RingEntry &e = entries[static_cast<size_t>(i)];
        // The opcode is the top byte of the first word: 0x80001234 gives 0x80. An entry without
        // words is shown as opcode 0 so that words[0] is not read as a command.
        const u32 op = e.n ? e.words[0] >> 24 : 0;
        debug_appendf(text,
                      "%s{\"seq\":%llu,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"ot\":\"0x%08X\","
                      "\"pc\":\"0x%08X\","
                      "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"w\":[",
                      i ? "," : "", static_cast<ull>(e.seq), op, e.n, e.src, e.ot, e.pc, e.func, e.ra);
        const u32 words = e.n < 12 ? e.n : 12;
        for (u32 k = 0; k < words && text.size() + 32 < end; ++k)
            debug_appendf(text, "%s\"0x%08X\"", k ? "," : "", e.words[k]);
        text += ']';
        // The two extra lists are defined for opcode 0x80 only. The second name begins with the
        // bracket that closes the first list, and the bracket after the loop closes the second.
        if (op == 0x80) {
            for (const auto &[name, list] :
                 {std::pair{",\"csp\":[", e.csp}, std::pair{"],\"bld\":[", e.bld}}) {
                text += name;
                // A zero ends a list early, but a full list has no zero, so the bound of six is
                // needed as well.
                for (u32 k = 0; k < 6 && list[k]; ++k)
                    debug_appendf(text, "%s\"0x%08X\"", k ? "," : "", list[k]);
            }
            text += ']';
        }
        text += '}';
    }
    text += "]}";
    debug_server_send_bytes(text.data(), text.size());
}

void handle_gp1_dump(int id, const char *line) {
    (void)json_get_int(line, "frame_lo", -1);
    (void)json_get_int(line, "frame_hi", -1);
    (void)json_get_int(line, "newest", 0);
    const int count = clamp_member(line, "count", 4096, 1, 524288);
    // Whether the trace has storage is the one thing that decides between an error and the empty
    // listing.
    if (!s_debug_rings[kRingGp1].base) return debug_server_send_error(id, "gp1 trace not initialized");
    // Nothing records into the trace, so the listing is empty whatever count asks for; the
    // reply is sized by what it holds rather than count x 512 + 256 bytes.
    (void)count;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}",
                          id);
}

// [SECTION] Geometry coprocessor -----------------------------------------------------------

void handle_gte_state(int id, const char *) {
    // The registers are read through the pointer the debug server holds, which may be null; the
    // command then answers with an error instead of a block of zeros.
    const CPUState *cpu = debug_cpu_ptr;
    if (!cpu) return debug_server_send_error(id, "no cpu");
    char buf[1536];
    // pos is the running write position. Each append starts on the terminator left by the one
    // before, so the calls must stay in this order and each must advance pos for the next.
    size_t pos = 0;
    pos += static_cast<size_t>(std::snprintf(buf, sizeof buf,
                                             "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":", id,
                                             static_cast<ull>(gte_get_exec_count())));
    append_word_array(buf, sizeof buf, &pos, cpu->gte_ctrl, 32);
    pos += static_cast<size_t>(std::snprintf(buf + pos, sizeof buf - pos, ",\"gte_data\":"));
    append_word_array(buf, sizeof buf, &pos, cpu->gte_data, 32);
    std::snprintf(buf + pos, sizeof buf - pos, "}");
    debug_server_send_line(buf);
}

void handle_gte_ring_dump(int id, const char *line) {
    const int count = clamp_member(line, "count", 64, 1, 4096);
    const int newest = json_get_int(line, "newest", 1);
    const int frame = json_get_int(line, "frame", -1);
    int offset = json_get_int(line, "offset", 0);
    if (offset < 0) offset = 0;
    int render = json_get_int(line, "render", -1);
    // Only 0 and 1 select a value of render; any other number becomes -1, the same as leaving the
    // member out.
    if (render != 0 && render != 1) render = -1;
    std::string entries;
    int emitted = 0;
    // The buffer is sized before the writer runs, at 720 bytes an entry plus 256: 46,336 bytes for
    // the default count of 64. The writer's text goes between the brackets of "entries" unchanged,
    // so it has to supply its own commas.
    if (!writer_text(entries, static_cast<size_t>(count) * 720 + 256, &emitted, [&](char *b, int s) {
            return gte_rtp_ring_dump_json(b, s, count, newest, frame, offset, render);
        }))
        return debug_server_send_error(id, "oom");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"emitted\":%d,\"entries\":[%s]}", id,
                          gte_rtp_ring_total(), emitted, entries.c_str());
}

void handle_gte_intpl_dump(int id, const char *line) {
    const int count = clamp_member(line, "count", 64, 1, 512);
    const int newest = json_get_int(line, "newest", 1);
    const int frame = json_get_int(line, "frame", -1);
    int offset = json_get_int(line, "offset", 0);
    // A negative offset counts as 0, and the reply repeats the value after this correction, so a
    // client paging through the ring sees the offset that was really used.
    if (offset < 0) offset = 0;
    std::string entries;
    int emitted = 0;
    if (!writer_text(entries, static_cast<size_t>(count) * 420 + 256, &emitted, [&](char *b, int s) {
            return gte_intpl_ring_dump_json(b, s, count, newest, frame, offset);
        }))
        return debug_server_send_error(id, "oom");
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%u,\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}", id,
        gte_intpl_ring_total(), emitted, offset, entries.c_str());
}

void handle_gte_frame_stats(int id, const char *line) {
    // Here the count is in frames, and 96 bytes are allowed for each: 120 frames give 11,776 bytes
    // and the limit of 512 gives 49,408.
    const int frames = clamp_member(line, "frames", 120, 1, 512);
    std::string entries;
    int emitted = 0;
    if (!writer_text(entries, static_cast<size_t>(frames) * 96 + 256, &emitted,
                     [&](char *b, int s) { return gte_fstat_dump_json(b, s, frames); }))
        return debug_server_send_error(id, "oom");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, emitted,
                          entries.c_str());
}

void handle_gte_latch_dump(int id, const char *line) {
    const int count = clamp_member(line, "count", 64, 1, 256);
    std::string entries;
    int emitted = 0;
    if (!writer_text(entries, static_cast<size_t>(count) * 720 + 256, &emitted,
                     [&](char *b, int s) { return gte_latch_dump_json(b, s, count); }))
        return debug_server_send_error(id, "oom");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"latch_total\":%u,\"emitted\":%d,\"entries\":[%s]}", id,
                          gte_latch_total(), emitted, entries.c_str());
}

void handle_nclip_stats(int id, const char *line) {
    const int reset = json_get_int(line, "reset", 0);
    // Absent means -1, which leaves the exact mode as it is; 0 turns it off and any positive
    // number turns it on.
    const int exact = json_get_int(line, "exact", -1);
    u64 hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    // Each table is copied into a fixed array whose length is passed to the getter, so the three
    // uses of 256 on each side must change together.
    GTENclipStatEntry funcs[256], sites[256];
    const int nf = gte_nclip_func_stats(funcs, 256);
    const int ns = gte_nclip_site_stats(sites, 256);
    debug_send_line(
        [&](std::string &text) {
            // A row takes at most 59 bytes, with four ten-digit numbers and its comma, so 72 a row
            // covers the tables in one allocation: two full tables reserve 37,120 bytes.
            text.reserve(static_cast<size_t>(nf + ns) * 72 + 256);
            debug_appendf(
                text,
                "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
                "\"disagreements\":%llu,\"funcs\":[",
                id, gpu_ws_precise_nclip_enabled() ? 1 : 0, gte_nclip_exact_enabled() ? 1 : 0,
                static_cast<ull>(hits), static_cast<ull>(fallbacks), static_cast<ull>(disagreements));
            // Both tables share one row shape: key, calls, count_a, count_b, last_frame. Rows are
            // plain arrays, so their order is part of the reply's format.
            auto table = [&text](const GTENclipStatEntry *e, int n) {
                for (int i = 0; i < n; ++i)
                    debug_appendf(text, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", e[i].key, e[i].calls,
                                  e[i].count_a, e[i].count_b, e[i].last_frame);
            };
            table(funcs, nf > 0 ? nf : 0);
            text += "],\"sites\":[";
            table(sites, ns > 0 ? ns : 0);
            text += "]}";
        },
        [id] { debug_server_send_error(id, "alloc failed"); });
    // The reply shows the state before the changes.
    if (reset) gte_nclip_stats_reset();
    if (exact >= 0) gte_nclip_exact_set_enabled(exact != 0);
}

} // namespace debug_display
