// The debug commands over precise geometry and widescreen: the correction switches and the
// engine's counters, its triangle, store and word-miss rings and its shadows, and the
// widescreen setters and reports (squash, native-wide, margins, HUD tagging, dome expansion,
// backdrop stretch and its debug gate, the census). They keep no state of their own.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "debug_display_handlers.h"
#include "debug_files.h"
#include "debug_internal.h"
#include "debug_text.h"
#include "gl.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "gte.h"
#include "host.h"

namespace {

using ull = unsigned long long;

// Used where -1 is itself a meaningful value, as for the far threshold and the backdrop margin, so
// those members can't use -1 to mean absent. The margin override also uses it as a default, where
// falling below -1 turns a missing value into an error.
constexpr int kKeep = -123456789; // a setter member that leaves its value as it is

// A hexadecimal member (with or without 0x) into *out; false when absent.
bool hex_member(const char *line, const char *name, u32 *out) {
    // Only an absent member returns false and leaves *out untouched, so callers preset their
    // default first. Text without leading hex digits reads as 0 and still returns true.
    char buf[32];
    if (!json_get_str(line, name, buf, sizeof buf)) return false;
    const char *p = buf;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    *out = static_cast<u32>(std::strtoul(p, nullptr, 16));
    return true;
}

// tolerance: after the quoted name, blanks, colons and quotes are skipped; a value starting with
// a digit, '.' or '-' is read as a decimal fraction (".5" included, which the integer rule refuses).
bool tolerance_member(const char *line, float *out) {
    // The name is searched for with its quotes, so a longer name that merely ends in the same word
    // doesn't match. The first occurrence in the line is the one used.
    const char *p = std::strstr(line, "\"tolerance\"");
    if (!p) return false;
    p += std::strlen("\"tolerance\"");
    while (*p == ' ' || *p == '\t' || *p == ':' || *p == '"')
        ++p;
    // Words such as true or null are refused here, so the current tolerance stays instead of
    // becoming 0. Because quotes were skipped above, both 0.5 and "0.5" give 0.5.
    if (!((*p >= '0' && *p <= '9') || *p == '.' || *p == '-')) return false;
    *out = static_cast<float>(std::strtod(p, nullptr));
    return true;
}

void send_text(std::string &s) { debug_server_send_bytes(s.data(), s.size()); }

std::string escaped(const char *text) {
    std::string out(std::strlen(text) * 6 + 1, '\0');
    out.resize(debug_json_escape(text, out.data(), out.size()));
    return out;
}

// {"id":N,"ok":true,<members>} around a producer that writes members into a buffer of size bytes.
template <typename Produce> void send_produced(int id, size_t size, Produce produce) {
    // The nothrow form turns a failed allocation into an error reply, where the usual form would
    // throw out of the handler.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) return debug_server_send_error(id, "alloc failed");
    buf[0] = '\0';
    int n = produce(buf.get(), static_cast<int>(size));
    // The producer's result is treated like that of snprintf: negative means nothing written, and
    // a length of size or more is cut to size - 1. With 65536 bytes, a result of 70000 becomes
    // 65535, which keeps the terminator below inside the buffer.
    n = n < 0 ? 0 : n >= static_cast<int>(size) ? static_cast<int>(size) - 1 : n;
    buf[n] = '\0';
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true", id);
    // The comma is written only when members follow, so an empty result still gives a well-formed
    // {"id":N,"ok":true}.
    if (n > 0) {
        t.s += ',';
        t.s.append(buf.get(), static_cast<size_t>(n));
    }
    t.s += '}';
    t.send(false);
}

} // namespace

