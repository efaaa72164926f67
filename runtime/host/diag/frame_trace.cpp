// The frame trace: one record per attempted stereo eye pair, with the time of each stage and what
// became of the pair, kept in a ring of up to 4096 and exported as JSON, CSV or trace events. The
// stereo path records on the emulation thread; a slot's sequence is withdrawn while it is
// rewritten, so an exporter on another thread copies only whole records.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_diag.h"

namespace {

// One record at a time is filled in s_open between open and commit, and the calls in between do
// nothing unless a record is open. Commit completes its flags and age, copies it into the ring and
// then raises the committed count. Exporters read that count, take the newest range and copy each
// slot, leaving out those rewritten meanwhile. Sequences start at 1 and rise by one for each
// commit, so the count is also the newest sequence. Whether tracing runs, and the ring's capacity,
// come from the environment on first use.
constexpr u32 kMaxCapacity = 4096;
constexpr u32 kDefaultCapacity = 2048;
// The record is moved as 36 words of 8 bytes. The assertion stops the build when a new field
// changes the size, and seq has to stay the first field because word 0 is the slot's marker.
constexpr size_t kWords = sizeof(PsxFrameTraceRecord) / sizeof(u64);
static_assert(sizeof(PsxFrameTraceRecord) == 288 && kWords * sizeof(u64) == 288);

// Indexed by stage number; the order here also sets the CSV columns and the order of events in the
// trace export.
const char *const kStageNames[PSX_FRAME_TRACE_STAGES] = {
    "guest_sim",     "pair_total",    "eye_begin_l",  "eye_guest_l",   "eye_end_l",     "eye_restore_l",
    "eye_begin_r",   "eye_guest_r",   "eye_end_r",    "eye_restore_r", "xr_wait_frame", "xr_begin_frame",
    "xr_acquire",    "xr_wait_image", "xr_copy",      "xr_release",    "xr_end_frame",  "pose_age",
    "hud_capture",   "hud_draw",      "hud_readback", "game_env",      "game_world",    "game_text",
    "game_traverse", "game_icon",     "game_submit",  "game_laser",    "game_select"};
// Entry n names flag bit n, so a new flag needs its name at the matching position.
const char *const kFlagNames[] = {"published", "stale", "shed",         "failed",          "xr_empty",
                                  "scene",     "io",    "no_telemetry", "baseline_reused", "xr_repeat"};

// A slot: the record as words, word 0 its sequence (0 while it is rewritten).
struct Slot {
    std::atomic<u64> w[kWords];
};
// Allocated at the largest capacity; a smaller s_capacity just uses the front part, so no memory
// is requested while tracing.
Slot s_ring[kMaxCapacity];

// Kept a power of two, because slots are chosen by masking with s_capacity - 1.
u32 s_capacity = kDefaultCapacity;
PsxFrameTraceRecord s_open;
bool s_is_open;
u64 s_opened;
std::atomic<u64> s_committed{0}, s_missing{0};
// Highest open time so far; it keeps open_ms from running backwards, and the age computed in
// commit relies on that.
u64 s_highest_open_ms;
bool s_published_seen;
u64 s_published_ms;
u64 (*s_clock)(void);
char s_runtime[128];
u32 s_target_period_us;
std::atomic<int> s_enabled{0};
bool s_configured;

// Copies up to size - 1 characters and terminates; a null source gives an empty string. The target
// must hold at least one byte.
void copy_text(char *dst, size_t size, const char *src) {
    size_t n = 0;
    if (src)
        while (n + 1 < size && src[n])
            ++n;
    std::memcpy(dst, src ? src : "", n);
    dst[n] = 0;
}

void write_slot(const PsxFrameTraceRecord &r) {
    u64 words[kWords];
    std::memcpy(words, &r, sizeof words);
    // Sequence 1 goes to slot 0. With a capacity of 2048, sequence 2049 lands on slot 0 again and
    // replaces the oldest record.
    Slot &s = s_ring[(r.seq - 1) & (s_capacity - 1)];
    s.w[0].store(0, std::memory_order_relaxed);
    // Keeps the zero ahead of the new words: a reader that picks up any of them will find the
    // sequence changed when it checks again.
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = 1; i < kWords; ++i)
        s.w[i].store(words[i], std::memory_order_relaxed);
    // The release store comes last, so a reader that sees this sequence also sees the words
    // written before it.
    s.w[0].store(r.seq, std::memory_order_release);
}

