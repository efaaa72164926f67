// The profiling commands: the phase sampler's buckets and hot tables, the host span and frame
// stamp rings, the host PC sampler and the starvation ring (neither kept: their documented empty
// forms), the guest cycle profile (summary, CSV export, top by key), the stack profile, the
// call-entry profile, the data shards and the launch-stage timings.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "core/data_shards.h"
#include "debug_files.h"
#include "debug_internal.h"
#include "host_diag.h"
#include "host_profile.h"
#include "mods.h"
#include "platform.h"

namespace {

using ull = unsigned long long;

// Sends the text as one line, or "oom" when building it ran out of memory.
template <class Build> void one_line(int id, Build build, const char *oom = "oom") {
    // Building and sending share one try block, and the text is complete before the first byte
    // goes out, so running out of memory while building leaves no half line in front of the error
    // reply. Other exceptions pass through to the caller.
    try {
        std::string text;
        build(text);
        debug_server_send_bytes(text.data(), text.size());
    } catch (const std::bad_alloc &) {
        debug_server_send_error(id, oom);
    }
}

// The attribute makes the compiler check the variadic arguments against the format: 2 is the
// position of the format string, 3 that of the first argument it describes.
void fmt(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void fmt(std::string &out, const char *format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, so a 600-character result gives n
    // = 600 while buf holds only 511. The min keeps the append inside buf and cuts the rest; a
    // negative n, an encoding error, appends nothing. Text that may be longer has to be appended
    // to the string directly.
    if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// A launch-timing label: quote and backslash after a backslash, control bytes as \u00XX, cut at
// 383 output characters without splitting an escape.
void append_label(std::string &out, const char *text) {
    constexpr size_t kMax = 383;
    size_t written = 0;
    for (const char *p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        char esc[8];
        size_t len = 1;
        if (c == '"' || c == '\\') {
            esc[0] = '\\';
            esc[1] = static_cast<char>(c);
            len = 2;
        } else if (c < 0x20) {
            std::snprintf(esc, sizeof esc, "\\u%04X", c);
            len = 6;
        } else {
            esc[0] = static_cast<char>(c);
        }
        // The whole escape is counted before it is appended. With 380 characters written, a
        // control byte needs 6 and would reach 386, so the label ends at 380, even if a later
        // plain character would still have fitted.
        if (written + len > kMax) break;
        out.append(esc, len);
        written += len;
    }
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
// An empty whole gives 0.0 instead of dividing by zero, because a NaN printed into the reply would
// not be valid JSON.
double share(u64 part, u64 whole) {
    return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// Picks the first sequence number to list: the requested one when the ring still holds it, else
// the oldest held. With total 5000 and cap 4096 the oldest is 904, so from = 100 or -1 starts at
// 904 and from = 2000 at 2000. A from beyond total comes back unchanged, and the callers' loops
// then list nothing.
u64 ring_start(int from, u64 total, u64 cap) {
    const u64 oldest = total < cap ? 0 : total - cap;
    return from >= 0 && static_cast<u64>(from) > oldest ? static_cast<u64>(from) : oldest;
}

// The summary members of gcp_ring, after "ok":true.
void gcp_summary(std::string &out) {
    const u64 total = guest_cycle_profile_total();
    GuestCycleSample a{}, b{};
    // The test on total comes first, so an empty ring does not reach total - 1, which would wrap
    // around to the largest u64.
    const bool both = total && guest_cycle_profile_get(guest_cycle_profile_oldest(), &a) &&
                      guest_cycle_profile_get(total - 1, &b);
    // If either end could not be read, both are cleared, so the reply does not pair one real
    // sample with the zeroes of the other.
    if (!both) a = b = GuestCycleSample{};
    // Starts with a comma and leaves the object open: the caller writes the opening members before
    // this and its own members and the closing brace after it.
    fmt(out,
        ",\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,\"newest_frame\":%u,"
        "\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
        guest_cycle_profile_period(), static_cast<ull>(total), guest_cycle_profile_capacity(), a.frame,
        b.frame, static_cast<ull>(a.cycle), static_cast<ull>(b.cycle));
}

// Only the first letter of the requested key decides, so "native" and "n" select the same field. A
// letter without a case falls back to fn, while the reply still echoes the key as it was sent.
u32 gcp_key_of(const GuestCycleSample &s, char k) {
    switch (k) {
    case 'r':
        return s.ra;
    case 'n':
        return s.native;
    case 'b':
        return s.block;
    case 'd':
        return s.disp;
    default:
        return s.fn;
    }
}

} // namespace

extern "C" {

void handle_phase_profile(int id, const char *line) {
    const int window = clamp(json_get_int(line, "window", 10), 1, 62);
    const u64 now = psx_host_mono_ms() / 1000;
    u64 total = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
    // Starting at k = 1 leaves out the second still being filled: with now = 100 and a window of
    // 10, seconds 99 down to 90 are summed. The test against now keeps sec from wrapping below
    // zero during the first seconds of the clock.
    for (int k = 1; k <= window && static_cast<u64>(k) <= now; k++) {
        const u64 sec = now - static_cast<u64>(k);
        PhaseBucket b;
        // The mask acts as a modulo only while PHASE_BUCKETS is a power of two.
        phase_bucket_read(static_cast<unsigned>(sec & (PHASE_BUCKETS - 1)), &b);
        // Seconds a whole ring apart share a slot, so the stored second tells whether the bucket
        // belongs to the one wanted. A stale bucket is skipped and that second adds nothing.
        if (b.sec != sec) continue;
        total += b.total, interp += b.interp, native += b.native, stat += b.stat, gpu += b.gpu, exc += b.exc;
    }
    const u64 known = interp + native + stat + gpu;
    // exc is not part of known, so exc_share stands beside the other shares and is not one of the
    // parts that make up the total. If the parts add up to more than the total, for example 103
    // against 100, other is 0 instead of a huge wrapped number.
    const u64 other = total > known ? total - known : 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
        "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,"
        "\"gpu_samples\":%u,\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,"
        "\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
        id, window, static_cast<u32>(total), static_cast<u32>(interp), share(interp, total),
        static_cast<u32>(native), share(native, total), static_cast<u32>(stat), share(stat, total),
        static_cast<u32>(gpu), share(gpu, total), static_cast<u32>(other), share(other, total),
        static_cast<u32>(exc), share(exc, total), static_cast<ull>(phase_samples_all()),
        static_cast<ull>(phase_interp_all()));
}

void handle_phase_hot(int id, const char *line) {
    const int top = clamp(json_get_int(line, "top", 20), 1, 64);
    char set[16] = "native";
    json_get_str(line, "set", set, sizeof set);
    // Only the first letter counts: a set starting with 's' selects the static table, any other
    // text the native one.
    const bool is_static = set[0] == 's';
    static PhotTable copy; // the server answers one request at a time
    // Ranking and printing both work on this copy, so a count cannot change between choosing a
    // slot and writing it out.
    phot_table_copy(is_static, &copy);
    const PhotTable *t = &copy;
    const u64 phase_total = is_static ? phot_static_total() : phot_native_total();
    // Slot order, highest count first; an equal count never displaces an earlier slot.
    unsigned kept[64];
    int n = 0;
    for (unsigned i = 0; i < PHOT_SLOTS; i++) {
        // A zero key marks an empty slot, which is why address 0 cannot appear in the list.
        if (!t->keys[i]) continue;
        const u64 c = t->counts[i];
        if (n == top && c <= t->counts[kept[n - 1]]) continue;
        // Until top slots are kept the list grows by one; after that the new slot takes the place
        // of the last. With top = 3 and counts 9, 5, 2 kept, a count of 7 starts at index 2, moves
        // the 5 down over the 2 and settles at index 1.
        int at = n < top ? n++ : n - 1;
        while (at > 0 && t->counts[kept[at - 1]] < c) {
            kept[at] = kept[at - 1];
            at--;
        }
        kept[at] = i;
    }
    std::string out;
    out.reserve(4096);
    fmt(out,
        "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[",
        id, is_static ? "static" : "native", static_cast<ull>(phase_total), static_cast<ull>(t->drops));
    // The size is tested between rows, so a long list ends early after a complete row and the JSON
    // stays well formed, with fewer than top entries.
    for (int i = 0; i < n && out.size() < 4000; i++)
        fmt(out, "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i ? "," : "", t->keys[kept[i]],
            static_cast<ull>(t->counts[kept[i]]), share(t->counts[kept[i]], phase_total));
    out += "]}";
    debug_server_send_bytes(out.data(), out.size());
}

void handle_host_span_ring(int id, const char *line) {
    const int from = json_get_int(line, "from", -1);
    const int n = clamp(json_get_int(line, "n", 4096), 1, 65536);
    one_line(id, [&](std::string &out) {
        // Budgets 96 bytes a row plus the header. The loop stops once fewer than 128 bytes of it
        // are left, so the reply may hold fewer than n rows. Each row carries its sequence number,
        // so a client can go on from the last one plus one.
        const size_t cap = static_cast<size_t>(n) * 96 + 160;
        out.reserve(cap);
        const u64 total = host_span_total();
        const u64 oldest = total < HOST_SPAN_CAP ? 0 : total - HOST_SPAN_CAP;
        fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"now_us\":%llu,\"events\":[", id,
            static_cast<ull>(total), static_cast<ull>(oldest), static_cast<ull>(host_clock_us()));
        int listed = 0;
        for (u64 s = ring_start(from, total, HOST_SPAN_CAP); s < total && listed < n; s++) {
            if (cap - out.size() < 128) break;
            HostSpanRecord r;
            if (!host_span_get(s, &r)) continue;
            // The comma depends on the rows listed and not on s, so a first record that could not
            // be read leaves no stray comma behind.
            fmt(out, "%s[%llu,\"%s\",%llu,%u,%u,%u,%u]", listed ? "," : "", static_cast<ull>(s),
                host_span_kind_name(r.kind), static_cast<ull>(r.start_us), r.dur_us, r.frame,
                r.on_frame_thread, r.arg);
            listed++;
        }
        out += "]}";
    });
}

void handle_frame_wall_ring(int id, const char *line) {
    const int from = json_get_int(line, "from", -1);
    const int n = clamp(json_get_int(line, "n", 20000), 1, 131072);
    one_line(id, [&](std::string &out) {
        const size_t cap = static_cast<size_t>(n) * 64 + 192;
        out.reserve(cap);
        const u64 total = host_frame_stamp_total();
        const u64 oldest = total < HOST_FRAME_CAP ? 0 : total - HOST_FRAME_CAP;
        const u64 start = ring_start(from, total, HOST_FRAME_CAP);
        // The stamps go out as one flat array of six numbers each, which stride announces. The
        // start is reported as from, because it is later than the requested one when those stamps
        // have already been overwritten.
        fmt(out,
            "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,\"stride\":"
            "6,\"f\":[",
            id, static_cast<ull>(total), static_cast<ull>(oldest), static_cast<ull>(start),
            static_cast<ull>(host_clock_us()));
        int listed = 0;
        for (u64 s = start; s < total && listed < n; s++) {
            if (cap - out.size() < 96) break;
            u32 frame, a, b, pf, kib;
            u64 t;
            if (!host_frame_stamp_get(s, &frame, &t, &a, &b, &pf, &kib)) continue;
            fmt(out, "%s%u,%llu,%u,%u,%u,%u", listed ? "," : "", frame, static_cast<ull>(t), a, b, pf, kib);
            listed++;
        }
        out += "]}";
    });
}

void handle_host_profile(int id, const char *line) {
    // The host PC sampler is not kept: nothing to bin, whatever the bounds ask.
    (void)clamp(json_get_int(line, "top", 60), 1, 400);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\","
                          "\"samples\":0,\"unbinned\":0,\"top\":[],\"modules\":[]}",
                          id, host_sampler_supported(), static_cast<ull>(host_sampler_seq()),
                          static_cast<ull>(reinterpret_cast<uintptr_t>(host_sampler_image_base())));
}

void handle_gcp_ring(int id, const char *line) {
    int lo = json_get_int(line, "frame_lo", 0);
    int hi = json_get_int(line, "frame_hi", -1);
    if (lo < 0) lo = 0;
    if (hi < 0) hi = -1;
    const u64 frame_lo = static_cast<u64>(lo);
    // A missing or negative frame_hi removes the upper limit by using the largest u64. In the
    // ranking below both bounds are inclusive: 100 to 200 keeps samples of frames 100 and 200.
    const u64 frame_hi = hi < 0 ? ~0ull : static_cast<u64>(hi);
    const int top = clamp(json_get_int(line, "top", 32), 1, 256);
    char path[512] = "", key[16] = "";
    json_get_str(line, "path", path, sizeof path);
    json_get_str(line, "key", key, sizeof key);
    // A path takes precedence over a key: the export ignores the key, and the ranking runs only
    // without a path. With neither, the reply is the summary alone.
    if (path[0]) {
        std::string csv;
        u64 rows = 0, weight = 0;
        try {
            // The whole CSV is built in memory before the file is touched, so an allocation
            // failure is answered without leaving a partial file.
            guest_cycle_profile_csv(csv, frame_lo, frame_hi, &rows, &weight);
        } catch (const std::bad_alloc &) {
            return debug_server_send_error(id, "oom");
        }
        switch (debug_file_write(path, csv)) {
        case DebugFileResult::written:
            break;
        case DebugFileResult::refused:
            return debug_server_send_error(id, "path must stay inside the debug folder");
        case DebugFileResult::open_failed:
            return debug_server_send_error(id, "cannot open path");
        case DebugFileResult::write_failed:
            return debug_server_send_error(id, "write failed");
        }
        return one_line(id, [&](std::string &out) {
            fmt(out, "{\"id\":%d,\"ok\":true", id);
            gcp_summary(out);
            fmt(out, ",\"rows\":%llu,\"weight\":%llu}", static_cast<ull>(rows), static_cast<ull>(weight));
        });
    }
    if (!key[0]) {
        return one_line(id, [&](std::string &out) {
            fmt(out, "{\"id\":%d,\"ok\":true", id);
            gcp_summary(out);
            out += "}";
        });
    }
    one_line(id, [&](std::string &out) {
        // The weights are summed in a fixed hash table with linear probing, which bounds both the
        // memory and the work per sample however many different keys turn up.
        constexpr u32 kBins = 16384, kProbes = 64;
        std::vector<u32> keys(kBins);
        std::vector<u64> weights(kBins);
        // Occupancy is kept apart from the key, so a key of 0 is counted like any other value.
        std::vector<char> used(kBins);
        u64 rows = 0, total_weight = 0, drops = 0;
        // Read once, so the scan has a fixed end even if samples are added meanwhile. The summary
        // reads the total again and may show a later one.
        const u64 total = guest_cycle_profile_total();
        for (u64 n = guest_cycle_profile_oldest(); n < total; n++) {
            GuestCycleSample s;
            if (!guest_cycle_profile_get(n, &s) || s.frame < frame_lo || s.frame > frame_hi) continue;
            rows++;
            total_weight += s.weight;
            const u32 v = gcp_key_of(s, key[0]);
            // Dropping the two low bits spreads word-aligned addresses: 0x80010004 starts at bin
            // 14769 and 0x80010008 at 29538 % 16384 = 13154. The 32-bit overflow of the product
            // does no harm, as 16384 divides 2^32. Values differing only in the low bits start at
            // the same bin but stay apart, because full keys are compared.
            const u32 h = ((v >> 2) * 14769u) % kBins;
            bool placed = false;
            for (u32 i = 0; i < kProbes && !placed; i++) {
                const u32 b = (h + i) % kBins;
                // Bins are not freed during the scan, so a free bin proves that the key is not
                // stored further along. Claiming it makes the comparison on the next line succeed
                // at once.
                if (!used[b]) used[b] = 1, keys[b] = v;
                if (keys[b] == v) weights[b] += s.weight, placed = true;
            }
            // Counts lost weight, not lost samples. That weight is already in total_weight, so the
            // shares remain fractions of everything in the frame range.
            if (!placed) drops += s.weight;
        }
        std::vector<u32> order;
        for (u32 b = 0; b < kBins; b++)
            if (used[b]) order.push_back(b);
        // Equal weights stay in bin order, which makes the cut to top entries repeatable for the
        // same samples.
        std::stable_sort(order.begin(), order.end(), [&](u32 a, u32 b) { return weights[a] > weights[b]; });
        if (order.size() > static_cast<size_t>(top)) order.resize(static_cast<size_t>(top));
        fmt(out, "{\"id\":%d,\"ok\":true", id);
        gcp_summary(out);
        char esc[64];
        debug_json_escape(key, esc, sizeof esc);
        fmt(out, ",\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", esc,
            static_cast<ull>(rows), static_cast<ull>(total_weight), static_cast<ull>(drops));
        for (size_t i = 0; i < order.size(); i++)
            fmt(out, "%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", i ? "," : "", keys[order[i]],
                static_cast<ull>(weights[order[i]]), share(weights[order[i]], total_weight));
        out += "]}";
    });
}

void handle_starv_ring(int id, const char *line) {
    (void)clamp(json_get_int(line, "count", 128), 1, 2048);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":0,\"entries\":[]}", id,
                          static_cast<ull>(starvation_ring_total()));
}

void handle_stack_profile(int id, const char *) {
    static char buf[24 * 1024];
    // Read through the start-up's readers, so that this library does not pull in the frame loop.
    const auto read = debug_host_readers()->stack_profile_json;
    const int n = read ? read(buf, sizeof buf) : std::snprintf(buf, sizeof buf, "{}");
    // The reader may report the length it wanted, so anything beyond the buffer is cut to its
    // 24575 usable bytes.
    const size_t len = n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1);
    std::string out;
    fmt(out, "{\"id\":%d,\"ok\":true,\"sp\":", id);
    // Appended directly, because fmt would cut the profile at 511 characters.
    out.append(buf, len);
    out += "}";
    debug_server_send_bytes(out.data(), out.size());
}

