// The debug commands over native overlays and resident packs: the loader's state and switches,
// its candidate, ring and shadow listings, the autocapture and compile worker, the resident
// packs' reports, and the dump of the RAM regions that hold code loaded at run time. Most
// forward to one or two loader operations and wrap the JSON text those produce.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/code_change.h"
#include "core/hash.h"
#include "core/irq_diag.h"
#include "core/memory.h"
#include "core/switch_rows.h"
#include "debug_display_handlers.h"
#include "debug_files.h"
#include "debug_internal.h"
#include "debug_text.h"
#include "mods.h"
#include "overlays.h"

namespace {

using ull = unsigned long long;

// Report buffers, each allocated once for the process and reused.
char *report_buffer(char *&slot, size_t size) {
    // The size counts only on the first call for a slot, so a slot must be asked for with one size
    // throughout, and the limit handed to the dump call must match it. If malloc fails the slot
    // stays null and the next command tries again. Clearing the first byte keeps an earlier
    // listing from being sent when a dump writes nothing.
    if (!slot) slot = static_cast<char *>(std::malloc(size));
    if (slot) slot[0] = '\0';
    return slot;
}
// Null until the command that owns the slot first runs. They are never freed, so a pointer from
// report_buffer stays good, but the next run of the same command overwrites the text.
char *s_candidates, *s_native_ring, *s_shadow, *s_shadow_detail;

// {"id":N,"ok":true,"<name>":<json>} with the listing's own line break.
void send_json_member(int id, const char *name, const char *json, bool own_lf) {
    // Both name and json go in unescaped: name must be a plain member name and json must already
    // be complete JSON text.
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"%s\":", id, name);
    // An empty listing becomes null, because a member with nothing after its colon would make the
    // whole reply unparsable.
    t.s += json && *json ? json : "null";
    t.s += '}';
    t.send(own_lf);
}

std::string escaped(const char *text, size_t room) {
    std::string out(room, '\0');
    out.resize(debug_json_escape(text ? text : "", out.data(), out.size()));
    return out;
}

// A producer that answers 0 while its text does not fit, tried in growing buffers; the working
// buffer's text, or an empty pointer (too_large set) when the largest does not suffice.
template <typename Produce>
std::unique_ptr<char[]> grow(const size_t *sizes, int count, Produce produce, size_t &size) {
    // The sizes must ascend. Each try starts the producer afresh in a new buffer, and the failed
    // buffer is released before the next is allocated, so the producer must be able to run several
    // times. A null result means either that no size was enough or that an allocation failed, and
    // size is then left untouched.
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<char[]> buf(new (std::nothrow) char[sizes[i]]);
        if (!buf) return nullptr;
        buf[0] = '\0';
        if (produce(buf.get(), static_cast<int>(sizes[i]))) {
            // This is the capacity of the buffer, not the length of the text. Callers use it as an
            // upper bound when they size the reply around it.
            size = sizes[i];
            return buf;
        }
    }
    return nullptr;
}

} // namespace