namespace debug_display {

// [SECTION] Precise geometry -------------------------------------------------------------

void handle_geom_correction(int id, const char *) {
    // Reads the switches and counters without changing a setting; the request line is ignored.
    u32 lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    // The slots are filled by position and must stay in the order the reply prints them: attempts,
    // armed, no_correction, no_source, no_depth.
    u64 tc[5] = {};
    gpu_texture_correction_stats(&tc[0], &tc[1], &tc[2], &tc[3], &tc[4]);
    PGXPStats st{};
    pgxp_get_stats(&st);
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_"
        "hits\":%u,"
        "\"perspective_triangles\":%d,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
        "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,",
        id, gte_geometry_correction_enabled() ? 1 : 0, gpu_texture_correction_enabled() ? 1 : 0,
        gte_geometry_correction_hits(), gpu_texture_correction_hits(), static_cast<ull>(tc[0]),
        static_cast<ull>(tc[1]), static_cast<ull>(tc[2]), static_cast<ull>(tc[3]), static_cast<ull>(tc[4]),
        lookups, unrecorded, ambiguous);
    t.f("\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
        "\"preserve_projection\":%d,\"culling\":%d,",
        pgxp_enabled() ? 1 : 0, pgxp_cpu_mode() ? 1 : 0, static_cast<double>(pgxp_tolerance()),
        pgxp_position_fallback() ? 1 : 0, pgxp_preserve_projection() ? 1 : 0, pgxp_culling() ? 1 : 0);
    // These names label consecutive u64 fields of PGXPStats starting at lookups. Order and count
    // must match the struct: a field inserted or moved there without the same change here puts a
    // wrong name on each value after it.
    static const char *const kNames[21] = {
        "lookups",        "dataflow_hit",     "fallback_hit",        "native",        "value_mismatch",
        "trunc_reject",   "tolerance_reject", "depth_only",          "w_valid",       "produced",
        "swc2_stores",    "ppp_produced",     "ppp_window_fallback", "tri_precise",   "tri_mixed",
        "tri_native",     "rect_bypass",      "rect_partial",        "nclip_precise", "nclip_disagree",
        "nclip_corrected"};
    const u64 *c = &st.lookups;
    for (int i = 0; i < 21; ++i)
        t.f("\"%s\":%llu,", kNames[i], static_cast<ull>(c[i]));
    // The loop above leaves a trailing comma, which this object needs before it, so word must stay
    // last or pass the comma on. The three closing braces end word, pgxp and the reply.
    t.f("\"word\":{\"lookups\":%llu,\"hit\":%llu,\"untracked\":%llu,\"mismatch\":%llu,\"partial\":%llu,"
        "\"no_z\":%llu}}}",
        static_cast<ull>(st.word_lookups), static_cast<ull>(st.word_hit), static_cast<ull>(st.word_untracked),
        static_cast<ull>(st.word_mismatch), static_cast<ull>(st.word_partial),
        static_cast<ull>(st.word_no_z));
    t.send(false);
}

// Serves as both setter and query: absent members leave their setting alone, and the reply is
// built after the setters ran, so it shows the resulting state. A request without members just
// reports.
void handle_pgxp(int id, const char *line) {
    // The default -1 stands for absent, 0 switches off and a positive value switches on. An
    // explicit negative value therefore also changes nothing.
    const int geometry = json_get_int(line, "geometry", -1);
    const int texture = json_get_int(line, "texture", -1);
    // Geometry is set before texture because the texture step below may re-apply its current value
    // to derive the engine state, and that must see the new geometry switch.
    if (geometry >= 0) gte_geometry_correction_set(geometry != 0);
    // Without texture, the engine's enable state is derived again from both switches.
    if (texture >= 0)
        gpu_texture_correction_set(texture != 0);
    else if (geometry >= 0)
        gpu_texture_correction_set(gpu_texture_correction_enabled());
    const int cpu_mode = json_get_int(line, "cpu_mode", -1);
    const int fallback = json_get_int(line, "position_fallback", -1);
    const int preserve = json_get_int(line, "preserve_projection", -1);
    const int culling = json_get_int(line, "culling", -1);
    if (cpu_mode >= 0) pgxp_set_cpu_mode(cpu_mode != 0);
    if (fallback >= 0) pgxp_set_position_fallback(fallback != 0);
    if (preserve >= 0) pgxp_set_preserve_projection(preserve != 0);
    if (culling >= 0) pgxp_set_culling(culling != 0);
    float tolerance = 0.0f;
    if (tolerance_member(line, &tolerance)) pgxp_set_tolerance(tolerance);
    // Render counters come from the GL renderer, not from the engine. The five clear reasons are
    // positional: config, area, fill, threshold, present.
    u64 tris = 0, clears = 0, seams = 0, reasons[5] = {};
    gl_renderer_pgxp_render_stats(&tris, &clears, &seams);
    gl_renderer_pgxp_depth_clear_reasons(reasons);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
        "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,"
        "\"depth_tris\":%llu,\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%"
        "llu,"
        "\"area\":%llu,\"fill\":%llu,\"threshold\":%llu,\"present\":%llu}}",
        id, pgxp_enabled() ? 1 : 0, pgxp_cpu_mode() ? 1 : 0, static_cast<double>(pgxp_tolerance()),
        pgxp_position_fallback() ? 1 : 0, pgxp_preserve_projection() ? 1 : 0, pgxp_culling() ? 1 : 0,
        pgxp_test_suppress_depth(), pgxp_test_active(), gl_renderer_get_pgxp_depth(), static_cast<ull>(tris),
        static_cast<ull>(clears), static_cast<ull>(seams), static_cast<ull>(reasons[0]),
        static_cast<ull>(reasons[1]), static_cast<ull>(reasons[2]), static_cast<ull>(reasons[3]),
        static_cast<ull>(reasons[4]));
}

