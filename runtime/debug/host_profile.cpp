// The host frame stamps, the phase sampler, the guest cycle profile, and the entry points of the
// recorders this edition does not keep (host PC sampler, call-entry profile, starvation ring and
// watchdog). Counters another thread reads are relaxed atomics.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "host_profile.h"
#include "platform.h"

// Records what the guest and host were doing in fixed-size rings and tables that other threads can
// read while recording goes on. Frame stamps guard each slot with a try-lock. The phase sampler
// wakes every millisecond and sorts what it finds into one-second buckets and two hot-function
// tables. The guest cycle profile appends a sample whenever the core's cycle hook fires and
// publishes it through a release store of its total. Records are addressed by a running number,
// and a reader must expect a refusal for one that has been overwritten.
extern "C" u32 g_psx_last_fn_entry; // written by every generated prologue

namespace {

using ull = unsigned long long;

// [SECTION] Frame stamps

struct FrameSlot {
    // busy is a try-lock that guards the plain fields below. commit holds the stamp's number plus
    // one, so 0 means never written and a reader can tell which stamp occupies the slot.
    std::atomic<u32> busy{0};
    std::atomic<u64> commit{0};
    u64 time_us = 0;
    u32 frame = 0, value_a = 0, value_b = 0, page_faults = 0, io_read_kib = 0;
};
std::atomic<u64> s_frame_seq{0};
FrameSlot *s_frames = new FrameSlot[HOST_FRAME_CAP]; // allocated once, never freed

// [SECTION] Phase sampler

struct AtomicBucket {
    // All ones marks a bucket never used; a real second cannot reach it, so the first sample
    // always clears the bucket.
    std::atomic<u64> sec{~0ull};
    std::atomic<u32> total{0}, interp{0}, native{0}, stat{0}, gpu{0}, exc{0};
};
AtomicBucket s_phase[PHASE_BUCKETS];
std::atomic<u64> s_phase_samples_all{0}, s_phase_interp_all{0}, s_phot_native_total{0},
    s_phot_static_total{0};
PhotTable *s_phot = new PhotTable();  // native overlay units
PhotTable *s_phots = new PhotTable(); // static generated functions

// A load followed by a store, not an atomic increment: correct only while a single thread writes
// the counter. Readers on other threads still get whole values.
void bump(std::atomic<u32> &c) { c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
void bump(std::atomic<u64> &c) { c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

// Only the sampler thread writes a table; the debug server copies it with relaxed loads.
template <class T> T relaxed_load(const T &v) {
    // atomic_ref needs a non-const object, hence the cast; the value is only read.
    return std::atomic_ref<T>(const_cast<T &>(v)).load(std::memory_order_relaxed);
}
template <class T> void relaxed_store(T &v, T x) { std::atomic_ref<T>(v).store(x, std::memory_order_relaxed); }

// [SECTION] Guest cycle profile

GuestCycleSample *s_gcp = new GuestCycleSample[GCP_CAP]();
// The number of samples ever recorded, not the number held. Storing it is what makes a finished
// sample visible to readers.
std::atomic<u64> s_gcp_total{0};

} // namespace

extern "C" {

// [SECTION] Frame stamps -------------------------------------------------------------------

void host_frame_stamp(u32 frame, u32 value_a, u32 value_b) {
    host_span_note_frame(frame);
    // Each call takes its own number, so host_frame_stamp_total also counts stamps that are
    // dropped below. The mask picks the slot, which requires HOST_FRAME_CAP to be a power of two.
    const u64 s = s_frame_seq.fetch_add(1, std::memory_order_relaxed);
    FrameSlot &slot = s_frames[s & (HOST_FRAME_CAP - 1)];
    u32 idle = 0;
    // A slot held by a reader or another writer is not waited for: the stamp is lost, and the
    // frame is not delayed.
    if (!slot.busy.compare_exchange_strong(idle, 1, std::memory_order_acquire)) return;
    // A late caller must not overwrite a newer stamp. If number 5 arrives after 5 + HOST_FRAME_CAP
    // was stored in the same slot, commit is already 6 + HOST_FRAME_CAP and number 5 is dropped.
    if (s >= slot.commit.load(std::memory_order_relaxed)) {
        slot.time_us = host_clock_us();
        slot.frame = frame;
        slot.value_a = value_a;
        slot.value_b = value_b;
        slot.page_faults = 0;
        slot.io_read_kib = 0;
        u64 v = 0;
        // A failed query leaves its field at 0. Bytes read become KiB by the shift of 10.
        if (psx_process_page_faults(&v)) slot.page_faults = static_cast<u32>(v);
        if (psx_process_read_bytes(&v)) slot.io_read_kib = static_cast<u32>(v >> 10);
        slot.commit.store(s + 1, std::memory_order_relaxed);
    }
    slot.busy.store(0, std::memory_order_release);
}

u64 host_frame_stamp_total(void) { return s_frame_seq.load(std::memory_order_relaxed); }

// Copies stamp n and returns 1, or returns 0 if it is not available. Any output pointer may be
// null.
int host_frame_stamp_get(u64 n, u32 *frame, u64 *time_us, u32 *value_a, u32 *value_b, u32 *page_faults,
                         u32 *io_read_kib) {
    const u64 total = host_frame_stamp_total();
    // The range test comes first, so total - n cannot wrap. It refuses numbers not yet given out
    // and those a full ring behind.
    if (n >= total || total - n > HOST_FRAME_CAP) return 0;
    FrameSlot &slot = s_frames[n & (HOST_FRAME_CAP - 1)];
    u32 idle = 0;
    if (!slot.busy.compare_exchange_strong(idle, 1, std::memory_order_acquire)) return 0;
    int ok = 0;
    // The number may have been handed out but dropped or not yet written. The slot then still
    // holds another stamp, which must not pass for n.
    if (slot.commit.load(std::memory_order_relaxed) == n + 1) {
        if (frame) *frame = slot.frame;
        if (time_us) *time_us = slot.time_us;
        if (value_a) *value_a = slot.value_a;
        if (value_b) *value_b = slot.value_b;
        if (page_faults) *page_faults = slot.page_faults;
        if (io_read_kib) *io_read_kib = slot.io_read_kib;
        ok = 1;
    }
    slot.busy.store(0, std::memory_order_release);
    return ok;
}

// [SECTION] Host PC sampler (not kept) -----------------------------------------------------

int host_sampler_supported(void) { return 0; }
u64 host_sampler_seq(void) { return 0; }
void *host_sampler_image_base(void) { return nullptr; }
int host_sampler_get(u64, HostSampleRecord *) { return 0; } // the count is 0: no record n exists

// [SECTION] Phase sampler ------------------------------------------------------------------

void phot_add_to(u32 *keys, u64 *counts, u64 *drops, u32 addr) {
    // Counts one hit for addr in an open-addressed hash table. 0 marks a free slot, so address 0
    // cannot be counted and is ignored.
    if (addr == 0) return;
    // The lowest two bits are dropped before hashing, as they are always 0 for word-aligned code
    // addresses.
    const u32 h = (addr >> 2) * 2481u;
    for (u32 i = 0; i < PHOT_PROBES; i++) {
        const u32 slot = (h + i) & (PHOT_SLOTS - 1);
        const u32 key = keys[slot];
        if (key == addr) {
            relaxed_store(counts[slot], counts[slot] + 1);
            return;
        }
        // Entries are never removed while sampling, so the first free slot proves that addr is not
        // further along the probe path.
        if (key == 0) {
            relaxed_store(counts[slot], u64{1});
            relaxed_store(keys[slot], addr);
            return;
        }
    }
    // All probed slots belong to other addresses. The hit goes to drops, so the loss stays visible
    // and a full table costs no endless search.
    relaxed_store(*drops, *drops + 1);
}

// Adds one sample to the bucket of second sec. Buckets are reused in a ring: the first sample of a
// new second finds a different stamp and clears the counters before counting.
void phase_sampler_tick(u64 sec) {
    AtomicBucket &b = s_phase[sec & (PHASE_BUCKETS - 1)];
    if (b.sec.load(std::memory_order_relaxed) != sec) {
        for (auto *c : {&b.total, &b.interp, &b.native, &b.stat, &b.gpu, &b.exc})
            c->store(0, std::memory_order_relaxed);
        b.sec.store(sec, std::memory_order_relaxed);
    }
    bump(b.total);
    bump(s_phase_samples_all);
    // Phases outside 1 to 4 count only in total, so total minus the four phase counters gives
    // their share.
    switch (psx_exec_phase()) {
    case 1:
        bump(b.interp);
        bump(s_phase_interp_all);
        break;
    case 2:
        // No native overlay unit runs in this edition: the unit in progress is always 0.
        bump(b.native);
        bump(s_phot_native_total);
        phot_add_to(s_phot->keys, s_phot->counts, &s_phot->drops, 0);
        break;
    case 3:
        bump(b.stat);
        bump(s_phot_static_total);
        phot_add_to(s_phots->keys, s_phots->counts, &s_phots->drops, g_psx_last_fn_entry);
        break;
    case 4:
        bump(b.gpu);
        break;
    default:
        break;
    }
    // Counted in addition to the phase, so exc overlaps the other counters and must not be added
    // to them.
    if (psx_get_in_exception()) bump(b.exc);
}

// Never returns, so it needs a thread of its own. At one sample per millisecond at best, a full
// bucket holds about 1000 samples, and fewer when the host sleeps longer.
void phase_sampler_main(void) {
    for (;;) {
        psx_host_sleep_ms(1);
        phase_sampler_tick(psx_host_mono_ms() / 1000);
    }
}

// index is masked, so a second can be passed directly. The caller must compare out->sec with the
// second it wanted, because the bucket may hold an older one or none.
void phase_bucket_read(unsigned index, PhaseBucket *out) {
    const AtomicBucket &b = s_phase[index & (PHASE_BUCKETS - 1)];
    out->sec = b.sec.load(std::memory_order_relaxed);
    out->total = b.total.load(std::memory_order_relaxed);
    out->interp = b.interp.load(std::memory_order_relaxed);
    out->native = b.native.load(std::memory_order_relaxed);
    out->stat = b.stat.load(std::memory_order_relaxed);
    out->gpu = b.gpu.load(std::memory_order_relaxed);
    out->exc = b.exc.load(std::memory_order_relaxed);
}

u64 phase_samples_all(void) { return s_phase_samples_all.load(std::memory_order_relaxed); }
u64 phase_interp_all(void) { return s_phase_interp_all.load(std::memory_order_relaxed); }
u64 phot_native_total(void) { return s_phot_native_total.load(std::memory_order_relaxed); }
u64 phot_static_total(void) { return s_phot_static_total.load(std::memory_order_relaxed); }
// Entries are copied one by one while the sampler may be counting, so the copy can mix moments by
// a few hits.
void phot_table_copy(int static_set, PhotTable *out) {
    const PhotTable &t = static_set ? *s_phots : *s_phot;
    for (u32 i = 0; i < PHOT_SLOTS; i++) {
        out->keys[i] = relaxed_load(t.keys[i]);
        out->counts[i] = relaxed_load(t.counts[i]);
    }
    out->drops = relaxed_load(t.drops);
}

// The tables are replaced by plain assignment and the counters have a single writer, so the
// sampler thread must not run during the reset.
void phase_sampler_reset_for_tests(void) {
    for (auto &b : s_phase) {
        b.sec.store(~0ull, std::memory_order_relaxed);
        for (auto *c : {&b.total, &b.interp, &b.native, &b.stat, &b.gpu, &b.exc})
            c->store(0, std::memory_order_relaxed);
    }
    for (auto *c : {&s_phase_samples_all, &s_phase_interp_all, &s_phot_native_total, &s_phot_static_total})
        c->store(0, std::memory_order_relaxed);
    *s_phot = PhotTable();
    *s_phots = PhotTable();
}

// [SECTION] Guest cycle profile ------------------------------------------------------------

void gcp_record(u64 cycle, u32 weight) {
    // Runs as the core's cycle sample hook. A relaxed load is enough because only this function
    // changes the total.
    const u64 n = s_gcp_total.load(std::memory_order_relaxed);
    GuestCycleSample &s = s_gcp[n & (GCP_CAP - 1)];
    s.cycle = cycle;
    s.frame = static_cast<u32>(s_frame_count);
    s.block = 0; // no per-block entry stamp in this edition
    s.fn = g_psx_last_fn_entry;
    s.ra = debug_guest_ra();
    s.native = 0; // no native overlay units in this edition
    s.disp = g_debug_current_func_addr;
    s.weight = weight;
    s.phase = static_cast<u8>(psx_exec_phase());
    // Bit 0 tells gcp_sample_fn to leave this sample out of the freeze heartbeat's diversity
    // count.
    s.flags = psx_get_in_exception() ? 1 : 0;
    // The release store comes after all fields and pairs with the acquire load in
    // guest_cycle_profile_total: whoever sees the new total also sees the sample filled in.
    s_gcp_total.store(n + 1, std::memory_order_release);
}

// Connects the profile to the core's cycle counter and returns the period in use, 4096 cycles
// unless the environment sets another.
int guest_cycle_profile_install(void) {
    u32 period = 4096;
    const char *text = std::getenv("PSX_GCP_PERIOD");
    if (text && *text) {
        char *end = nullptr;
        // Base 0 accepts decimal, 0x and octal forms: 0x1000 means 4096, but 010 means 8. The text
        // must be consumed to its end, so "4096x" is refused and the default stays.
        const unsigned long v = std::strtoul(text, &end, 0);
        if (end && *end == 0 && v <= 0xFFFFFFFFul)
            period = static_cast<u32>(v);
        else
            std::fprintf(stderr,
                         "velkaroth: PSX_GCP_PERIOD='%s' ignored (not a number of cycles; 4096 stands)\n",
                         text);
    }
    psx_cycle_sample_hook = gcp_record;
    psx_cycle_sample_period = period;
    return static_cast<int>(period);
}

u32 guest_cycle_profile_period(void) { return psx_cycle_sample_period; }
u64 guest_cycle_profile_total(void) { return s_gcp_total.load(std::memory_order_acquire); }
u32 guest_cycle_profile_capacity(void) { return GCP_CAP; }
// The ring holds the last GCP_CAP samples: with a total of GCP_CAP + 5 the oldest number still
// held is 5.
u64 guest_cycle_profile_oldest(void) {
    const u64 n = guest_cycle_profile_total();
    return n < GCP_CAP ? 0 : n - GCP_CAP;
}
int guest_cycle_profile_get(u64 n, GuestCycleSample *out) {
    const u64 total = guest_cycle_profile_total();
    // n must lie between the oldest number held and total - 1. Testing n >= total first keeps the
    // subtraction from wrapping.
    if (!out || n >= total || total - n > GCP_CAP) return 0;
    *out = s_gcp[n & (GCP_CAP - 1)];
    return 1;
}

// [SECTION] Recorders kept as entry points only --------------------------------------------

int ce_profile_json(char *buf, int size) {
    // Always the same empty profile, so callers get valid JSON with no frames.
    const int n =
        std::snprintf(buf, size > 0 ? static_cast<size_t>(size) : 0,
                      "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,"
                      "\"kb\":%u,\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},"
                      "\"frames\":[]}",
                      4294967295u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
    // snprintf reports the length it wanted, so a cut text is corrected to what the buffer holds:
    // size 10 returns 9. With size 0 nothing is written and the full length is returned.
    return n < 0 ? 0 : (size > 0 && n >= size ? size - 1 : n);
}

void starvation_ring_record(u8, u8, u8, u16) {}
void starvation_ring_reset(void) {}
void starvation_ring_pc_sample(void) {}
u64 starvation_ring_total(void) { return 0; }
int starvation_ring_get(u64, void *) { return 0; }
void starvation_watchdog_heartbeat(void) {}
void starvation_watchdog_check(void) {}

} // extern "C"

// Appends a header and one row per sample whose frame lies in frame_lo to frame_hi, both included;
// out is not cleared first. rows and weight receive the sums over the rows written and may be
// null.
void guest_cycle_profile_csv(std::string &out, u64 frame_lo, u64 frame_hi, u64 *rows, u64 *weight) {
    out += "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n";
    u64 r = 0, w = 0;
    // The end is fixed before the loop, so samples recorded meanwhile do not prolong the export.
    // Those overwritten meanwhile are refused by the getter and skipped.
    const u64 total = guest_cycle_profile_total();
    char line[160];
    for (u64 n = guest_cycle_profile_oldest(); n < total; n++) {
        GuestCycleSample s;
        if (!guest_cycle_profile_get(n, &s) || s.frame < frame_lo || s.frame > frame_hi) continue;
        // Even with every field at its widest a row has 131 characters, so it fits in line and len
        // is the length really written.
        const int len = std::snprintf(line, sizeof line, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n",
                                      static_cast<ull>(n), static_cast<ull>(s.cycle), s.frame, s.weight,
                                      s.phase, s.flags, s.block, s.fn, s.ra, s.native, s.disp);
        out.append(line, static_cast<size_t>(len));
        r++;
        w += s.weight;
    }
    if (rows) *rows = r;
    if (weight) *weight = w;
}
