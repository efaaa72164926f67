// The cross-probe of nested guest calls. Native overlay code calls back into guest code through a
// probed call that notes the crossing before and after; for watched targets each note keeps the
// registers that matter, the interpreter/native nesting depth, the host stack in use and the
// interrupt registers, per-frame summaries are kept in a second ring, and an armed threshold
// halts emulation so that the rings can be read.
#include "core/cross_probe.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug.h"
#include "text_append.h"
#include "platform.h"

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

XprobeNote g_xdet[PSX_XPROBE_NOTES];
// Counts notes ever written and doesn't wrap with the ring: a note's slot is its sequence masked
// by the ring size, which must therefore be a power of two.
u64 g_xdet_seq;
XprobeFrameSummary g_xsum[PSX_XPROBE_SUMMARIES];
u64 g_xsum_seq;

// A trip limit of zero or less switches its test off. The warmup is a frame number, not a
// duration: frames below it cannot trip.
int g_xprobe_frame_trip;
int g_xprobe_stk_kb;
int g_xprobe_warmup;

static u32 s_watch[PSX_XPROBE_WATCH_MAX];
static int s_watch_count;
static bool s_watch_parsed;
static bool s_env_thresholds_read; // at the first note
// Latched by the first trip, so emulation is halted once until the probe is armed again or reset.
static int s_xprobe_tripped;

// The frame being counted; frame -1 before the first note.
static i64 s_cur_frame = -1;
static u32 s_cur_crossings, s_cur_a954, s_cur_max_depth, s_cur_max_stk;
static u64 s_cur_first_cycle;
static u64 s_cur_first_seq; // sequence of the frame's first note
// Stays -1 until a note sees a depth above zero; the JSON prints it unsigned, so 4294967295 there
// means it has not happened.
static i64 s_first_depth_frame = -1;
static u64 s_first_depth_cycle;