// Works in two passes: the first walks the ring from the newest record back and collects the
// sequence numbers that pass the filters, the second writes them in reverse. When count is the
// limit, the reply therefore holds the newest matches, still listed in time order.
void handle_pgxp_tri_ring(int id, const char *line) {
    void *base = nullptr;
    u32 capacity = 0;
    const u64 total = pgxp_tri_ring(&base, &capacity);
    const auto *ring = static_cast<const PGXPTriangleRecord *>(base);
    const int frame = json_get_int(line, "frame", -1);
    const int pass = json_get_int(line, "pass", -1);
    char probe[8];
    // The presence of x0 arms the box filter; y0, x1 or y1 without it have no effect. Bounds left
    // out fall back to -2048..2047.
    const bool box = json_get_str(line, "x0", probe, sizeof probe) != nullptr;
    const int x0 = json_get_int(line, "x0", -2048), y0 = json_get_int(line, "y0", -2048);
    const int x1 = json_get_int(line, "x1", 2047), y1 = json_get_int(line, "y1", 2047);
    // A count of 0 or less is raised to 1, and 16384 is the ceiling, which bounds the size of the
    // reply.
    const int count = debug_clamp(json_get_int(line, "count", 4096), 1, 16384);
    // Newest back, noting what passes; written oldest first.
    std::vector<u64> kept;
    // Only the last capacity records still exist, and a null or empty ring gives a span of 0. That
    // skips the loop and so avoids both the null access and the modulo by zero.
    const u64 span = ring && capacity ? std::min<u64>(total, capacity) : 0;
    for (u64 k = 0; k < span && static_cast<int>(kept.size()) < count; ++k) {
        // Sequence numbers run from 0 to total - 1 and a record sits at seq % capacity. With total
        // 10 and capacity 4 the walk visits 9, 8, 7, 6 in slots 1, 0, 3, 2.
        const u64 seq = total - 1 - k;
        const PGXPTriangleRecord &r = ring[seq % capacity];
        if (frame >= 0 && r.frame != static_cast<u32>(frame)) continue;
        if (pass >= 0 && r.pass != pass) continue;
        if (box) {
            // One vertex inside the box, edges included, is enough. A triangle that covers the box
            // without having a vertex in it is not kept.
            bool inside = false;
            for (int v = 0; v < 3; ++v)
                inside |= r.raw_x[v] >= x0 && r.raw_x[v] <= x1 && r.raw_y[v] >= y0 && r.raw_y[v] <= y1;
            if (!inside) continue;
        }
        kept.push_back(seq);
    }
    std::string s;
    try {
        // Reserves about 400 bytes a triangle up front, so the largest reply asks for some 6.5 MB
        // at once and a refusal can still be answered with an error, as nothing has been sent yet.
        s.reserve(kept.size() * 400 + 256);
    } catch (const std::bad_alloc &) {
        return debug_server_send_error(id, "alloc failed");
    }
    char buf[512];
    std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%zu,\"tris\":[", id,
                  static_cast<ull>(total), kept.size());
    s += buf;
    // kept holds the newest first, so counting down writes the oldest first. The test before the
    // decrement makes an empty list skip the loop instead of wrapping the unsigned index. The
    // first record written has i + 1 equal to the size and gets no comma.
    for (size_t i = kept.size(); i-- > 0;) {
        const PGXPTriangleRecord &r = ring[kept[i] % capacity];
        std::snprintf(buf, sizeof buf,
                      "%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[",
                      i + 1 == kept.size() ? "" : ",", static_cast<ull>(r.seq), r.frame, r.source, r.opcode,
                      r.pass);
        s += buf;
        for (int v = 0; v < 3; ++v) {
            // A vertex is a bare array, so readers depend on the order: verdict, raw word, raw x
            // and y, precise x and y, word index, depth.
            std::snprintf(buf, sizeof buf, "%s[%u,\"0x%08X\",%d,%d,%u,%u,%u,%u]", v ? "," : "", r.verdict[v],
                          r.raw_word[v], r.raw_x[v], r.raw_y[v], static_cast<u32>(r.precise_x[v]),
                          static_cast<u32>(r.precise_y[v]), r.word_index[v], r.depth[v]);
            s += buf;
        }
        s += "]}";
    }
    s += "]}";
    send_text(s);
}