// Copies a slot only if it holds the wanted sequence both before and after the copy. False means
// the record was overwritten, withdrawn or is being written; readers skip it and do not wait.
bool read_slot(u64 seq, PsxFrameTraceRecord *out) {
    const Slot &s = s_ring[(seq - 1) & (s_capacity - 1)];
    if (s.w[0].load(std::memory_order_acquire) != seq) return false;
    u64 words[kWords];
    words[0] = seq;
    for (size_t i = 1; i < kWords; ++i)
        words[i] = s.w[i].load(std::memory_order_relaxed);
    // Keeps the word loads ahead of the second sequence check; without it the check could be done
    // early and miss a rewrite during the copy.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (s.w[0].load(std::memory_order_relaxed) != seq) return false;
    std::memcpy(out, words, sizeof words);
    return true;
}

// The sequence range the readers take: the newest min(committed, capacity, max) records.
void newest(int max_records, u64 *first, u64 *last) {
    const u64 committed = s_committed.load(std::memory_order_acquire);
    // With 5000 committed, a capacity of 2048 and a maximum of 100, the range is 4901 to 5000.
    // With nothing committed it is 1 to 0, so the callers' loops do not run.
    u64 n = std::min<u64>(committed, s_capacity);
    // Zero or a negative maximum means no limit beyond the capacity.
    if (max_records > 0) n = std::min<u64>(n, static_cast<u64>(max_records));
    *first = committed - n + 1;
    *last = committed;
}

// Text written like snprintf: what fits (always terminated), and the whole length counted.
struct Out {
    char *buf;
    size_t size; // 0: count only
    size_t len = 0;
    void put(const char *s, size_t n) {
        // Written as len + 1 < size so that a size of 0 does not wrap. With size 8, six characters
        // and then three more store seven, while len reaches 9.
        if (len + 1 < size) {
            const size_t room = size - 1 - len;
            std::memcpy(buf + len, s, std::min(n, room));
        }
        len += n;
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    void num(u64 v) {
        char tmp[24];
        put(tmp, static_cast<size_t>(std::to_chars(tmp, tmp + sizeof tmp, v).ptr - tmp));
    }
    void f(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        // Each call can add at most 1023 characters, so text of unbounded length goes through put
        // instead.
        char tmp[1024];
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
        va_end(ap);
        put(tmp, static_cast<size_t>(std::min<int>(n, sizeof tmp - 1)));
    }
    int finish() {
        // Terminates at the text's end or at the last byte of the buffer, whichever comes first. A
        // result of size or more tells the caller that the text was cut.
        if (size) buf[std::min(len, size - 1)] = 0;
        return static_cast<int>(len);
    }
};

// size < 0, or 0 with a buffer: nothing; null: only the length.
bool open_out(Out *o, char *buf, int size) {
    // A null buffer with size 0 or more selects counting, so a caller can ask for the length
    // first. New commits between the two calls may change it.
    if (size < 0 || (size == 0 && buf)) return false;
    o->buf = buf;
    o->size = buf ? static_cast<size_t>(size) : 0;
    return true;
}

// JSON string content, cut before the escape that would pass limit written characters.
void put_escaped(Out &o, const char *s, size_t limit) {
    char tmp[8];
    size_t written = 0;
    for (; *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        const char *seq = tmp;
        if (c == '\n')
            seq = "\\n";
        else if (c == '"')
            seq = "\\\"";
        else if (c == '\\')
            seq = "\\\\";
        else if (c < 32)
            std::snprintf(tmp, sizeof tmp, "\\u%04x", c);
        else
            tmp[0] = static_cast<char>(c), tmp[1] = 0;
        const size_t n = std::strlen(seq);
        // The limit counts escaped characters: with 54 written and a limit of 55, a quote needs
        // two and ends the text, so no escape is split.
        if (written + n > limit) break;
        o.put(seq, n);
        written += n;
    }
}

// A CSV field in double quotes, quotes inside doubled.
void put_csv_quoted(Out &o, const char *s) {
    o.put("\"", 1);
    for (; *s; ++s)
        o.put(*s == '"' ? "\"\"" : s, *s == '"' ? 2 : 1);
    o.put("\"", 1);
}

using ull = unsigned long long;

} // namespace