static constexpr u32 kWatchedFn = 0x8001A954u;
static constexpr u32 kDetailBefore = 24;
static const char *const k_ops[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
static constexpr char kTripMessage[] =
    "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack "
    "over armed threshold — see xprobe rings)";

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

static bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

// Replaces the whole list; null or text without a leading number leaves it empty. Base 0 accepts
// decimal, 0x hex and leading-zero octal, and parsing ends at the first token that does not start
// with a digit. "0x8001A954, 0x80020000" gives 0x0001A954 and 0x00020000.
static void parse_watch(const char *text) {
    s_watch_count = 0;
    if (!text) return;
    const char *p = text;
    while (s_watch_count < PSX_XPROBE_WATCH_MAX) {
        while (is_separator(*p))
            ++p;
        // A leading digit guarantees that strtoul consumes something, so the loop moves forward;
        // it also turns away signs, which strtoul would accept.
        if (!std::isdigit(static_cast<unsigned char>(*p))) break;
        char *end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        s_watch[s_watch_count++] = static_cast<u32>(v) & 0x1FFFFFFFu;
        p = end;
    }
}

// The flag goes up before parsing, so the environment is read at most once, and not at all if a
// list was set explicitly first.
static void ensure_watch_list() {
    if (s_watch_parsed) return;
    s_watch_parsed = true;
    parse_watch(std::getenv("PSX_XPROBE_WATCH"));
}

// An unset or empty variable leaves the value alone, while text that is not a number becomes 0.
static void env_threshold(const char *name, int *out) {
    const char *v = std::getenv(name);
    if (v && *v) *out = std::atoi(v);
}

// Assumes a stack that grows downwards, from base to the lower pos. A failed query or a reversed
// pair counts as 0, and partial kilobytes are dropped: 10000 bytes give 9.
static u32 host_stack_kb() {
    uintptr_t base = 0, pos = 0;
    if (!psx_host_stack_query(&base, &pos) || base <= pos) return 0;
    return static_cast<u32>((base - pos) / 1024);
}

// The cycle span runs from the frame's first note to this call. For a closing frame that is the
// first watched note of a later frame, not its own last crossing.
static XprobeFrameSummary current_summary() {
    return XprobeFrameSummary{static_cast<u32>(s_cur_frame),
                              s_cur_crossings,
                              s_cur_a954,
                              s_cur_max_depth,
                              s_cur_max_stk,
                              psx_get_cycle_count() - s_cur_first_cycle};
}

static void put_summary(char *buf, int size, int *at, bool first, const XprobeFrameSummary &s) {
    psx_text_append(buf, size, at, "%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}",
                    first ? "" : ",", s.frame, s.crossings, s.a954, static_cast<int>(s.max_depth),
                    s.max_stk_kb, static_cast<unsigned long long>(s.cycles));
}

// ---------------------------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------------------------

extern "C" {

// Segment bits are masked off on both sides, so the cached and uncached aliases of an address
// match the same entry.
int g_xprobe_watch(u32 addr) {
    ensure_watch_list();
    const u32 a = addr & 0x1FFFFFFFu;
    for (int i = 0; i < s_watch_count; ++i)
        if (s_watch[i] == a) return 1;
    return 0;
}

void dirty_ram_xprobe_watch_set(const char *text) {
    s_watch_parsed = true;
    parse_watch(text);
}

int dirty_ram_xprobe_watch_get(int index, u32 *addr) {
    ensure_watch_list();
    if (index < 0 || index >= s_watch_count) return 0;
    if (addr) *addr = s_watch[index];
    return 1;
}

int dirty_ram_xprobe_watch_count(void) {
    ensure_watch_list();
    return s_watch_count;
}

// Clears the latch but not the open frame's counters, so the next watched note can trip at once if
// they already exceed the new limits.
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup) {
    g_xprobe_frame_trip = frame_trip;
    g_xprobe_stk_kb = stk_kb;
    g_xprobe_warmup = warmup;
    s_xprobe_tripped = 0;
}

// Returns 1 when a note was stored and 0 for an unwatched target, which leaves all counters and
// rings untouched. A call noted both before and after counts as two crossings.
int dirty_ram_xprobe_call_note(CPUState *ctx, u32 target, u32 return_pc, int after) {
    if (!g_xprobe_watch(target)) return 0;
    const u32 frame = s_frame_count;
    const u64 now = psx_get_cycle_count();
    if (s_cur_frame == static_cast<i64>(frame)) {
        ++s_cur_crossings;
    } else {
        // The old frame must be summarised before its counters are overwritten below. Frames
        // without a watched note get no summary.
        if (s_cur_frame >= 0) g_xsum[g_xsum_seq++ & (PSX_XPROBE_SUMMARIES - 1)] = current_summary();
        s_cur_frame = frame;
        s_cur_crossings = 1;
        s_cur_a954 = 0;
        s_cur_max_depth = s_cur_max_stk = 0;
        s_cur_first_cycle = now;
        // Taken before this note is stored, so it equals the sequence the note is about to
        // receive.
        s_cur_first_seq = g_xdet_seq;
        // Nesting does not carry across frames: the first note of a frame records depth 0.
        g_mixed_depth = 0;
    }
    if (target == kWatchedFn) ++s_cur_a954;
    const int depth = g_mixed_depth > 0 ? g_mixed_depth : 0;
    if (static_cast<u32>(depth) > s_cur_max_depth) s_cur_max_depth = static_cast<u32>(depth);
    if (depth > 0 && s_first_depth_frame < 0) {
        s_first_depth_frame = frame;
        s_first_depth_cycle = now;
    }
    const u32 stk = host_stack_kb();
    if (stk > s_cur_max_stk) s_cur_max_stk = stk;

    XprobeNote &n = g_xdet[g_xdet_seq++ & (PSX_XPROBE_NOTES - 1)];
    n.frame = frame;
    n.cycle = now;
    n.src = return_pc;
    n.tgt = target;
    // Register 2 holds the return value after the call; register 4 holds the first argument before
    // it.
    n.ds = after ? ctx->gpr[2] : ctx->gpr[4];
    n.sp = ctx->gpr[29];
    n.ra = ctx->gpr[31];
    n.stk = stk;
    n.ist = i_stat;
    n.imk = i_mask;
    // Saturates instead of wrapping: 70000 is kept as 65535, not 4464.
    n.depth = static_cast<u16>(depth > 0xFFFF ? 0xFFFF : depth);
    n.op = PSX_XPROBE_OP_PROBED;
    n.site = static_cast<u8>(20 + (after ? 1 : 0));

    // Variables that are set replace limits armed before the first note; arming after it wins over
    // them.
    if (!s_env_thresholds_read) {
        s_env_thresholds_read = true;
        env_threshold("PSX_XPROBE_FRAME_TRIP", &g_xprobe_frame_trip);
        env_threshold("PSX_XPROBE_STK_KB", &g_xprobe_stk_kb);
        env_threshold("PSX_XPROBE_WARMUP", &g_xprobe_warmup);
    }
    // Both limits are exclusive: a frame trip of 100 fires on crossing 101. The note is already in
    // the ring, so the crossing that tripped can be read there.
    if (!s_xprobe_tripped && static_cast<i64>(frame) >= g_xprobe_warmup &&
        ((g_xprobe_frame_trip > 0 && s_cur_crossings > static_cast<u32>(g_xprobe_frame_trip)) ||
         (g_xprobe_stk_kb > 0 && stk > static_cast<u32>(g_xprobe_stk_kb)))) {
        s_xprobe_tripped = 1;
        psx_fatal_halt(kTripMessage);
    }
    return 1;
}

// Builds one JSON object and returns the append position, or 0 without a usable buffer. The rings
// are left unchanged.
int dirty_ram_xprobe_json(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    buf[0] = '\0';
    using ull = unsigned long long;
    int at = 0;
    psx_text_append(
        buf, size, &at,
        "{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n    \"first_depth_frame\": "
        "%u, "
        "\"first_depth_cycle\": %llu,\n    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
        s_xprobe_tripped, static_cast<u32>(s_cur_frame), g_mixed_depth, static_cast<u32>(s_first_depth_frame),
        static_cast<ull>(s_first_depth_cycle), g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup);

    const u64 notes = g_xdet_seq < PSX_XPROBE_NOTES ? g_xdet_seq : PSX_XPROBE_NOTES;
    psx_text_append(buf, size, &at, "    \"watched\": [");
    bool first = true;
    // A row is begun only with more than 240 bytes left, enough for the longest one, so rows are
    // not cut in the middle.
    for (u64 s = g_xdet_seq - notes; s < g_xdet_seq && at < size - 240; ++s) {
        const XprobeNote &n = g_xdet[s & (PSX_XPROBE_NOTES - 1)];
        // Probed notes passed the watch test when stored and stay listed even if the list has
        // changed since; other kinds must match the present list.
        if (n.op != PSX_XPROBE_OP_PROBED && !g_xprobe_watch(n.tgt)) continue;
        psx_text_append(
            buf, size, &at,
            "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":"
            "\"0x%08X\","
            "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u}",
            first ? "" : ",", n.frame, static_cast<ull>(n.cycle), n.op <= 6 ? k_ops[n.op] : "?", n.site,
            n.src, n.tgt, n.ds, n.sp, n.ra, n.depth, n.stk);
        first = false;
    }
    psx_text_append(buf, size, &at, "],\n");

    // The open frame is shown as it stands, in place of the oldest kept summary; the ring itself
    // changes only when a frame closes.
    const bool open = s_cur_frame >= 0;
    const u64 keep = PSX_XPROBE_SUMMARIES - (open ? 1 : 0);
    const u64 sums = g_xsum_seq < keep ? g_xsum_seq : keep;
    psx_text_append(buf, size, &at, "    \"summary\": [");
    first = true;
    for (u64 s = g_xsum_seq - sums; s < g_xsum_seq && at < size - 160; ++s) {
        put_summary(buf, size, &at, first, g_xsum[s & (PSX_XPROBE_SUMMARIES - 1)]);
        first = false;
    }
    if (open && at < size - 160) put_summary(buf, size, &at, first, current_summary());
    psx_text_append(buf, size, &at, "],\n");

    const u64 oldest = g_xdet_seq - notes;
    // Starts up to 24 notes before the open frame to show what led into it: a first sequence of
    // 100 starts at 76, and 10 starts at 0, since the unsigned subtraction would otherwise wrap.
    u64 from = open ? (s_cur_first_seq > kDetailBefore ? s_cur_first_seq - kDetailBefore : 0)
                    : (g_xdet_seq > kDetailBefore ? g_xdet_seq - kDetailBefore : 0);
    // Older sequences have had their slots reused, so reading them would show newer notes out of
    // order.
    if (from < oldest) from = oldest;
    psx_text_append(buf, size, &at, "    \"detail\": [");
    first = true;
    for (u64 s = from; s < g_xdet_seq && at < size - 240; ++s) {
        const XprobeNote &n = g_xdet[s & (PSX_XPROBE_NOTES - 1)];
        psx_text_append(
            buf, size, &at,
            "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":"
            "\"0x%08X\","
            "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u,\"ist\":\"0x%X\",\"imk\":\"0x%X\"}",
            first ? "" : ",", n.frame, static_cast<ull>(n.cycle), n.op < 6 ? k_ops[n.op] : "?", n.site, n.src,
            n.tgt, n.ds, n.sp, n.ra, n.depth, n.stk, n.ist, n.imk);
        first = false;
    }
    psx_text_append(buf, size, &at, "]\n  }");
    return at;
}

// Ring contents stay, but zeroed sequences hide them from the JSON. The environment is read again
// on next use.
void dirty_ram_xprobe_test_support_reset(void) {
    s_watch_count = 0;
    s_watch_parsed = false;
    s_env_thresholds_read = false;
    s_xprobe_tripped = 0;
    g_xprobe_frame_trip = g_xprobe_stk_kb = g_xprobe_warmup = 0;
    // Makes the next note open a fresh frame, which also zeroes the nesting depth, without closing
    // a summary.
    s_cur_frame = -1;
    s_cur_crossings = s_cur_a954 = s_cur_max_depth = s_cur_max_stk = 0;
    s_cur_first_cycle = s_cur_first_seq = 0;
    s_first_depth_frame = -1;
    s_first_depth_cycle = 0;
    g_xdet_seq = 0;
    g_xsum_seq = 0;
}

} // extern "C"