// Uses the same two passes as the triangle ring, with filters on address, frame and pc that must
// all pass. A ring that was not allocated is an error here, where the triangle ring answers with
// an empty list.
void handle_pgxp_store_ring(int id, const char *line) {
    void *base = nullptr;
    u32 capacity = 0;
    const u64 total = pgxp_store_ring(&base, &capacity);
    const auto *ring = static_cast<const PGXPStoreRecord *>(base);
    if (!ring || capacity == 0)
        return debug_server_send_error(id, "pgxp store ring not allocated (engine never armed)");
    // The defaults must be set before the reads, since an absent member leaves its variable as it
    // is. Without addr_lo and addr_hi the range is 0 up to, but not including, 0xFFFFFFFF.
    u32 lo = 0, hi = 0xFFFFFFFFu, pc = 0;
    hex_member(line, "addr_lo", &lo);
    hex_member(line, "addr_hi", &hi);
    const bool by_pc = hex_member(line, "pc", &pc);
    const int frame = json_get_int(line, "frame", -1);
    const int count = debug_clamp(json_get_int(line, "count", 1024), 1, 65536);
    std::vector<u64> kept;
    const u64 span = std::min<u64>(total, capacity);
    for (u64 k = 0; k < span && static_cast<int>(kept.size()) < count; ++k) {
        const u64 seq = total - 1 - k;
        const PGXPStoreRecord &r = ring[seq % capacity];
        // The range is half-open: addr_lo 80010000 with addr_hi 80010004 keeps stores at 80010000
        // to 80010003.
        if (r.address < lo || r.address >= hi) continue;
        if (frame >= 0 && r.frame != static_cast<u32>(frame)) continue;
        if (by_pc && r.pc != pc) continue;
        kept.push_back(seq);
    }
    std::string s;
    try {
        // At 200 bytes a store and at most 65536 stores, this asks for about 13 MB in the largest
        // case.
        s.reserve(kept.size() * 200 + 256);
    } catch (const std::bad_alloc &) {
        return debug_server_send_error(id, "alloc failed");
    }
    char buf[384];
    std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%zu,\"stores\":[", id,
                  static_cast<ull>(total), kept.size());
    s += buf;
    for (size_t i = kept.size(); i-- > 0;) {
        const PGXPStoreRecord &r = ring[kept[i] % capacity];
        std::snprintf(
            buf, sizeof buf,
            "%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\","
            "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
            i + 1 == kept.size() ? "" : ",", static_cast<ull>(r.seq), r.frame, r.pc, r.address, r.value,
            r.opcode, r.reg, r.src_live, r.src_flags, r.dst_flags, r.x16, r.y16);
        s += buf;
    }
    s += "]}";
    send_text(s);
}

void handle_pgxp_shadow(int id, const char *line) {
    char space_text[16];
    const char *sp = json_get_str(line, "space", space_text, sizeof space_text);
    // gpr selects space 1 and gte space 2; an absent or different text falls back to 0, the space
    // that is keyed by address.
    const int space = sp && !std::strcmp(sp, "gpr") ? 1 : sp && !std::strcmp(sp, "gte") ? 2 : 0;
    u32 key = 0;
    // Register spaces take a decimal index, while space 0 takes a hexadecimal addr. Either one
    // defaults to 0.
    if (space) {
        key = static_cast<u32>(json_get_int(line, "index", 0));
    } else {
        hex_member(line, "addr", &key);
    }
    const int count = debug_clamp(json_get_int(line, "count", 1), 1, 256);
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"slots\":[", id);
    // Registers advance by one and addresses by one 4-byte word: addr 100 with count 3 reads
    // 0x100, 0x104 and 0x108.
    for (int i = 0; i < count; ++i, key += space ? 1 : 4) {
        int live = 0;
        u32 value = 0, flags = 0;
        i32 x = 0, y = 0;
        i16 z = 0;
        // The first key that the engine refuses ends the list, so the reply can hold fewer slots
        // than asked for, or none, and is still a success.
        if (!pgxp_debug_shadow(space, key, &live, &value, &flags, &x, &y, &z)) break;
        t.f("%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":"
            "%d}",
            i ? "," : "", key, live, value, flags, x, y, z);
    }
    t.s += "]}";
    t.send(false);
}