extern "C" {

const char *psx_frame_trace_stage_name(int stage) {
    return stage >= 0 && stage < PSX_FRAME_TRACE_STAGES ? kStageNames[stage] : "?";
}

// Joins the names of the set bits with a bar, lowest bit first. All ten names with their bars take
// 84 characters, so the exporters' 128-byte buffers hold any combination. Bits without a name are
// passed over.
const char *psx_frame_trace_flag_names(u32 flags, char *buffer, int size) {
    if (!buffer || size <= 0) return "";
    Out o{buffer, static_cast<size_t>(size)};
    bool first = true;
    for (u32 bit = 0; bit < sizeof kFlagNames / sizeof kFlagNames[0]; ++bit) {
        if (!(flags & 1u << bit)) continue;
        if (!first) o.put("|", 1);
        o.put(kFlagNames[bit]);
        first = false;
    }
    o.finish();
    return buffer;
}

void psx_frame_trace_configure_from_env(void) {
    // Set before anything is read, so later calls to the enable functions do not repeat the
    // lookup.
    s_configured = true;
    const char *on = std::getenv("PSX_FRAME_TRACE");
    s_enabled.store(on && on[0] && on[0] != '0', std::memory_order_release);
    const char *cap = std::getenv("PSX_FRAME_TRACE_CAP");
    if (cap && *cap) {
        // Base 0 accepts decimal, 0x and octal forms. Text that is not a number gives 0, which is
        // below 64 and leaves the capacity alone.
        const unsigned long long v = std::strtoull(cap, nullptr, 0);
        if (v >= 64) {
            const u32 want = static_cast<u32>(std::min<unsigned long long>(v, kMaxCapacity));
            u32 c = 64;
            // Rounds up to the next power of two, which slot masking needs: 100 becomes 128, and
            // 5000 is first limited to 4096.
            while (c < want)
                c <<= 1;
            s_capacity = c;
        }
    }
}

int psx_frame_trace_set_enabled(int on) {
    // The environment is read first; otherwise the next query would do so and undo the value set
    // here.
    if (!s_configured) psx_frame_trace_configure_from_env();
    s_enabled.store(on != 0, std::memory_order_release);
    return on != 0;
}

int psx_frame_trace_enabled(void) {
    if (!s_configured) psx_frame_trace_configure_from_env();
    return s_enabled.load(std::memory_order_acquire);
}

void psx_frame_trace_set_clock(u64 (*fn)(void)) { s_clock = fn; }

// Drops the open record and restarts numbering at 1. The capacity, the enabled switch, the clock
// and the session text are kept.
void psx_frame_trace_reset(void) {
    s_is_open = false;
    s_opened = 0;
    s_committed.store(0, std::memory_order_release);
    s_missing.store(0, std::memory_order_release);
    s_highest_open_ms = 0;
    s_published_seen = false;
    s_published_ms = 0;
    // Clears the marker of each slot, so an exporter still walking its earlier range finds no
    // match and skips those records.
    for (Slot &s : s_ring)
        s.w[0].store(0, std::memory_order_release);
}

void psx_frame_trace_session(const char *runtime_text, u32 target_period_us) {
    if (!psx_frame_trace_enabled()) return;
    // Text that has not changed within the stored length is not written again, and null keeps the
    // previous text.
    if (runtime_text && std::strncmp(s_runtime, runtime_text, sizeof s_runtime - 1) != 0)
        copy_text(s_runtime, sizeof s_runtime, runtime_text);
    s_target_period_us = target_period_us;
}

// Returns 1 only if a record was started; tracing that is off or a record still open gives 0, and
// the open record goes on collecting.
int psx_frame_trace_open(void) {
    if (!psx_frame_trace_enabled() || s_is_open) return 0;
    s_open = PsxFrameTraceRecord{};
    s_open.seq = s_opened + 1;
    // Zero would mean the first eye, so -1 stands for no failed eye.
    s_open.eye_failed = -1;
    // A clock that steps back repeats the highest time seen; without a clock the time stays at
    // that value, which is 0 after a reset.
    s_open.open_ms = std::max(s_highest_open_ms, s_clock ? s_clock() : 0);
    s_highest_open_ms = s_open.open_ms;
    ++s_opened;
    s_is_open = true;
    return 1;
}

void psx_frame_trace_add(int stage, u64 us) {
    if (!s_is_open || stage < 0 || stage >= PSX_FRAME_TRACE_STAGES) return;
    // Repeated calls for a stage add up. The sum saturates: 4294967000 plus 500 is stored as
    // 4294967295. The sum < us test catches a wrap of the 64-bit addition itself.
    const u64 sum = static_cast<u64>(s_open.stages_us[stage]) + us;
    s_open.stages_us[stage] = sum > 0xFFFFFFFFull || sum < us ? 0xFFFFFFFFu : static_cast<u32>(sum);
}

void psx_frame_trace_ids(u64 guest_frame, u64 guest_cycle) {
    if (!s_is_open) return;
    s_open.guest_frame = guest_frame;
    s_open.guest_cycle = guest_cycle;
}

void psx_frame_trace_attempt(u64 attempt, u32 shed, u32 shed_ms) {
    if (!s_is_open) return;
    s_open.attempt = attempt;
    s_open.shed = shed;
    s_open.shed_ms = shed_ms;
    if (shed) s_open.flags |= PSX_FRAME_TRACE_SHED;
}

void psx_frame_trace_result(int published, u64 pair_id, int failed_eye, const char *failure_text) {
    if (!s_is_open) return;
    s_open.pair_id = pair_id;
    s_open.eye_failed = failed_eye < 0 ? -1 : failed_eye;
    if (published) {
        s_open.flags |= PSX_FRAME_TRACE_PUBLISHED;
        // Publishing overrides any source noted before, and because the value is no longer 0,
        // psx_frame_trace_source cannot change it later.
        s_open.source = 1;
        return;
    }
    // A pair that was not published is always stale; it counts as failed only when a failure text
    // comes with it.
    s_open.flags |= PSX_FRAME_TRACE_STALE;
    if (failure_text && *failure_text) {
        s_open.flags |= PSX_FRAME_TRACE_FAILED;
        copy_text(s_open.failure, sizeof s_open.failure, failure_text);
    }
}

void psx_frame_trace_source(u8 source) {
    // The first non-zero source is kept.
    if (s_is_open && s_open.source == 0) s_open.source = source;
}

void psx_frame_trace_draw(int eye, u32 prims, u32 tex_prims) {
    if (!s_is_open || (eye != 0 && eye != 1)) return;
    (eye ? s_open.prims_r : s_open.prims_l) = prims;
    (eye ? s_open.tex_prims_r : s_open.tex_prims_l) = tex_prims;
    // The plain counters hold the values of whichever eye was drawn last, not the sum of both.
    s_open.prims = prims;
    s_open.tex_prims = tex_prims;
}

void psx_frame_trace_eye_cycles(int eye, u32 cycles) {
    if (!s_is_open || (eye != 0 && eye != 1)) return;
    (eye ? s_open.cycles_r : s_open.cycles_l) = cycles;
}

void psx_frame_trace_gpu(u64 tex_bytes, u32 vram_leaks) {
    if (!s_is_open) return;
    // Adds to the record, unlike the draw counters, so it may be called several times per pair.
    // The leak count stops at its 32-bit maximum.
    s_open.tex_bytes += tex_bytes;
    const u64 leaks = static_cast<u64>(s_open.vram_leaks) + vram_leaks;
    s_open.vram_leaks = leaks > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(leaks);
}

void psx_frame_trace_xr_cadence(u32 delta_us, int fresh) {
    if (!s_is_open) return;
    s_open.xr_display_delta_us = delta_us;
    s_open.xr_submit_fresh = fresh != 0;
    if (!fresh) s_open.flags |= PSX_FRAME_TRACE_XR_REPEAT;
}

void psx_frame_trace_flag(u32 bits) {
    if (s_is_open) s_open.flags |= bits;
}

void psx_frame_trace_note(const char *text) {
    if (s_is_open) copy_text(s_open.note, sizeof s_open.note, text);
}

void psx_frame_trace_io(const char *text) {
    if (!s_is_open) return;
    s_open.flags |= PSX_FRAME_TRACE_IO;
    // Shares the note field with psx_frame_trace_note, so the later text wins; null sets the flag
    // and keeps the note.
    if (text) copy_text(s_open.note, sizeof s_open.note, text);
}

// Closes the record and hands it to the readers. The order matters: flags and age are completed
// first, then the slot is written, and only then does the count rise.
void psx_frame_trace_commit(void) {
    if (!s_is_open) return;
    bool timed = false;
    for (u32 us : s_open.stages_us)
        timed |= us != 0;
    // A record without any stage time is marked and counted as missing, unless the pair was shed,
    // where having no times is expected.
    if (!timed && !(s_open.flags & PSX_FRAME_TRACE_SHED)) {
        s_open.flags |= PSX_FRAME_TRACE_NO_TELEMETRY;
        s_missing.fetch_add(1, std::memory_order_release);
    }
    if (s_open.flags & PSX_FRAME_TRACE_PUBLISHED) {
        s_published_seen = true;
        s_published_ms = s_open.open_ms;
        s_open.pair_age_ms = 0;
    } else if (s_published_seen) {
        // Cannot go below zero, since open times never decrease. A pair published at 1000 ms
        // followed by a stale one opened at 1022 ms gives 22. Before the first published pair the
        // age stays 0.
        s_open.pair_age_ms = s_open.open_ms - s_published_ms;
    }
    write_slot(s_open);
    // Raised after the slot is complete, so a reader that sees the new count finds the record in
    // place.
    s_committed.fetch_add(1, std::memory_order_release);
    s_is_open = false;
}

u32 psx_frame_trace_capacity(void) { return s_capacity; }
u64 psx_frame_trace_committed(void) { return s_committed.load(std::memory_order_acquire); }
// Records pushed out of the ring by newer ones: 5000 committed at a capacity of 2048 gives 2952.
u64 psx_frame_trace_dropped(void) {
    const u64 c = s_committed.load(std::memory_order_acquire);
    return c > s_capacity ? c - s_capacity : 0;
}
u64 psx_frame_trace_missing(void) { return s_missing.load(std::memory_order_acquire); }

// The buffer needs room for max_records entries, or for the whole capacity when that is 0 or less.
// Skipped slots leave no gaps, so the result may be smaller than the range.
int psx_frame_trace_read(PsxFrameTraceRecord *buffer, int max_records) {
    if (!buffer) return 0;
    u64 first, last;
    newest(max_records, &first, &last);
    int n = 0;
    for (u64 seq = first; seq <= last; ++seq)
        if (read_slot(seq, &buffer[n])) ++n;
    return n;
}

int psx_frame_trace_to_json(char *out, int size, int max_records) {
    Out o;
    if (!open_out(&o, out, size)) return 0;
    // The count is the total committed since the last reset, not the length of the records array,
    // which the capacity, the maximum and skipped slots can make shorter.
    o.f("{\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,\"runtime\":\"",
        psx_frame_trace_enabled(), s_capacity, static_cast<ull>(psx_frame_trace_committed()),
        static_cast<ull>(psx_frame_trace_dropped()), static_cast<ull>(psx_frame_trace_missing()));
    put_escaped(o, s_runtime, 255);
    o.f("\",\"target_period_us\":%u,\"records\":[", s_target_period_us);
    u64 first, last;
    newest(max_records, &first, &last);
    // Tracks whether a record was written, since the first sequence of the range may be skipped
    // and must not leave a leading comma.
    bool comma = false;
    for (u64 seq = first; seq <= last; ++seq) {
        PsxFrameTraceRecord r;
        if (!read_slot(seq, &r)) continue;
        o.f("%s{\"seq\":%llu,\"open_ms\":%llu,\"guest_frame\":%llu,\"guest_cycle\":%llu,\"attempt\":%llu,"
            "\"pair_id\":%llu,\"pair_age_ms\":%llu,\"source\":%u,\"eye_failed\":%d,\"shed\":%u,\"shed_ms\":%"
            "u,",
            comma ? "," : "", static_cast<ull>(r.seq), static_cast<ull>(r.open_ms),
            static_cast<ull>(r.guest_frame), static_cast<ull>(r.guest_cycle), static_cast<ull>(r.attempt),
            static_cast<ull>(r.pair_id), static_cast<ull>(r.pair_age_ms), r.source, r.eye_failed, r.shed,
            r.shed_ms);
        o.f("\"prims\":%u,\"tex_prims\":%u,\"prims_l\":%u,\"prims_r\":%u,\"tex_prims_l\":%u,\"tex_prims_r\":%"
            "u,"
            "\"cycles_l\":%u,\"cycles_r\":%u,\"vram_leaks\":%u,\"tex_bytes\":%llu,\"flags\":%u,"
            "\"xr_display_delta_us\":%u,\"xr_submit_fresh\":%u,\"failure\":\"",
            r.prims, r.tex_prims, r.prims_l, r.prims_r, r.tex_prims_l, r.tex_prims_r, r.cycles_l, r.cycles_r,
            r.vram_leaks, static_cast<ull>(r.tex_bytes), r.flags, r.xr_display_delta_us, r.xr_submit_fresh);
        put_escaped(o, r.failure, 55);
        o.put("\",\"note\":\"");
        put_escaped(o, r.note, 55);
        o.put("\",\"stages_us\":{");
        for (int i = 0; i < PSX_FRAME_TRACE_STAGES; ++i) {
            o.put(i ? ",\"" : "\"", i ? 2 : 1);
            o.put(kStageNames[i]);
            o.put("\":", 2);
            o.num(r.stages_us[i]);
        }
        o.put("}}");
        comma = true;
    }
    o.put("]}");
    return o.finish();
}

int psx_frame_trace_to_csv(char *out, int size, int max_records) {
    Out o;
    if (!open_out(&o, out, size)) return 0;
    // The columns must keep the order of the row output below; the streak_ms column is filled from
    // shed_ms.
    o.put("seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,shed,"
          "streak_ms,"
          "prims,tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,tex_bytes,"
          "xr_display_delta_us,xr_submit_fresh");
    for (const char *name : kStageNames)
        o.f(",%s", name);
    o.put(",failure,note\n");
    u64 first, last;
    newest(max_records, &first, &last);
    for (u64 seq = first; seq <= last; ++seq) {
        PsxFrameTraceRecord r;
        if (!read_slot(seq, &r)) continue;
        char flags[128];
        o.f("%llu,%llu,%llu,%llu,%llu,%llu,%llu,%u,%d,\"%s\",%u,%u,", static_cast<ull>(r.seq),
            static_cast<ull>(r.open_ms), static_cast<ull>(r.guest_frame), static_cast<ull>(r.guest_cycle),
            static_cast<ull>(r.attempt), static_cast<ull>(r.pair_id), static_cast<ull>(r.pair_age_ms),
            r.source, r.eye_failed, psx_frame_trace_flag_names(r.flags, flags, sizeof flags), r.shed,
            r.shed_ms);
        o.f("%u,%u,%u,%u,%u,%u,%u,%u,%u,%llu,%u,%u", r.prims, r.tex_prims, r.prims_l, r.prims_r,
            r.tex_prims_l, r.tex_prims_r, r.cycles_l, r.cycles_r, r.vram_leaks, static_cast<ull>(r.tex_bytes),
            r.xr_display_delta_us, r.xr_submit_fresh);
        for (u32 us : r.stages_us) {
            o.put(",", 1);
            o.num(us);
        }
        o.put(",", 1);
        put_csv_quoted(o, r.failure);
        o.put(",", 1);
        put_csv_quoted(o, r.note);
        o.put("\n", 1);
    }
    return o.finish();
}

int psx_frame_trace_to_chrome_json(char *out, int size, int max_records) {
    Out o;
    if (!open_out(&o, out, size)) return 0;
    o.put("{\"traceEvents\":[");
    u64 first, last;
    newest(max_records, &first, &last);
    bool comma = false;
    for (u64 seq = first; seq <= last; ++seq) {
        PsxFrameTraceRecord r;
        if (!read_slot(seq, &r)) continue;
        char flags[128];
        psx_frame_trace_flag_names(r.flags, flags, sizeof flags);
        // Trace events count in microseconds, so the opening time in milliseconds is multiplied by
        // 1000.
        u64 ts = r.open_ms * 1000;
        for (int i = 0; i < PSX_FRAME_TRACE_STAGES; ++i) {
            // Stages without time produce no event, and so a record with no times at all does not
            // appear.
            if (!r.stages_us[i]) continue;
            o.f("%s{\"name\":\"%s\",\"ph\":\"X\",\"ts\":%llu,\"dur\":%llu,\"pid\":1,\"tid\":1,\"args\":{"
                "\"seq\":%llu,"
                "\"attempt\":%llu,\"pair_id\":%llu,\"flags\":\"%s\"}}",
                comma ? "," : "", kStageNames[i], static_cast<ull>(ts), static_cast<ull>(r.stages_us[i]),
                static_cast<ull>(r.seq), static_cast<ull>(r.attempt), static_cast<ull>(r.pair_id), flags);
            // Only durations are recorded, so the stages are laid end to end: a record opened at
            // 10 ms with stages of 300 and 500 us gives events at 10000 and 10300. The start times
            // are therefore not measured ones.
            ts += r.stages_us[i];
            comma = true;
        }
    }
    o.put("]}");
    return o.finish();
}

void psx_frame_trace_clear_for_test(void) {
    psx_frame_trace_reset();
    s_capacity = kDefaultCapacity;
    // The next enable query reads the environment again, so the disabled state set below holds
    // only until then.
    s_configured = false;
    s_enabled.store(0, std::memory_order_release);
    s_clock = nullptr;
    s_runtime[0] = 0;
    s_target_period_us = 0;
}

} // extern "C"
