// The debug server's start-up beyond the socket: the environment options that arm diagnostics
// from the first guest instruction, the diagnostic rings the command families read (zero-filled
// once, so their pages cost memory only when written), the built-in trace ranges and the
// function-trace filter. Options that do not parse say so in one line and change nothing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

#include "core/memory.h"
#include "debug_internal.h"
#include "debug_probe.h"
#include "debug_rings.h"
#include "gte.h"

namespace {

// An environment option, "unset" including the empty text.
const char *env(const char *name) {
    const char *v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Returns void so that an option handler, itself void, can report and leave in one statement, as
// in return ignored(...). The line goes to stderr, apart from the stdout lines that announce what
// was armed.
void ignored(const char *name, const char *value, const char *why) {
    std::fprintf(stderr, "velkaroth: %s='%s' ignored (%s)\n", name, value, why);
}

// A whole text as one integer with base prefixes; false when anything is left over.
bool whole_ll(const char *text, long long *out) {
    if (!text || !*text) return false;
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE from
    // earlier would refuse a good number.
    errno = 0;
    char *end = nullptr;
    // Base 0 takes the base from the prefix: "0x10" is 16, "010" is 8 and "10" is ten.
    const long long v = std::strtoll(text, &end, 0);
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    *out = v;
    return true;
}

// Reads the half-open span from begin to end, copied because strtoull needs a terminated text and
// the span usually stops at a separator. Blanks and tabs are trimmed at both ends, and *out is
// written only on success.
bool whole_u32(const char *begin, const char *end, u32 *out, int base) {
    std::string text(begin, static_cast<size_t>(end - begin));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    text = text.substr(start);
    // strtoull accepts a minus and negates in unsigned arithmetic, so "-0xFFFFFFFFFFFFFFFF" would
    // come out as 1 and pass the range check below.
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char *stop = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &stop, base);
    // Text without any digits is caught here too: stop then stays at the first character, which is
    // not the terminator.
    if (*stop != '\0' || errno == ERANGE || v > 0xFFFFFFFFull) return false;
    *out = static_cast<u32>(v);
    return true;
}

void pad_type_option() {
    const char *v = env("PSX_DEBUG_INITIAL_PAD_TYPE");
    if (!v) return;
    long long type = -1;
    if (!whole_ll(v, &type) || type < 0 || type > 2) {
        std::fprintf(stderr, "velkaroth: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", v);
        return;
    }
    debug_pad_cold_boot(static_cast<int>(type));
    std::printf("velkaroth: debug cold-boot pad type=%ld\n", static_cast<long>(type));
}

void record_frame_option() {
    const char *v = env("PSX_RECORD_FRAME");
    if (!v) return;
    long long frame = -1;
    if (!whole_ll(v, &frame)) return ignored("PSX_RECORD_FRAME", v, "expected a frame number");
    debug_record_frame_arm(frame);
}

void read_watch_option() {
    const char *v = env("PSX_READ_WATCH");
    if (!v) return;
    char text[64];
    std::snprintf(text, sizeof text, "%s", v); // only the first 63 characters count
    const char *comma = std::strchr(text, ',');
    if (!comma) return;
    u32 lo = 0, hi = 0;
    if (!whole_u32(text, comma, &lo, 0) || !whole_u32(comma + 1, text + std::strlen(text), &hi, 0))
        return ignored("PSX_READ_WATCH", v, "expected lo,hi");
    debug_read_watch_arm(lo, hi);
}

// Both options fill one probe table: the preset goes in first, then the listed entries, with a
// single reset ahead of whichever comes first.
void probe_options() {
    const char *intro = env("PSX_QV_INTRO_PROBE");
    // Only the first character decides, so "0" and "01" both leave the preset off.
    const bool intro_on = intro && intro[0] != '0';
    if (intro_on) {
        pc_probe_reset(48);
        // atoi gives 0 for text that is not a number, so "yes" selects preset 1 while "3" selects
        // preset 3.
        const int which = std::atoi(intro);
        pc_probe_arm_preset(which == 0 ? 1 : which); // set and not "0...": a preset always
    }
    if (const char *list = env("PSX_PC_PROBE")) {
        // With the preset on, the table was already reset above; a second reset here would come
        // after the preset was armed.
        if (!intro_on) pc_probe_reset(48);
        pc_probe_parse_list(list);
    }
    if (pc_probe_count() > 0) {
        pc_probe_set_armed(1);
        std::printf("velkaroth: pc_probe armed (%d pcs)\n", pc_probe_count());
    }
}

void cycle_watch_option() {
    const char *v = env("PSX_CYC_WATCH");
    if (!v) return;
    // The end is optional: without a dash the whole text is the pc and end stays 0.
    const char *dash = std::strchr(v, '-');
    u32 pc = 0, end = 0;
    if (!whole_u32(v, dash ? dash : v + std::strlen(v), &pc, 0) ||
        (dash && !whole_u32(dash + 1, v + std::strlen(v), &end, 0)))
        return ignored("PSX_CYC_WATCH", v, "expected pc or pc-end");
    long long n = 16;
    if (const char *count = env("PSX_CYC_WATCH_N")) {
        // A bad hit count does not cancel the watch, which is still armed with the default of 16.
        if (!whole_ll(count, &n)) {
            ignored("PSX_CYC_WATCH_N", count, "expected a number of hits");
            n = 16;
        }
    }
    // Clamped to 1..1024 while still signed, so -5 gives 1 and not a huge unsigned count; 5000
    // gives 1024.
    const u32 max_hits = n < 2 ? 1u : n > 1024 ? 1024u : static_cast<u32>(n);
    cyc_watch_arm(pc, end, max_hits);
    std::printf("velkaroth: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", pc, end, max_hits);
}

// lo, a separator of , - : or ; (blanks or tabs around it), hi.
void fn_filter_option() {
    // Set before the option is looked at, so an unset or refused one leaves the full range with a
    // last argument of 0.
    fn_trace_filter_set(0, 0xFFFFFFFFu, 0);
    const char *v = env("PSX_FN_FILTER");
    if (!v) return;
    const char *sep = std::strpbrk(v, ",-:;");
    u32 lo = 0, hi = 0;
    if (!sep || !whole_u32(v, sep, &lo, 0) || !whole_u32(sep + 1, v + std::strlen(v), &hi, 0) || hi <= lo)
        return ignored("PSX_FN_FILTER", v, "expected lo-hi with hi above lo");
    fn_trace_filter_set(lo, hi, 1);
}

// Pairs of lo and hi, already in the masked form that debug_wtrace_boot_ranges_parse produces.
const DebugAddrRange kWriteTraceRanges[] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04}, {0xE044, 0xE054},   {0x66940, 0x66954}, {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},   {0x755A, 0x755C},   {0x7520, 0x7524},   {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},   {0x72F0, 0x72F4},   {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40}, {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};
const DebugAddrRange kReadTraceRanges[] = {{0x1F801800, 0x1F801804}, {0x1F801070, 0x1F801078}};

} // namespace