// Has no filters, so the newest n records are a contiguous run and can be written oldest first in
// one pass, without a list of kept numbers.
void handle_pgxp_miss_ring(int id, const char *line) {
    void *base = nullptr;
    u32 capacity = 0;
    const u64 total = pgxp_word_miss_ring(&base, &capacity);
    const auto *ring = static_cast<const PGXPMissRecord *>(base);
    int count = json_get_int(line, "count", 256);
    // Negative counts must become 0 before the cast to u64 below, which would turn them into huge
    // values. A count of 0 gives an empty entries list.
    if (count < 0) count = 0;
    const u64 n =
        ring && capacity ? std::min<u64>(std::min<u64>(total, capacity), static_cast<u64>(count)) : 0;
    // Indexed by the record's reason code. Slot 0 doubles as the fallback: a code above 4 is
    // printed as "?" instead of reading past the table.
    static const char *const kReasons[] = {"?", "untracked", "mismatch", "partial", "no_z"};
    std::string s;
    try {
        s.reserve(n * 160 + 96);
    } catch (const std::bad_alloc &) {
        return debug_server_send_error(id, "oom");
    }
    char buf[256];
    std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                  static_cast<ull>(total));
    s += buf;
    for (u64 i = 0; i < n; ++i) {
        // Starts n records before the end: with total 10, capacity 4 and n 3 it reads numbers 7,
        // 8, 9 from slots 3, 0, 1. When n is 0 the loop doesn't run, so a null ring is not
        // touched.
        const PGXPMissRecord &r = ring[(total - n + i) % capacity];
        std::snprintf(
            buf, sizeof buf,
            "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,"
            "\"live\":%u,\"reason\":\"%s\"}",
            i ? "," : "", static_cast<ull>(r.seq), r.addr, r.packet, r.shadow, r.flags, r.live,
            kReasons[r.reason <= 4 ? r.reason : 0]);
        s += buf;
    }
    s += "]}";
    send_text(s);
}

// [SECTION] Widescreen setters -----------------------------------------------------------

void handle_ws_aspect(int id, const char *line) {
    const int num = json_get_int(line, "num", 0), den = json_get_int(line, "den", 0);
    // Both numbers default to 0, so leaving out either one is refused here as well as a zero or
    // negative value, and the aspect in use stays.
    if (num <= 0 || den <= 0) return debug_server_send_error(id, "need num>0 den>0 (4 3 = squash off)");
    gte_set_display_aspect(num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void handle_ws_nw(int id, const char *line) {
    const int on = json_get_int(line, "on", -1);
    const int correction = json_get_int(line, "projection_correction", -1);
    // Each switch changes only when its member is 0 or more. The values in the reply are read
    // afterwards, so they reflect both changes.
    if (on >= 0) psx_ws_set_native_wide(on != 0);
    if (correction >= 0) psx_mod_set_native_wide_projection_correction(correction != 0);
    u64 vertices = 0;
    const int corrected = gpu_ws_native_wide_projection_correction(&vertices);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,"
                          "\"projection_correction\":%d,\"projection_vertices\":%llu,\"nclip_rescues\":%llu,"
                          "\"oversize_triangles\":%llu}",
                          id, psx_ws_get_native_wide(), ws_mode, ws_nw_extra(), corrected ? 1 : 0,
                          static_cast<ull>(vertices), static_cast<ull>(gpu_ws_native_wide_nclip_rescues()),
                          static_cast<ull>(gl_renderer_wide_triangle_recovery_count()));
}

void handle_ws_margin(int id, const char *line) {
    const int value = json_get_int(line, "value", kKeep);
    // An absent value arrives as kKeep and is caught by the same test as other numbers below -1.
    // Both -1, which clears the override, and 0, which forces a margin of zero, go through.
    if (value < -1) return debug_server_send_error(id, "missing value (>=0 to force, -1 to clear)");
    gpu_ws_set_margin_override(value);
    // Read after the override is set, so the reply lets the caller compare the requested value
    // with the margins now reported.
    WidescreenDebugInfo info{};
    gpu_ws_get_debug(&info);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,"
                          "\"active\":%d}",
                          id, value, psx_ws_x_margin(), psx_ws_activation_margin(), info.active);
}