namespace debug_display {

// [SECTION] Resident packs ----------------------------------------------------------------

void handle_resident_status(int id, const char *) {
    static const size_t kSizes[] = {4u << 10, 16u << 10, 64u << 10, 256u << 10, 1u << 20, 4u << 20};
    size_t size = 0;
    auto text = grow(
        kSizes, 6, [](char *b, int n) { return psx_resident_status_json(b, n); }, size);
    if (!text) return debug_server_send_error(id, "resident status too large");
    // The 64 extra bytes hold the wrapper: with the longest id of 11 characters it takes 37 bytes,
    // plus the terminator. A longer member name or further fixed members must still fit in that
    // margin.
    std::unique_ptr<char[]> reply(new (std::nothrow) char[size + 64]);
    if (!reply) return debug_server_send_error(id, "alloc failed");
    const int n =
        std::snprintf(reply.get(), size + 64, "{\"id\":%d,\"ok\":true,\"packs\":%s}", id, text.get());
    // snprintf returns the length it wanted to write, which can exceed the buffer, so n only tells
    // failure apart and strlen gives the number of bytes to send.
    debug_server_send_bytes(reply.get(), n > 0 ? std::strlen(reply.get()) : 0);
}

// Sends the events of a range of frames, by default from frame 0 with no upper end and at most
// 4096 asked for.
void handle_resident_events(int id, const char *line) {
    const int lo = json_get_int(line, "frame_lo", 0);
    const int hi = json_get_int(line, "frame_hi", -1);
    const int count = json_get_int(line, "count", 4096);
    // Checked before the cast below: a count of -1 would otherwise become 4294967295 as an
    // unsigned value.
    if (count <= 0) return debug_server_send_error(id, "count must be positive");
    // Negative bounds mean an open end. A request with frame_lo 100 and no frame_hi covers 100 up
    // to the largest 64-bit value, while a frame_lo of -5 is taken as 0.
    const u64 frame_lo = lo < 0 ? 0 : static_cast<u64>(lo);
    const u64 frame_hi = hi < 0 ? ~0ull : static_cast<u64>(hi);
    static const size_t kSizes[] = {64u << 10, 256u << 10, 1u << 20, 4u << 20, 16u << 20};
    size_t size = 0;
    auto text = grow(
        kSizes, 5,
        [&](char *b, int n) {
            return psx_resident_events_json(b, n, frame_lo, frame_hi, static_cast<unsigned>(count));
        },
        size);
    if (!text) return debug_server_send_error(id, "resident events too large");
    // A producer text of {"a":1} ends up as {"id":3,"ok":true,"a":1}. This relies on the object
    // having at least one member, since a comma has already been written before it. An empty text
    // just closes the reply.
    std::unique_ptr<char[]> reply(new (std::nothrow) char[size + 64]);
    if (!reply) return debug_server_send_error(id, "alloc failed");
    // The object's members follow "ok" directly: its opening brace is dropped.
    const int n = std::snprintf(reply.get(), size + 64, "{\"id\":%d,\"ok\":true,%s", id,
                                text[0] ? text.get() + 1 : "}");
    debug_server_send_bytes(reply.get(), n > 0 ? std::strlen(reply.get()) : 0);
}

// [SECTION] Loaded regions ----------------------------------------------------------------

void handle_overlay_dump(int id, const char *line) {
    // An address inside a page is rounded down to the page's start by the shift below: the default
    // 0x98000 and 0x98FFF both start the scan at page 152.
    const u32 lo = static_cast<u32>(debug_number_member(line, "lo", 0x98000));
    char dir_buf[512];
    const std::string dir = json_get_str(line, "dir", dir_buf, sizeof dir_buf) ? dir_buf : "overlays";
    std::string folder;
    // Only a refused path ends the command here. With other results the scan goes on, and a region
    // whose file cannot be written is marked as such in the listing.
    if (debug_folder_path(dir.c_str(), true, folder) == DebugFileResult::refused)
        return debug_server_send_error(id, "path must stay inside the debug folder");
    // Each bitmap word covers 32 pages of 4096 bytes. Page 152 is found in word 4 (152 / 32) at
    // bit 24 (the remainder).
    const u32 pages = 32 * dirty_ram_get_bitmap_word_count();
    const auto loaded = [](u32 page) { return (dirty_ram_get_bitmap_word(page >> 5) >> (page & 31)) & 1u; };
    const u8 *ram = memory_get_ram_ptr();
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"regions\":[", id);
    bool first_region = true;
    // Each run of adjacent loaded pages becomes one region. With pages 0x98, 0x99 and 0x9B loaded,
    // the result is 8192 bytes at 0x98000 and 4096 bytes at 0x9B000. A run that begins below lo is
    // reported from lo's page onward.
    for (u32 page = lo >> 12; page < pages;) {
        if (!loaded(page)) {
            ++page;
            continue;
        }
        const u32 first = page;
        // The bound is tested first so that no word past the end of the bitmap is asked for. The
        // loop leaves page just after the run, which is why the outer loop has no step of its own.
        while (page < pages && loaded(page))
            ++page;
        const u32 bytes = (page - first) * 4096u;
        // The checksum of the contents also names the file, so dumping unchanged memory again
        // writes to the same name, and two regions with equal contents share one file.
        const u32 crc = crc32_compute(ram + first * 4096u, bytes);
        char name[16];
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        // Starting as a failure covers the copy of the region running out of memory: the exception
        // is swallowed, the region is still listed with "written":false, and the scan continues. A
        // region that was written carries no such member.
        DebugFileResult r = DebugFileResult::write_failed;
        try {
            r = debug_file_write((dir + "/" + name).c_str(),
                                 std::string(reinterpret_cast<const char *>(ram + first * 4096u), bytes));
        } catch (const std::bad_alloc &) {
        }
        t.f("%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"%s}",
            first_region ? "" : ",", first * 4096u, bytes, crc, name,
            r == DebugFileResult::written ? "" : ",\"written\":false");
        first_region = false;
    }
    t.s += "]}";
    t.send(true);
}