void handle_ce_profile(int id, const char *) {
    // Static storage keeps 48 KiB off the stack but is shared between calls, so this relies on
    // requests being answered one at a time.
    static char buf[48 * 1024];
    ce_profile_json(buf, sizeof buf);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, buf);
}

void handle_data_shards(int id, const char *line) {
    const int enable = json_get_int(line, "enable", -1);
    // Only 0 and 1 change the switch; a missing value or one such as 2 just reads. The statistics
    // are taken afterwards, so the reply already reflects the change.
    if (enable == 0 || enable == 1) ds_set_enabled(enable);
    char buf[1024];
    const int n = ds_stats_json(buf, sizeof buf);
    buf[n < 0 ? 0 : std::min(n, static_cast<int>(sizeof buf) - 1)] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf);
}

void handle_host_launch_timings(int id, const char *line) {
    const unsigned count = static_cast<unsigned>(clamp(json_get_int(line, "count", 256), 1, 256));
    one_line(
        id,
        [&](std::string &out) {
            std::vector<HostLaunchTimingRecord> records(count);
            u64 total = 0, lost = 0;
            // The vector is sized to count first, so that the snapshot has room to write, and then
            // resized to the number of records it returned.
            records.resize(host_launch_timing_snapshot(records.data(), count, &total, &lost));
            fmt(out,
                "{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":%u,"
                "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
                id, VelkarothV4::kHostLaunchTimingCapacity, ull(total), ull(lost));
            for (size_t i = 0; i < records.size(); ++i) {
                const HostLaunchTimingRecord &r = records[i];
                fmt(out,
                    "%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
                    "\"duration_us\":%llu,\"ok\":%u,\"package\":\"",
                    i ? "," : "", ull(r.seq), ull(r.scope_id), ull(r.parent_id),
                    host_launch_timing_stage_name(r.stage), ull(r.start_us), ull(r.duration_us), r.ok);
                // Both labels bypass fmt, which would neither escape them nor have room in its
                // 512-byte buffer for a long one with the text around it.
                append_label(out, r.package);
                out += "\",\"feature\":\"";
                append_label(out, r.feature);
                fmt(out, "\",\"labels_truncated\":%u}", unsigned(r.labels_truncated));
            }
            out += "]}";
        },
        "alloc failed");
}

} // extern "C"