extern "C" {

// Parses comma-separated lo-hi pairs, always as hexadecimal, and returns their number, or -1 with
// the reason in error. "80010000-80010010" yields {0x10000, 0x10010}. The text must not be null
// and out needs room for DEBUG_BOOT_RANGES_MAX entries; after -1 it may hold the ranges read
// before the bad one.
int debug_wtrace_boot_ranges_parse(const char *text, DebugAddrRange *out, char *error, size_t error_size) {
    int n = 0;
    const char *p = text;
    for (;;) {
        // Tested only when another item is due, so exactly DEBUG_BOOT_RANGES_MAX ranges still
        // pass.
        if (n == DEBUG_BOOT_RANGES_MAX) {
            std::snprintf(error, error_size, "more than %d ranges", DEBUG_BOOT_RANGES_MAX);
            return -1;
        }
        const char *comma = std::strchr(p, ',');
        const char *end = comma ? comma : p + std::strlen(p);
        // The search is bounded to this item; in "1000,2000-3000" an unbounded one would take the
        // dash of the second item for the first.
        const char *dash = static_cast<const char *>(std::memchr(p, '-', static_cast<size_t>(end - p)));
        u32 lo = 0, hi = 0;
        if (!dash || !whole_u32(p, dash, &lo, 16) || !whole_u32(dash + 1, end, &hi, 16)) {
            std::snprintf(error, error_size, "range %d: expected hex lo-hi", n + 1);
            return -1;
        }
        // Compared after masking, so "80001000-A0001000" is refused: both ends become 0x1000.
        if ((hi & 0x1FFFFFFFu) <= (lo & 0x1FFFFFFFu)) {
            std::snprintf(error, error_size, "range %d: hi must exceed lo (physical)", n + 1);
            return -1;
        }
        out[n++] = {lo & 0x1FFFFFFFu, hi & 0x1FFFFFFFu};
        if (!comma) return n;
        // A trailing comma starts one more, empty item, which has no dash and fails the whole
        // list.
        p = comma + 1;
    }
}

void debug_startup_read_early_env(void) {
    pad_type_option();
    record_frame_option();
    read_watch_option();
    probe_options();
    cycle_watch_option();
    std::fflush(stdout);
}

void debug_startup_after_listen(void) {
    // The phase sampler runs on a thread of its own, never joined.
    try {
        // The constructor throws when no thread can be started; the empty handler lets start-up go
        // on without the sampler.
        std::thread(phase_sampler_main).detach();
    } catch (...) {
    }
    debug_read_records_alloc();
    debug_rings_alloc_until(kRingFnEntry); // the write rings, then the arming that reads them
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    debug_rings_alloc_until(kRingCount);
    fn_filter_option();
    // The store ring stamps the frame counter's low 32 bits, the first word on this little-endian host.
    pgxp_set_trace_sources(&g_debug_last_store_pc, reinterpret_cast<u32 *>(&s_frame_count));
    wtrace_ranges_set(kWriteTraceRanges, static_cast<int>(std::size(kWriteTraceRanges)));
    if (const char *v = env("PSX_WTRACE_BOOT_RANGES")) {
        DebugAddrRange ranges[DEBUG_BOOT_RANGES_MAX];
        char error[96] = "";
        const int n = debug_wtrace_boot_ranges_parse(v, ranges, error, sizeof error);
        if (n < 0) {
            // One bad range refuses the whole list: no ranges are passed, only the parser's
            // reason.
            wtrace_boot_ranges_set(nullptr, 0, error);
            std::printf("velkaroth: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n",
                        error);
            std::fflush(stdout);
        } else {
            wtrace_boot_ranges_set(ranges, n, "");
        }
    }
    rtrace_ranges_set(kReadTraceRanges, static_cast<int>(std::size(kReadTraceRanges)));
    debug_watchpoints_clear();
    debug_snapshots_clear();
}

} // extern "C"