// [SECTION] The loader's state ------------------------------------------------------------

void handle_overlay_loader_status(int id, const char *) {
    // Everything starts at zero, so a value the loader does not fill in is reported as 0 or empty
    // text rather than as stack contents.
    i32 active = 0, registered = 0, checked_count = 0, file_found = 0;
    u32 regions_checked = 0, last_crc = 0, checked[8] = {};
    char cache_root[768] = {}, game[64] = {};
    overlay_loader_get_status(&active, &registered, &regions_checked, cache_root, sizeof cache_root, game,
                              sizeof game, checked, 8, &checked_count, &last_crc, &file_found);
    // The cache root with each backslash doubled, cut to fit the 768-byte buffer.
    std::string root;
    // A backslash counts as two characters in the test, so a doubled pair is never cut in half,
    // and the result stays at 767 characters or fewer.
    for (const char *p = cache_root; *p && root.size() + (*p == '\\' ? 2 : 1) < sizeof cache_root; ++p)
        root += *p == '\\' ? std::string("\\\\") : std::string(1, *p);
    // The reply is one flat object built from fragments. The first ends in a comma; the later ones
    // begin with their own, so a new fragment must do the same and stay ahead of the last one,
    // which closes the brace.
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%u,\"last_crc\":\"0x%"
        "08X\","
        "\"file_found\":%d,",
        id, active, registered, regions_checked, last_crc, file_found);
    // The 64-byte game id gets 64 * 6 bytes of room, enough even if each character needs a
    // six-character escape. The cache root and the last message have fixed limits instead.
    t.s += "\"cache_dir\":\"" + escaped(root.c_str(), 768) + "\",\"game_id\":\"" + escaped(game, 64 * 6) +
           "\",\"last_msg\":\"" + escaped(overlay_loader_last_msg(), 512) + "\"";
    if (regions_checked > 0) {
        t.s += ",\"checked\":[";
        // regions_checked is a running figure that may exceed the array: with 20 regions checked,
        // only the eight slots of checked are listed. With none, the member is left out
        // altogether.
        const u32 n = regions_checked < 8 ? regions_checked : 8;
        for (u32 i = 0; i < n; ++i)
            t.f("%s\"0x%08X\"", i ? "," : "", checked[i]);
        t.s += ']';
    }
    u32 loads = 0, inval = 0, unreg = 0, last_pc = 0, last_addr = 0, last_size = 0, regions = 0, reval = 0;
    // The 64-bit counters are cast to ull wherever they are printed, because %llu demands exactly
    // unsigned long long and u64 may be another type of the same width.
    u64 native = 0, interp = 0, stale = 0;
    overlay_loader_get_counters(&loads, &inval, &unreg, &native, &interp, &stale, &last_pc, &last_addr,
                                &last_size, &regions, &reval);
    t.f(",\"regions\":%u,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
        "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
        "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
        regions, loads, inval, reval, unreg, static_cast<ull>(native), static_cast<ull>(interp),
        static_cast<ull>(stale), last_pc, last_addr, last_size);
    // The slots are matched to names by position alone: r[0] is printed as r0_valid and r[7] as
    // last_reval_crc. A change in the order of the call or of the format must be made in both. The
    // arrays d and c below work the same way.
    u32 r[8] = {};
    overlay_loader_get_reload_debug(&r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], &r[7]);
    t.f(",\"r0_valid\":%u,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
        "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":\"0x%"
        "08X\"",
        r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
    t.f(",\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
        "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,"
        "\"segment_alias_interp\":%llu,\"segment_native\":%llu",
        static_cast<ull>(overlay_loader_gen_fastpath()), overlay_loader_range_link_count(),
        overlay_loader_range_index_overflow(), overlay_loader_lazy_manifest_count(),
        overlay_loader_lazy_manifest_overflow(), static_cast<ull>(overlay_loader_candidate_overflow()),
        static_cast<ull>(overlay_loader_pair_aliases()),
        static_cast<ull>(overlay_loader_segment_alias_interp()),
        static_cast<ull>(overlay_loader_segment_native()));
    u64 d[6] = {};
    psx_interrupt_delivery_diag(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]);
    t.f(",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
        "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu",
        static_cast<ull>(d[0]), static_cast<ull>(d[1]), static_cast<ull>(d[2]), static_cast<ull>(d[3]),
        static_cast<ull>(d[4]), static_cast<ull>(d[5]));
    u64 c[6] = {};
    overlay_loader_get_ci_skip_diag(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
    t.f(",\"ci_skip_unit\":%llu,\"ci_skip_supp\":%llu,\"ci_skip_none\":%llu,\"ci_skip_sr\":%llu,"
        "\"ci_skip_deliv\":%llu,\"ci_enter\":%llu,\"call_unit_depth\":%d",
        static_cast<ull>(c[0]), static_cast<ull>(c[1]), static_cast<ull>(c[2]), static_cast<ull>(c[3]),
        static_cast<ull>(c[4]), static_cast<ull>(c[5]), overlay_loader_call_unit_depth());
    // the warm thread counts them as it goes
    t.f(",\"image_warm_loaded\":%u,\"image_warm_pending\":%u}",
        __atomic_load_n(&g_overlay_image_warm_loaded, __ATOMIC_RELAXED),
        __atomic_load_n(&g_overlay_image_warm_pending, __ATOMIC_RELAXED));
    t.send(true);
}