void handle_ws_hud_mode(int id, const char *line) {
    const int tag = json_get_int(line, "tag_rects", -1);
    // Unlike the setters that double as queries, this one needs its member; the reply shows what
    // the setter returned, not the request.
    if (tag < 0) return debug_server_send_error(id, "missing tag_rects (0|1)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id,
                          gpu_ws_set_nw_hud_tag_rects(tag != 0) ? 1 : 0);
}

void handle_ws_far_threshold(int id, const char *line) {
    const int t = json_get_int(line, "t", kKeep);
    if (t != kKeep) gte_ws_set_far_threshold(t);
    u32 sz_min = 0;
    i32 sz_max = 0, sz_n = 0, sz_far = 0;
    gte_ws_get_sz_stats(&sz_min, &sz_max, &sz_n, &sz_far);
    // With no samples counted, sz_min is printed as 0 whatever the statistics call left in it. The
    // threshold is read back after the optional set.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%u,\"sz_max\":%d,\"sz_n\":%d,"
                          "\"sz_far\":%d}",
                          id, gte_ws_get_far_threshold(), sz_n > 0 ? sz_min : 0u, sz_max, sz_n, sz_far);
}

void handle_ws_dome(int id, const char *line) {
    // Absent members have active defaults: a request without any switches the expansion on at
    // 16:9. To switch it off, on must be given as 0.
    const int on = json_get_int(line, "on", 1) != 0;
    const int num = json_get_int(line, "num", 16), den = json_get_int(line, "den", 9);
    gte_ws_set_dome_expand(on, num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on, num, den);
}

void handle_ws_dome_probe(int id, const char *line) {
    const int on = json_get_int(line, "on", -1);
    const int thr = json_get_int(line, "thr", 0);
    // Without on, the probe is left alone and the command only dumps, so thr has an effect only
    // together with on. A negative thr is passed as 0.
    if (on >= 0) gte_dome_probe(on != 0, thr > 0 ? thr : 0);
    // The three arrays are parallel, one index per function, and their length must match the limit
    // of 48 given to the dump.
    u32 ra[48], n[48], max_sz[48];
    const int used = gte_dome_probe_dump(ra, n, max_sz, 48);
    int order[48];
    for (int i = 0; i < used; ++i)
        order[i] = i;
    // Sorts indices instead of the arrays, so ra, n and max_sz stay matched. Highest n comes
    // first, and equal counts keep the order of the dump.
    std::stable_sort(order, order + used, [&](int a, int b) { return n[a] > n[b]; });
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, used);
    // Stops adding entries once the text reaches 4016 bytes. The n in the reply's head still gives
    // the full number, so funcs may hold fewer, and the ones left out are those with the lowest
    // counts.
    for (int k = 0; k < used && t.s.size() < 4016; ++k) {
        const int i = order[k];
        t.f("%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%u}", k ? "," : "", ra[i], n[i], max_sz[i]);
    }
    t.s += "]}";
    t.send(false);
}

void handle_ws_backdrop_margin(int id, const char *line) {
    const int m = json_get_int(line, "m", kKeep);
    // Negative margins select modes, so they must be stored: -2 is reported as adaptive, other
    // negatives as whole-row, and 0 or more as widen-cols.
    if (m != kKeep) g_ws_bd_margin = m;
    const int v = g_ws_bd_margin;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, v,
                          v == -2 ? "adaptive"
                          : v < 0 ? "whole-row"
                                  : "widen-cols");
}

void handle_ws_backdrop_stretch(int id, const char *line) {
    const int on = json_get_int(line, "on", -1), pct = json_get_int(line, "pct", -1);
    const int thresh = json_get_int(line, "thresh", -1), mode = json_get_int(line, "mode", -1);
    // The sync precedes the reads and writes of the stretch globals, also when the request only
    // queries. Keep new accesses to them below this call.
    gl_renderer_render_thread_sync("ws_backdrop_stretch");
    if (on >= 0) g_ws_bd_stretch_on = on != 0;
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    if (thresh >= 0) g_ws_bd_phase_thresh = thresh;
    if (mode >= 0) g_ws_bd_phase_mode = mode;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%llu,"
        "\"prims\":%llu,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":\"%"
        "08x\","
        "\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
        id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
        static_cast<ull>(g_bdg_applied), static_cast<ull>(g_bdg_prims), g_bdg_cur, g_bdg_base, g_bdg_w,
        g_bdg_off, g_ws_backdrop_lo, g_ws_backdrop_hi, g_bdg_src_lo, g_bdg_src_hi);
}

