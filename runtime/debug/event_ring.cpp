// The always-on event ring: interrupt delivery and gating, status changes, DMA kicks and
// completions and the scheduling of device events, each with the interrupt registers and the
// execution mode of the moment, in a static ring of 65,536; and its JSON forms (a file and a
// reply's object).
#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/cyc_inline.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "debug_recorders.h"
#include "overlays.h"

namespace {

EventRingRecord s_ring[PSX_EVENT_RING];
u64 s_count;

const char *const kKinds[] = {"NONE",         "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE",
                              "ISTAT_CHANGE", "DMA_KICK",    "DMA_DONE", "MODE",
                              "DMA_SCHED",    "ENQ",         "DEQ"};

} // namespace

extern "C" {

void event_ring_record_aux(u16 kind, u8 detail, u32 aux) {
    EventRingRecord &r = s_ring[s_count & (PSX_EVENT_RING - 1)];
    r.seq = s_count++;
    r.cycle = psx_cyc_now();
    r.pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.ovl = 0; // the overlay loader names no unit in progress in this build
    r.istat = i_stat;
    r.imask = i_mask;
    r.aux = aux;
    r.kind = kind;
    r.mode = g_call_unit_depth > 0 ? 2 : dirty_ram_interp_is_active() ? 3 : 1;
    r.detail = detail;
}

void event_ring_record(u16 kind, u8 detail) { event_ring_record_aux(kind, detail, 0); }

u64 event_ring_total(void) { return s_count; }
void event_ring_get(EventRingRecord *out, u64 n) {
    if (out) *out = s_ring[n & (PSX_EVENT_RING - 1)];
}

void event_ring_clear(void) {
    std::memset(s_ring, 0, sizeof(EventRingRecord) * (s_count < PSX_EVENT_RING ? s_count : PSX_EVENT_RING));
    s_count = 0;
}

const char *event_ring_kind_name(unsigned kind) { return kind <= 10 ? kKinds[kind] : "NONE"; }

const char *event_ring_mode_name(unsigned mode) {
    switch (mode) {
    case 1:
        return "STATIC";
    case 2:
        return "NATIVE_OVERLAY";
    case 3:
        return "INTERP";
    default:
        return "UNKNOWN";
    }
}

// Formatted by hand: a full ring is 65,536 of them, and a general printf per record is most of
// a dump's time. The text is that of the printf format the file's readers know.
int event_ring_format(const EventRingRecord *r, char *out, int size) {
    char buf[512];
    char *p = buf;
    auto lit = [&](const char *t) { // literals and the names: each well under 32 bytes
        const size_t n = strnlen(t, 32);
        std::memcpy(p, t, n);
        p += n;
    };
    auto dec = [&](unsigned long long v) { p = std::to_chars(p, buf + sizeof buf, v).ptr; };
    auto hex = [&](u32 v) {
        static const char kDigits[] = "0123456789ABCDEF";
        *p++ = '"';
        *p++ = '0';
        *p++ = 'x';
        for (int sh = 28; sh >= 0; sh -= 4)
            *p++ = kDigits[(v >> sh) & 15u];
        *p++ = '"';
    };
    lit("{\"seq\":");
    dec(r->seq);
    lit(",\"cycle\":");
    dec(r->cycle);
    lit(",\"kind\":\"");
    lit(event_ring_kind_name(r->kind));
    lit("\",\"mode\":\"");
    lit(event_ring_mode_name(r->mode));
    lit("\",\"pc\":");
    hex(r->pc);
    lit(",\"func\":");
    hex(r->func);
    lit(",\"ovl\":");
    hex(r->ovl);
    lit(",\"istat\":");
    hex(r->istat);
    lit(",\"imask\":");
    hex(r->imask);
    lit(",\"detail\":");
    dec(r->detail);
    lit(",\"aux\":");
    hex(r->aux);
    *p++ = '}';
    const int len = static_cast<int>(p - buf);
    if (size > 0) {
        const int n = len < size ? len : size - 1;
        std::memcpy(out, buf, static_cast<size_t>(n));
        out[n] = '\0';
    }
    return len;
}

int event_ring_dump_json(char *buf, int size, int n) {
    if (!buf || size <= 0) return 0;
    if (n <= 0) n = 256;
    u64 k = static_cast<u64>(n);
    if (k > s_count) k = s_count;
    if (k > PSX_EVENT_RING) k = PSX_EVENT_RING;
    int len = std::snprintf(buf, static_cast<size_t>(size), "{\"total\":%llu,\"events\":[",
                            static_cast<unsigned long long>(s_count));
    if (len < 0 || len >= size) return len < 0 ? 0 : size - 1;
    for (u64 i = 0; i < k && len < size - 600; ++i) {
        if (i) buf[len++] = ',';
        len += event_ring_format(&s_ring[(s_count - k + i) & (PSX_EVENT_RING - 1)], buf + len, size - len);
    }
    if (len + 3 <= size) {
        std::memcpy(buf + len, "]}", 3);
        len += 2;
    }
    return len;
}

} // extern "C"