// Without a pc the full listing is sent; with one, just the candidates at that address, or its
// lazy entries if lazy is nonzero. lazy on its own has no effect.
void handle_overlay_candidates(int id, const char *line) {
    char *buf = report_buffer(s_candidates, 64u << 10);
    if (!buf) return debug_server_send_error(id, "alloc failed");
    u32 pc = 0;
    const bool has_pc = debug_get_hex(line, "pc", &pc) != 0;
    if (has_pc && json_get_int(line, "lazy", 0) != 0)
        overlay_loader_dump_lazy_at(pc, buf, 64 << 10);
    else if (has_pc)
        overlay_loader_dump_candidates_at(pc, buf, 64 << 10);
    else
        overlay_loader_dump_candidates(buf, 64 << 10);
    send_json_member(id, "candidates", buf, true);
}

// Answers with the same error whatever the request holds, without asking the loader anything.
void handle_overlay_static_entries(int id, const char *) {
    debug_server_send_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void handle_overlay_native_ring(int id, const char *) {
    char *buf = report_buffer(s_native_ring, 2u << 20);
    if (!buf) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    const int n = overlay_loader_dump_native_ring(buf, 2 << 20);
    // Places the terminator inside the buffer whatever the dump returned: 100 ends the text at
    // index 100, 3000000 at the last byte (2097151), and 0 or a negative value leaves it empty,
    // which is sent as null.
    buf[n > 0 && n < (2 << 20) ? n : n > 0 ? (2 << 20) - 1 : 0] = '\0';
    // The listing of up to 2 MiB is copied into the reply text, which can run out of memory.
    // Catching that here turns it into an error reply instead of an exception leaving the handler.
    try {
        send_json_member(id, "ring", buf, false);
    } catch (const std::bad_alloc &) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    }
}

// [SECTION] Switches ----------------------------------------------------------------------

void handle_overlay_irq_suppress_on(int id, const char *) {
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}\n", id);
}