void handle_ws_dbg_stretch(int id, const char *line) {
    const int mode = json_get_int(line, "mode", -1), pct = json_get_int(line, "pct", -1);
    gl_renderer_render_thread_sync("ws_dbg_stretch");
    // Choosing a debug mode, 0 included, also forces the stretch on and the phase mode to 1,
    // overwriting what ws_backdrop_stretch set. Going back to an earlier mode doesn't restore
    // those two.
    if (mode >= 0) {
        g_dbg_mode = mode;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    u32 v = 0;
    // The mask drops the top three address bits, so the cached, uncached and physical forms of a
    // PlayStation address compare equal: 80123456 and A0123456 both become 00123456. An absent
    // member keeps the bound from the last request.
    if (hex_member(line, "lo", &v)) g_dbg_lo = v & 0x1FFFFFFFu;
    if (hex_member(line, "hi", &v)) g_dbg_hi = v & 0x1FFFFFFFu;
    if (hex_member(line, "clut", &v)) g_dbg_clut = v & 0xFFFFu;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
        "\"clut\":\"%04x\",\"matched\":%u,\"matched_tagged\":%u,\"applied\":%llu}",
        id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut,
        g_dbg_match_n, g_dbg_match_tagged, static_cast<ull>(g_bdg_applied));
}

// [SECTION] Widescreen reports -----------------------------------------------------------

void handle_ws_tag_stats(int id, const char *) {
    WsTagStats hud{}, bg{}, hud_roles{}, world_roles{};
    gpu_ws_get_tag_stats(&hud, &bg);
    gpu_ws_get_role_stats(&hud_roles, &world_roles);
    WidescreenDebugInfo info{};
    gpu_ws_get_debug(&info);
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"frame\":%llu", id, static_cast<ull>(info.cur_frame));
    // The table pairs each JSON name with a reference to one of the locals above, so the four
    // groups share one format and nothing is copied.
    const struct {
        const char *name;
        const WsTagStats &s;
    } groups[] = {{"hud", hud}, {"background", bg}, {"hud_roles", hud_roles}, {"world_roles", world_roles}};
    for (const auto &g : groups)
        t.f(",\"%s\":{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_"
            "mismatch\":%llu,"
            "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
            g.name, static_cast<ull>(g.s.requests), static_cast<ull>(g.s.rejected),
            static_cast<ull>(g.s.hits), static_cast<ull>(g.s.stale), static_cast<ull>(g.s.mismatches),
            g.s.last_tag_frame, g.s.last_hit_frame);
    t.s += '}';
    t.send(false);
}

void handle_ws_aspect_cone_site(int id, const char *line) {
    u32 addr = 0;
    if (!hex_member(line, "address", &addr)) return debug_server_send_error(id, "missing address");
    WsConeSiteDebug d{};
    // Zero counters and an unknown address are kept apart: an address that was not configured
    // gives an error, not a row of zeros.
    if (!gpu_ws_get_aspect_cone_site_debug(addr, &d))
        return debug_server_send_error(id, "aspect-cone site not configured");
    // The eight counters are positional and must follow the order of the names here. The site is
    // printed with its top bit set, so 0x00012340 shows as 0x80012340, whatever form the request
    // used.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%"
        "llu,"
        "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
        "\"queue_reject\":%llu}",
        id, d.site | 0x80000000u, static_cast<ull>(d.counters[0]), static_cast<ull>(d.counters[1]),
        static_cast<ull>(d.counters[2]), static_cast<ull>(d.counters[3]), static_cast<ull>(d.counters[4]),
        static_cast<ull>(d.counters[5]), static_cast<ull>(d.counters[6]), static_cast<ull>(d.counters[7]));
}

void handle_ws_backdrop_ring(int id, const char *) {
    // The size is the ceiling for the members' text, 65536 bytes here and 524288 for the UI groups
    // below; send_produced cuts what goes beyond.
    send_produced(id, 64u << 10, [](char *b, int n) { return psx_ws_backdrop_ring_json(b, n); });
}

void handle_ws_ui_groups(int id, const char *) {
    send_produced(id, 512u << 10, [](char *b, int n) { return psx_ws_ui_groups_json(b, n); });
}