void handle_overlay_irq_suppress_off(int id, const char *) {
    u64 suppressed = 0;
    // Read before the switch is changed, so that was_suppressed reports the count as it stood when
    // the command arrived.
    overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}\n", id,
                          static_cast<ull>(suppressed));
}

void handle_overlay_irq_ratelimit(int id, const char *line) {
    int n = json_get_int(line, "n", 1);
    // A missing n, 0, 1 and negative values all become 1. The loader therefore never gets 0 from
    // here, which is the value the plain suppress command passes.
    if (n < 2) n = 1;
    overlay_loader_set_irq_suppress(1, n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}\n", id, n);
}

void handle_overlay_native_event_granularity(int id, const char *line) {
    char mode[64];
    if (!json_get_str(line, "mode", mode, sizeof mode))
        return debug_server_send_error(id, "missing mode (conservative|normal)");
    // Only the exact word "conservative" selects that mode; any other text selects normal. The
    // reply names the mode that was set, not the text received, so a client can notice a
    // misspelling.
    const bool conservative = std::strcmp(mode, "conservative") == 0;
    g_event_step_conservative = conservative ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                          conservative ? "conservative" : "normal");
}

void handle_overlay_diff_on(int id, const char *) {
    overlay_loader_set_diff_mode(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":1}\n", id);
}

void handle_overlay_diff_off(int id, const char *) {
    overlay_loader_set_diff_mode(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":0}\n", id);
}

void handle_overlay_shadow_dump(int id, const char *) {
    char *buf = report_buffer(s_shadow, 256u << 10);
    if (!buf) return debug_server_send_error(id, "alloc failed");
    overlay_loader_dump_shadow(buf, 256 << 10);
    send_json_member(id, "shadow", buf, true);
}

void handle_overlay_shadow_detail(int id, const char *) {
    char *buf = report_buffer(s_shadow_detail, 8u << 10);
    if (!buf) return debug_server_send_error(id, "alloc failed");
    overlay_loader_dump_shadow_detail(buf, 8 << 10);
    send_json_member(id, "detail", buf, true);
}

void handle_overlay_fp_dump(int id, const char *line) {
    char buf[512];
    const std::string path = json_get_str(line, "path", buf, sizeof buf) ? buf : "overlay_fp.json";
    // The path is vetted twice: first as a file to be written in place, then resolved to the full
    // target, because the loader opens the file itself by name. A refusal ends the command.
    const DebugFileResult check = debug_file_check_in_place(path.c_str());
    if (check == DebugFileResult::refused)
        return debug_server_send_error(id, "path must stay inside the debug folder");
    std::string target;
    // Stays -1 when the target could not be prepared and the writer was not called. The reply says
    // "ok":true even then, so entries is what tells the client how it went.
    int entries = -1;
    if (check == DebugFileResult::written &&
        debug_folder_path(path.c_str(), false, target) == DebugFileResult::written)
        entries = overlay_loader_write_fp_file(target.c_str());
    // Room for the worst case of six characters per byte plus the terminator: the default name of
    // 15 characters gets 91. The temporary string lives until the call returns, so its c_str()
    // stays valid throughout.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id,
                          escaped(path.c_str(), path.size() * 6 + 1).c_str(), entries);
}

// native_exec in the reply is what the setter returned, not the value asked for; the off command
// does likewise.
void handle_overlay_native_on(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":%d}\n", id,
                          overlay_loader_set_native_exec(1));
}

void handle_overlay_native_off(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":%d}\n", id,
                          overlay_loader_set_native_exec(0));
}

void handle_overlay_native_block(int id, const char *line) {
    // Clearing comes before adding, so a request with both clear and addr leaves just the new
    // address on the list. A request with neither only reads the list and the hit count.
    if (json_get_int(line, "clear", 0) != 0) overlay_loader_native_block_clear();
    u32 addr = 0;
    if (debug_get_hex(line, "addr", &addr)) overlay_loader_native_block_add(addr);
    u32 blocked[64];
    const int count = overlay_loader_native_block_list(blocked, 64);
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, count,
        static_cast<ull>(overlay_loader_native_block_hits()));
    // The second bound keeps the loop within blocked should the returned count be larger than 64;
    // count itself is reported as returned.
    for (int i = 0; i < count && i < 64; ++i)
        t.f("%s\"0x%08X\"", i ? "," : "", blocked[i]);
    t.s += "]}";
    t.send(true);
}

void handle_overlay_cps_probe(int id, const char *line) {
    u32 addr = 0;
    // With an addr the probe is set and then read at once, so the figures come from the moment
    // after setting. To see what it gathered, send the command again without addr.
    if (debug_get_hex(line, "addr", &addr)) overlay_loader_cps_probe_set(addr);
    u32 probe_pc = 0, chosen = 0, in_range = 0;
    u64 count = 0;
    i32 ci = 0, nranges = 0, crc_matched = 0, outcome = 0;
    // The getter's order is not that of the reply: in_range is fetched last but printed before
    // crc_matched and outcome.
    overlay_loader_cps_probe_get(&probe_pc, &count, &chosen, &ci, &nranges, &crc_matched, &outcome,
                                 &in_range);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
        "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%u,\"crc_matched\":%d,\"outcome\":%d}\n",
        id, probe_pc, static_cast<ull>(count), chosen, ci, nranges, in_range, crc_matched, outcome);
}

void handle_overlay_capture_dump(int id, const char *) {
    // The file is written first and the entries are counted afterwards, so the number is the one
    // that holds after the write.
    overlay_capture_write_json();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%u}\n", id, overlay_capture_count());
}

void handle_overlay_rescan(int id, const char *) {
    overlay_loader_rescan();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// [SECTION] Autocapture and compiling -----------------------------------------------------

void handle_autocompile_status(int id, const char *) {
    i32 enabled = 0;
    u32 triggers = 0, backoff = 0, futile = 0;
    u64 pressure = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &pressure);
    overlay_autocapture_get_futility(&backoff, &futile);
    i32 capture_active = 0, write_state = 0, job_pending = 0, provider_pending = 0;
    u32 job_attempts = 0, provider_attempts = 0;
    overlay_autocapture_get_gates(&capture_active, &write_state, &job_pending, &job_attempts,
                                  &provider_pending, &provider_attempts);
    const u64 since = overlay_autocapture_ms_since_sample();
    char compile[4096];
    // Cleared beforehand so that a provider that writes nothing also leads to the empty object
    // further down.
    compile[0] = '\0';
    // A status that does not fit would be cut inside a member: none is sent instead.
    if (autocompile_status_json(compile, sizeof compile) >= static_cast<int>(sizeof compile))
        compile[0] = '\0';
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_"
        "mult\":%u,"
        "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,",
        id, enabled, triggers, futile, backoff, static_cast<ull>(pressure),
        static_cast<ull>(overlay_autocapture_last_insns_delta()));
    const char *gate = overlay_autocapture_gate_name();
    t.s += "\"autocapture\":{";
    // Set only when autocapture is enabled and more than 30000 ms have passed since the last
    // sample: 30001 gives 1, 30000 gives 0, and a disabled autocapture gives 0 however long ago it
    // sampled.
    t.f("\"wedged\":%d,\"gate\":\"", enabled && since > 30000 ? 1 : 0);
    t.s += escaped(gate ? gate : "none", 256);
    t.f("\",\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
        "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":",
        static_cast<ull>(since), capture_active, write_state, job_pending, job_attempts, provider_pending,
        provider_attempts);
    // The member name is already in the text, so a value has to follow; an empty or dropped status
    // becomes {}.
    t.s += compile[0] ? compile : "{}";
    t.s += '}';
    t.send(true);
}

void handle_autocompile_run(int id, const char *) {
    // With no active provider, or one without a request operation, nothing is started and started
    // is 0. The reply is still "ok":true, so a client must look at started. A provider without a
    // name is reported as "none".
    const CodeProviderOps *provider = code_provider_active();
    const int started = provider && provider->request ? provider->request() : 0;
    const char *name = provider && provider->name ? provider->name : "none";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started,
                          escaped(name, 256).c_str());
}

} // namespace debug_display