// Two commands in one: action on or off switches the recording and returns at once, while another
// action, or none, goes on to the CSV dump and needs start and end.
void handle_ws_census(int id, const char *line) {
    char action[8];
    const char *a = json_get_str(line, "action", action, sizeof action);
    if (a && (!std::strcmp(a, "on") || !std::strcmp(a, "off"))) {
        const int on = gpu_ws_census_set(!std::strcmp(a, "on"));
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on ? 1 : 0,
                                     static_cast<ull>(gpu_ws_census_seq()));
    }
    const int start = json_get_int(line, "start", -1), end = json_get_int(line, "end", -1);
    if (start < 0 || end < 0) return debug_server_send_error(id, "missing start/end (or action on|off)");
    char out[256];
    const std::string path = json_get_str(line, "out", out, sizeof out) ? out : "psx_census.csv";
    // The path is checked before the ring is looked at, so a path that is refused or can't be
    // opened gives the same error whether or not there is anything to dump.
    const DebugFileResult check = debug_file_check_in_place(path.c_str());
    if (check == DebugFileResult::refused)
        return debug_server_send_error(id, "path must stay inside the debug folder");
    if (check != DebugFileResult::written)
        return debug_server_send_error(id, "census dump: cannot open file");
    // Without a census ring (never switched on, or nothing drawn since) no file is written, and the
    // reply names none: a path in the reply is always a file that is there.
    if (!ws_census)
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":0,\"seq\":%llu}", id,
                                     static_cast<ull>(gpu_ws_census_seq()));
    u32 rows = 0;
    // Starts as a failure so that running out of memory while the text is built, which the empty
    // catch below swallows, still ends in the write failed reply.
    DebugFileResult r = DebugFileResult::write_failed;
    try {
        std::string csv = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
        const u64 n = std::min<u64>(ws_census_seq, WS_CENSUS_SLOTS);
        char row[160];
        // Covers the records still in the ring, oldest first: if the sequence is at 10 with 4
        // slots, it visits 6 to 9.
        for (u64 i = ws_census_seq - n; i < ws_census_seq; ++i) {
            const WsCensusRecord &c = ws_census[i % WS_CENSUS_SLOTS];
            // Both ends are inclusive, so start 100 with end 100 dumps one frame. A range that
            // matches nothing still writes a file, holding just the header line, and reports 0
            // rows.
            if (c.frame < static_cast<u32>(start) || c.frame > static_cast<u32>(end)) continue;
            // The i16 casts print the low 16 bits as a signed number, so a stored 0xFFF0 appears
            // as -16.
            std::snprintf(row, sizeof row, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", c.frame, c.src_addr,
                          static_cast<i16>(c.cam_x), static_cast<i16>(c.cam_y), c.x, c.y, c.xmin, c.xmax,
                          static_cast<i16>(c.base_x), c.opcode, c.tagged);
            csv += row;
            ++rows;
        }
        // The text is complete before the file is written, so a failed allocation while building
        // it leaves the file's contents alone.
        r = debug_file_write_in_place(path.c_str(), csv);
    } catch (const std::bad_alloc &) {
    }
    // Opening can still fail here although the earlier check passed, so it is tested again and
    // keeps its own message.
    if (r == DebugFileResult::open_failed)
        return debug_server_send_error(id, "census dump: cannot open file");
    if (r != DebugFileResult::written) return debug_server_send_error(id, "census dump: write failed");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%u,\"path\":\"%s\",\"seq\":%llu}", id, rows,
                          escaped(path.c_str()).c_str(), static_cast<ull>(gpu_ws_census_seq()));
}

void handle_kpl6_freshfix(int id, const char *line) {
    const int on = json_get_int(line, "on", -1);
    if (on >= 0) gpu_ws_kpl6_set_freshfix(on != 0);
    // Without validate above 0 the check is not run and the reply carries 0 and -1. That -1
    // separates "not checked" from a run that found no mismatches, which gives 0.
    int total = 0, bad = -1;
    if (json_get_int(line, "validate", 0) > 0) {
        u32 mismatches = 0;
        total = gpu_ws_kpl6_validate(&mismatches);
        bad = static_cast<int>(mismatches);
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%d,\"validate_total\":%d,"
        "\"validate_bad\":%d}",
        id, gpu_ws_kpl6_freshfix_get(), gpu_ws_kpl6_refill_cols(), total, bad);
}

} // namespace debug_display
