// The whole-machine state file: a 36-byte header and sections (CPU context, RAM, every device, the
// cache tags, the code-change bitmap and a few scalars), each stored plain or zlib-compressed. Every
// device serialises itself; this unit owns the container, the order, the checks, and the rule that
// a load validates the whole blob before it touches the machine and undoes itself when a device
// refuses its section anyway.
#include <zlib.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cdrom.h"
#include "core/code_change.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"
#include "debug.h"
#include "gpu.h"
#include "gte.h"
#include "mdec.h"
#include "platform.h"
#include "sio.h"
#include "spu.h"
#include "state_internal.h"

using namespace psx_state;

namespace {

// Mixed into the header's layout cookie by save_to and expected back by boot_state_check_buffer;
// changing it makes existing files fail the layout check.
constexpr u32 kLayoutXor = 0xEFC26E8Eu;
// Mixed in as well while 8 MB of RAM are active, which lets the check tell a plain RAM size
// mismatch from any other layout difference.
constexpr u32 kRam8mbXor = 0x384D4252u;
constexpr u32 kCompressFrom = 256;
constexpr size_t kVramBytes = 1024u * 512u * 2u;
constexpr u32 kSchedBytes = 48;
constexpr u32 kTimerBytes = 48;

// [SECTION] VRAM mirror ----------------------------------------------------------------------
// A copy of VRAM that raw saves keep up to date row by row while dirty-row tracking is on, so that
// a snapshot copies only what the GPU changed since the previous one.
u16 s_mirror[1024 * 512];
// False when the mirror may differ from VRAM in rows that the dirty mask does not show; the next
// raw save then copies everything.
bool s_mirror_valid;
// Figures on the last VRAM save for the two query functions; 512 rows stands for a full copy.
u32 s_last_dirty_rows = 512;
int s_last_incremental;

// The one-shot capture armed for the start of the game proper.
char s_capture_path[512];
u32 s_capture_bios, s_capture_entry;
bool s_capture_armed;

u32 ram_mode_term() { return psx_ram_8mb_active() ? kRam8mbXor : 0u; }

// [SECTION] Writer ---------------------------------------------------------------------------

struct Writer {
    u8 *buf = nullptr; // malloc'd; handed to the caller on success
    size_t len = 0, cap = 0;
    bool raw = false;

    ~Writer() { std::free(buf); }
    bool reserve(size_t more) {
        // Tested as a subtraction so that len + more cannot wrap around.
        if (more > static_cast<size_t>(INT64_MAX) - len) return false;
        const size_t need = len + more;
        if (need <= cap) return true;
        // Starts at 256 KiB and doubles, so a need of 1000000 bytes ends at 1048576.
        size_t c = cap ? cap : 262144;
        while (c < need) {
            if (c > static_cast<size_t>(INT64_MAX) / 2) return false;
            c *= 2;
        }
        // The result goes to a temporary because a failed realloc leaves the old block alive;
        // assigning it straight to buf would leak that block.
        u8 *n = static_cast<u8 *>(std::realloc(buf, c));
        if (!n) return false;
        buf = n;
        cap = c;
        return true;
    }
    bool put(const void *p, size_t n) {
        // An empty payload may come with a null pointer, which must not reach memcpy.
        if (n == 0) return true;
        if (!reserve(n)) return false;
        std::memcpy(buf + len, p, n);
        len += n;
        return true;
    }
};

// Writes one record: id at 0, the compression flag at 4, the stored length at 8, then the payload.
// For a compressed section the length includes the four bytes in front of the zlib data.
bool write_section_raw(Writer &w, u32 id, u32 compressed, const void *payload, u64 len) {
    if (!payload && len) return false;
    u8 rec[BOOT_STATE_SECTION_BYTES];
    wr32(rec, id);
    wr32(rec + 4, compressed);
    wr64(rec + 8, len);
    return w.put(rec, sizeof rec) && w.put(payload, static_cast<size_t>(len));
}

// Compressed at level 1 from 256 bytes on (kept compressed even when that is not smaller), unless
// the writer is raw; a compression that cannot run stores the payload plain.
bool write_section(Writer &w, u32 id, const void *payload, u64 len) {
    if (!payload && len) return false;
    // The plain length is kept in 32 bits ahead of the compressed data, so larger payloads have to
    // be stored plain.
    if (!w.raw && len >= kCompressFrom && len < (1ull << 32)) {
        const uLong bound = compressBound(static_cast<uLong>(len));
        std::unique_ptr<u8[]> z(new (std::nothrow) u8[4 + bound]);
        if (z) {
            uLongf zlen = bound;
            // parse needs the plain length before it inflates, to size its buffer and to check the
            // result against it.
            wr32(z.get(), static_cast<u32>(len));
            if (compress2(z.get() + 4, &zlen, static_cast<const Bytef *>(payload), static_cast<uLong>(len), 1) ==
                Z_OK)
                return write_section_raw(w, id, 1, z.get(), 4 + static_cast<u64>(zlen));
        }
    }
    return write_section_raw(w, id, 0, payload, len);
}

// A device section: its byte count, a buffer of that size (at least one byte), its writer.
template <typename Bytes, typename Fill>
bool write_device_section(Writer &w, u32 id, Bytes bytes, Fill fill) {
    const u64 n = static_cast<u64>(bytes());
    // The buffer starts zeroed, so bytes that a device's writer leaves alone are the same in every
    // save instead of being stray heap contents. The writer must not go beyond the size that
    // bytes() reported.
    std::unique_ptr<u8[]> b(new (std::nothrow) u8[n ? n : 1]());
    if (!b) return false;
    fill(b.get());
    return write_section(w, id, b.get(), n);
}

bool write_timer_section(Writer &w) {
    u16 counts[3], targets[3];
    u32 modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    // Grouped by field, not by timer: counts at 0, modes at 6, targets at 18, toggles at 24 and
    // fractions at 36, 48 bytes in all. The modes are not aligned, hence the byte-wise writes;
    // apply_section uses the same offsets.
    u8 p[kTimerBytes];
    for (int i = 0; i < 3; ++i) {
        wr16(p + 2 * i, counts[i]);
        wr32(p + 6 + 4 * i, modes[i]);
        wr16(p + 18 + 2 * i, targets[i]);
        wr32(p + 24 + 4 * i, toggles[i]);
        wr32(p + 36 + 4 * i, fracs[i]);
    }
    return write_section(w, BOOT_STATE_TIMERS, p, sizeof p);
}

void read_back_vram(u16 *dst) { gr_vram_transfer_out(0, 0, 1024, 512, dst); }

// Brings the mirror up to date: only the dirty rows while it is valid and tracking says which.
void sync_vram_mirror_for_save() {
    // Without tracking nothing says which rows changed, so the whole picture is copied.
    if (!gpu_vram_dirty_tracking()) {
        if (const u16 *live = gpu_get_vram())
            std::memcpy(s_mirror, live, kVramBytes);
        else
            read_back_vram(s_mirror);
        s_mirror_valid = true;
        s_last_dirty_rows = 512;
        s_last_incremental = 0;
        return;
    }
    const int rows = gpu_vram_dirty_row_count();
    s_last_dirty_rows = static_cast<u32>(rows);
    if (const u16 *live = gpu_get_vram()) {
        // A partial copy needs a mirror that was right at the last clear of the mask, since clean
        // rows are taken over as they are.
        const bool incremental = rows < 512 && s_mirror_valid;
        if (incremental) {
            const u64 *mask = gpu_vram_dirty_mask();
            // Row r is bit r % 64 of word r / 64, so row 130 is bit 2 of word 2. A row is 1024
            // pixels of two bytes, hence 2048 bytes.
            for (int r = 0; r < 512; ++r)
                if ((mask[r / 64] >> (r % 64)) & 1u) std::memcpy(s_mirror + r * 1024, live + r * 1024, 2048);
        } else {
            std::memcpy(s_mirror, live, kVramBytes);
            s_mirror_valid = true;
        }
        s_last_incremental = incremental;
        // A self-check that compares the mirror with a full read-back. On a difference it reports
        // and adopts the read-back, so the save still gets the right picture; without memory for
        // the copy it is skipped.
        if (gpu_vram_dirty_verify_enabled()) {
            std::unique_ptr<u16[]> check(new (std::nothrow) u16[1024 * 512]);
            if (check) {
                read_back_vram(check.get());
                if (std::memcmp(check.get(), s_mirror, kVramBytes) != 0) {
                    std::fprintf(stderr,
                                 "velkaroth: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                                 s_last_dirty_rows, s_last_incremental);
                    std::memcpy(s_mirror, check.get(), kVramBytes);
                    s_last_incremental = 0;
                    s_last_dirty_rows = 512;
                }
            }
        }
    } else {
        // No VRAM copy is directly readable here, so rows cannot be picked out and all of it is
        // read back.
        read_back_vram(s_mirror);
        s_mirror_valid = true;
        s_last_dirty_rows = 512;
        s_last_incremental = 0;
    }
    // Must follow the copy: clearing earlier would lose rows that the mirror has not taken in yet.
    // The mirror is complete from here on, so even if the save fails later the next one can build
    // on it.
    gpu_vram_dirty_clear();
}

// Leaves the mirror and the dirty mask alone, so the next raw save still sees every row that
// changed since the previous sync.
bool write_vram_section_full(Writer &w) {
    std::unique_ptr<u16[]> v(new (std::nothrow) u16[1024 * 512]);
    if (!v) return false;
    read_back_vram(v.get());
    s_last_dirty_rows = 512;
    s_last_incremental = 0;
    return write_section(w, BOOT_STATE_VRAM, v.get(), kVramBytes);
}

bool write_vram_section(Writer &w) {
    // The raw path writes straight from the mirror and saves both the temporary buffer and the
    // full read-back.
    if (w.raw && gpu_vram_dirty_tracking()) {
        sync_vram_mirror_for_save();
        return write_section_raw(w, BOOT_STATE_VRAM, 0, s_mirror, kVramBytes);
    }
    return write_vram_section_full(w);
}

// LZCR as the GTE derives it from LZCS: the run of leading bits equal to the sign bit.
u32 lzcr_of(u32 lzcs) {
    const u32 x = lzcs ^ static_cast<u32>(static_cast<i32>(lzcs) >> 31);
    return x == 0 ? 32u : static_cast<u32>(__builtin_clz(x));
}

// Writes the header and then the sections in the order in which a load applies them, so moving a
// section here also changes the restore. Returns false at the first write that fails; the partial
// buffer belongs to the Writer.
bool save_to(Writer &w, CPUState *cpu, u32 bios_checksum, u32 entry_pc) {
    const u32 mod_bytes = psx_mod_memory_snapshot_bytes();
    const bool scaled = psx_guest_cycle_scale_config() != 1;
    const u32 cookie = psx_mod_memory_layout_cookie() ^ ram_mode_term() ^ kLayoutXor;
    // 19 sections are written in any case and two depend on the configuration. parse reads exactly
    // this many, so a section added below has to be counted here as well.
    const u32 count = 19u + (mod_bytes != 0) + scaled;

    // Pending cycles are booked and the devices and the SPU brought up to that time first, so that
    // the sections describe one and the same moment.
    psx_cyc_batch_flush_fn();
    psx_devices_service_to_now();
    spu_catch_up();

    u8 hdr[BOOT_STATE_HEADER_BYTES];
    // Nine words at offsets 0 to 32, read back by offset in boot_state_check_buffer; parse takes
    // the section count from offset 28.
    const u32 fields[9] = {BOOT_STATE_MAGIC,  BOOT_STATE_VERSION,         bios_checksum, entry_pc, psx_game_codegen_hash(),
                           BOOT_STATE_ABI_TAG, BOOT_STATE_CODEGEN_VERSION, count,         cookie};
    for (int i = 0; i < 9; ++i)
        wr32(hdr + 4 * i, fields[i]);
    if (!w.put(hdr, sizeof hdr)) return false;

    u8 block[PSX_CPU_SAVE_BYTES];
    psx_cpu_save_block(cpu, block);
    // Register 31 is derived from register 30 here, so the saved block does not depend on what
    // cpu->gte_data[31] happens to hold.
    wr32(block + offsetof(CPUState, gte_data) + 31 * 4, lzcr_of(cpu->gte_data[30]));
    if (!write_section(w, BOOT_STATE_CPU, block, sizeof block)) return false;
    if (!write_section(w, BOOT_STATE_RAM, memory_get_ram_ptr(), memory_get_ram_bytes())) return false;
    if (!write_section(w, BOOT_STATE_SCRATCHPAD, memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_SIZE)) return false;
    // Left out when the mods own no memory; parse demands the section when the loading machine has
    // some.
    if (mod_bytes &&
        !write_device_section(w, BOOT_STATE_MOD_MEMORY, psx_mod_memory_snapshot_bytes, psx_mod_memory_snapshot_write))
        return false;

    u8 irq[12];
    wr32(irq, i_stat);
    wr32(irq + 4, i_mask);
    wr32(irq + 8, interrupts_get_cycles_since_vblank());
    if (!write_section(w, BOOT_STATE_IRQ, irq, sizeof irq)) return false;
    if (!write_timer_section(w)) return false;

    psx_cyc_batch_flush_fn();
    u8 cyc[8];
    wr64(cyc, psx_cycle_count);
    // This comes ahead of the SPU and SCHED sections because their restore computes times from the
    // cycle counter.
    if (!write_section(w, BOOT_STATE_CYCLES, cyc, sizeof cyc)) return false;

    if (!write_device_section(
            w, BOOT_STATE_GPU, [] { return gpu_snapshot_bytes(); }, gpu_snapshot_write))
        return false;
    if (!write_vram_section(w)) return false;
    if (!write_device_section(w, BOOT_STATE_SPU, spu_snapshot_bytes, spu_snapshot_write)) return false;
    if (!write_section(w, BOOT_STATE_SPU_RAM, spu_get_ram_ptr(), spu_get_ram_bytes())) return false;
    if (!write_device_section(w, BOOT_STATE_CDROM, cdrom_snapshot_bytes, cdrom_snapshot_write)) return false;
    if (!write_device_section(w, BOOT_STATE_DMA, dma_snapshot_bytes, dma_snapshot_write)) return false;
    if (!write_device_section(w, BOOT_STATE_SIO, sio_snapshot_bytes, sio_snapshot_write)) return false;
    if (!write_device_section(w, BOOT_STATE_MDEC, mdec_snapshot_bytes, mdec_snapshot_write)) return false;

    u8 tags[4096];
    for (int i = 0; i < 1024; ++i)
        wr32(tags + 4 * i, g_psx_icache_tv[i]);
    if (!write_section(w, BOOT_STATE_ICACHE, tags, sizeof tags)) return false;

    const u32 words = dirty_ram_get_bitmap_word_count();
    // The bitmap goes out word by word in the fixed byte order of wr32, like the cache tags above,
    // so the file does not depend on the host's.
    std::vector<u8> bitmap(static_cast<size_t>(words) * 4);
    for (u32 i = 0; i < words; ++i)
        wr32(bitmap.data() + 4 * i, dirty_ram_get_bitmap_word(i));
    if (!write_section(w, BOOT_STATE_DIRTY, bitmap.data(), bitmap.size())) return false;

    u8 started[4] = {static_cast<u8>(fntrace_is_game_started() ? 1 : 0), 0, 0, 0};
    if (!write_section(w, BOOT_STATE_GAME_STARTED, started, sizeof started)) return false;
    if (!write_device_section(w, BOOT_STATE_CD_AUDIO, spu_cd_snapshot_bytes, spu_cd_snapshot_write)) return false;

    // Bytes 0 to 7 hold the two waits, 8 to 40 the 33 load counters, 41 to 43 the register numbers
    // and 44 to 47 the pending delay. The case for SCHED in apply_section mirrors this.
    u8 sched[kSchedBytes] = {};
    // The wait is stored as cycles still to go: ready at 1010 and now at 1000 gives 10, and a time
    // already past gives 0.
    wr32(sched, cpu->gte_ready > psx_cycle_count ? static_cast<u32>(cpu->gte_ready - psx_cycle_count) : 0u);
    wr32(sched + 4, cpu->muldiv_ready > psx_cycle_count ? static_cast<u32>(cpu->muldiv_ready - psx_cycle_count) : 0u);
    std::memcpy(sched + 8, cpu->load_counters, 33);
    sched[41] = cpu->absorbing_reg;
    sched[42] = cpu->last_load_reg;
    sched[43] = cpu->pending_load_reg;
    wr32(sched + 44, cpu->pending_delay);
    if (!write_section(w, BOOT_STATE_SCHED, sched, sizeof sched)) return false;

    // Written at the end and only for a scale other than 1; it must follow the CYCLES section,
    // whose restore clears the fraction.
    if (scaled) {
        u32 gcs[3];
        psx_guest_cycle_scale_snapshot(gcs);
        u8 p[12];
        for (int i = 0; i < 3; ++i)
            wr32(p + 4 * i, gcs[i]);
        if (!write_section(w, BOOT_STATE_GCS, p, sizeof p)) return false;
    }
    return true;
}

// The outputs are set to null and 0 before the work starts, so a failed save leaves nothing for
// the caller to free. On success the caller owns a malloc'd buffer and releases it with free.
bool save_buffer(CPUState *cpu, u32 bios, u32 entry, u8 **out_data, size_t *out_len, bool raw, size_t initial) {
    if (!out_data || !out_len) return false;
    *out_data = nullptr;
    *out_len = 0;
    if (!cpu) return false;
    Writer w;
    w.raw = raw;
    // The first reservation is a guess that saves regrowing; a larger state still fits, since put
    // grows the buffer.
    if (!w.reserve(initial) || !save_to(w, cpu, bios, entry)) return false;
    *out_data = w.buf;
    *out_len = w.len;
    w.buf = nullptr;
    return true;
}

// [SECTION] Reader ---------------------------------------------------------------------------

struct Section {
    u32 id;
    // Points into the caller's blob for a plain section and into owned for a compressed one, so
    // the blob has to outlive the Section.
    const u8 *data;
    u32 len;                 // plain length
    std::unique_ptr<u8[]> owned; // the inflated payload of a compressed section
};

struct Timing {
    double inflate = 0, ram = 0, vram = 0, spuram = 0, other = 0;
};

// Sees the plain payload, after any inflation. Fixed-size sections are checked by length and some
// devices look at the contents too, so most bad input is refused before the machine is touched.
bool length_ok(u32 id, const u8 *data, u32 len) {
    switch (id) {
    case BOOT_STATE_CPU: return len == PSX_CPU_SAVE_BYTES;
    case BOOT_STATE_RAM: return len == memory_get_ram_bytes();
    case BOOT_STATE_SCRATCHPAD: return len == PSX_SCRATCHPAD_SIZE;
    // The 8-byte form lacks the cycles since the last vertical blank, which the restore then takes
    // as 0.
    case BOOT_STATE_IRQ: return len == 12 || len == 8;
    case BOOT_STATE_TIMERS: return len == kTimerBytes;
    case BOOT_STATE_CYCLES: return len == 8;
    case BOOT_STATE_GPU: return len == static_cast<u32>(gpu_snapshot_bytes());
    case BOOT_STATE_VRAM: return len == kVramBytes;
    case BOOT_STATE_SPU: return spu_snapshot_len_ok(static_cast<int>(len)) != 0;
    case BOOT_STATE_SPU_RAM: return len == spu_get_ram_bytes();
    case BOOT_STATE_CDROM: return cdrom_snapshot_validate(data, len) != 0;
    case BOOT_STATE_DMA: return len == dma_snapshot_bytes();
    case BOOT_STATE_SIO: return sio_snapshot_validate(data, len) != 0;
    // A shorter bitmap is accepted and a longer one is not, since its extra words would have no
    // place in this machine.
    case BOOT_STATE_DIRTY: return len % 4 == 0 && len / 4 <= dirty_ram_get_bitmap_word_count();
    case BOOT_STATE_MDEC: return mdec_snapshot_validate(data, len) != 0;
    case BOOT_STATE_ICACHE: return len == 4096;
    case BOOT_STATE_MOD_MEMORY: return psx_mod_memory_snapshot_validate(data, len) != 0;
    // The length test comes first and guards the reads of data[0] to data[3].
    case BOOT_STATE_GAME_STARTED: return len == 4 && data[0] <= 1 && data[1] == 0 && data[2] == 0 && data[3] == 0;
    case BOOT_STATE_GCS: return len == 12;
    case BOOT_STATE_SCHED: return len == kSchedBytes;
    case BOOT_STATE_CD_AUDIO: return len >= 4 && len % 4 == 0;
    default: return true; // unknown ids are carried over and skipped
    }
}

// Splits the blob into its sections, inflating and size-checking each; nothing is applied.
bool parse(const u8 *data, size_t len, std::vector<Section> &out, Timing &t) {
    const u32 count = rd32(data + 28);
    if (count < 1 || count > 256) return false;
    out.clear();
    out.reserve(count);
    size_t pos = BOOT_STATE_HEADER_BYTES;
    // Room for ids 0 to 21; larger ids are unknown here and are not tracked.
    bool seen[22] = {};
    for (u32 i = 0; i < count; ++i) {
        // pos stays at or below len because every accepted payload fits in what is left, so this
        // subtraction cannot wrap.
        if (len - pos < BOOT_STATE_SECTION_BYTES) return false;
        const u32 id = rd32(data + pos), compressed = rd32(data + pos + 4);
        const u64 stored = rd64(data + pos + 8);
        pos += BOOT_STATE_SECTION_BYTES;
        // Comparing with len - pos avoids adding a length from the file to pos, which could
        // overflow.
        if (stored > BOOT_STATE_MAX_BYTES || stored > len - pos) return false;
        Section s{id, data + pos, static_cast<u32>(stored), nullptr};
        if (compressed == 1) {
            if (stored < 4) return false;
            const u32 plain = rd32(data + pos);
            // The limit applies before the allocation, so a damaged length cannot ask for an
            // absurd amount of memory.
            if (plain < 1 || plain > BOOT_STATE_MAX_BYTES) return false;
            s.owned.reset(new (std::nothrow) u8[plain]);
            if (!s.owned) return false;
            const double t0 = boot_state_mono_ms();
            uLongf got = plain;
            const int rc = uncompress(s.owned.get(), &got, data + pos + 4, static_cast<uLong>(stored - 4));
            t.inflate += boot_state_mono_ms() - t0;
            // Data that inflates to less than announced is refused too, since the tail of the
            // buffer would be uninitialised.
            if (rc != Z_OK || got != plain) return false;
            s.data = s.owned.get();
            s.len = plain;
        } else if (compressed != 0) {
            return false;
        }
        pos += static_cast<size_t>(stored);
        if (!length_ok(id, s.data, s.len)) return false;
        // Just this section is refused when it appears twice; a repeat of another one is applied
        // again in file order.
        if (id == BOOT_STATE_GAME_STARTED && seen[id]) return false;
        if (id < 22) seen[id] = true;
        out.push_back(std::move(s));
    }
    // Ids 1 to 15 must all be there, as a load without one of them would mix the old machine with
    // the new one.
    for (u32 id = 1; id <= 15; ++id)
        if (!seen[id]) return false;
    if (psx_mod_memory_snapshot_bytes() != 0 && !seen[BOOT_STATE_MOD_MEMORY]) return false;
    // Version 9 files must carry this section; in other accepted versions it may be missing, and
    // the flag then stays as it is.
    if (rd32(data + 4) == 9 && !seen[BOOT_STATE_GAME_STARTED]) return false;
    return true;
}

// Puts one checked section into the machine and returns false when the device refuses it. Some
// cases build on earlier ones, so the order of the file matters.
bool apply_section(const Section &s, CPUState *cpu) {
    const u8 *d = s.data;
    switch (s.id) {
    case BOOT_STATE_CPU:
        psx_cpu_load_block(cpu, d);
        gte_canonicalize_cpu_state(cpu);
        return true;
    case BOOT_STATE_RAM:
        std::memcpy(memory_get_ram_ptr(), d, s.len);
        // RAM has been overwritten behind the back of the normal store path, so the whole range is
        // reported here.
        psx_kernel_bless_note_range(0, s.len);
        return true;
    case BOOT_STATE_SCRATCHPAD: std::memcpy(memory_get_scratchpad_ptr(), d, s.len); return true;
    case BOOT_STATE_IRQ:
        i_stat = rd32(d);
        i_mask = rd32(d + 4);
        interrupts_set_cycles_since_vblank(s.len == 12 ? rd32(d + 8) : 0u);
        return true;
    case BOOT_STATE_TIMERS: {
        u16 counts[3], targets[3];
        u32 modes[3], toggles[3], fracs[3];
        for (int i = 0; i < 3; ++i) {
            counts[i] = rd16(d + 2 * i);
            modes[i] = rd32(d + 6 + 4 * i);
            targets[i] = rd16(d + 18 + 2 * i);
            toggles[i] = rd32(d + 24 + 4 * i);
            fracs[i] = rd32(d + 36 + 4 * i);
        }
        timers_set_snapshot(counts, modes, targets, toggles, fracs);
        return true;
    }
    case BOOT_STATE_CYCLES:
        psx_cycle_count = rd64(d);
        // A file without a GCS section needs this 0; if there is one, it comes later in the file
        // and sets the fraction itself.
        g_psx_gcs_frac = 0;
        return true;
    case BOOT_STATE_GPU: return gpu_snapshot_read(d, static_cast<int>(s.len)) != 0;
    case BOOT_STATE_VRAM: {
        // Through the mirror: the payload need not be aligned for 16-bit pixels.
        std::memcpy(s_mirror, d, kVramBytes);
        gr_vram_transfer_in(0, 0, 1024, 512, s_mirror);
        // The mirror now equals VRAM, so with tracking on the next raw save can be incremental.
        // With tracking off later changes would go unnoticed, so the mirror is declared stale.
        if (gpu_vram_dirty_tracking()) {
            s_mirror_valid = true;
            gpu_vram_dirty_clear();
        } else {
            s_mirror_valid = false;
        }
        return true;
    }
    case BOOT_STATE_SPU: return spu_snapshot_read(d, s.len) != 0;
    case BOOT_STATE_SPU_RAM: std::memcpy(spu_get_ram_ptr(), d, s.len); return true;
    case BOOT_STATE_CDROM: return cdrom_snapshot_read(d, s.len) != 0;
    case BOOT_STATE_DMA: return dma_snapshot_read(d, static_cast<int>(s.len)) != 0;
    case BOOT_STATE_SIO: return sio_snapshot_read(d, s.len) != 0;
    case BOOT_STATE_DIRTY: {
        std::vector<u32> words(s.len / 4);
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = rd32(d + 4 * i);
        dirty_ram_set_bitmap_words(words.data(), static_cast<u32>(words.size()));
        return true;
    }
    case BOOT_STATE_MDEC: return mdec_snapshot_read(d, s.len) != 0;
    case BOOT_STATE_ICACHE:
        for (int i = 0; i < 1024; ++i)
            g_psx_icache_tv[i] = rd32(d + 4 * i);
        return true;
    case BOOT_STATE_MOD_MEMORY: return psx_mod_memory_snapshot_read(d, s.len) != 0;
    case BOOT_STATE_GAME_STARTED: fntrace_restore_game_started(d[0]); return true;
    case BOOT_STATE_GCS: {
        const u32 gcs[3] = {rd32(d), rd32(d + 4), rd32(d + 8)};
        psx_guest_cycle_scale_restore(gcs);
        return true;
    }
    case BOOT_STATE_SCHED:
        std::memcpy(cpu->load_counters, d + 8, 33);
        cpu->absorbing_reg = d[41];
        cpu->last_load_reg = d[42];
        cpu->pending_load_reg = d[43];
        cpu->pending_delay = rd32(d + 44);
        // The stored waits become absolute times again, which is right only after the CYCLES
        // section has set psx_cycle_count.
        cpu->gte_ready = psx_cycle_count + rd32(d);
        cpu->muldiv_ready = psx_cycle_count + rd32(d + 4);
        // Tells the rest of the runtime that the timing fields came from the file; a load that is
        // rolled back clears it again.
        g_boot_state_cpu_timing_restored = 1;
        return true;
    case BOOT_STATE_CD_AUDIO: return spu_cd_snapshot_read(d, s.len) != 0;
    default: return true;
    }
}

// Applies in file order; the id of the first section a device refused, 0 when all went in.
u32 apply_all(const std::vector<Section> &secs, CPUState *cpu, Timing &t) {
    for (const Section &s : secs) {
        const double t0 = boot_state_mono_ms();
        const bool ok = apply_section(s, cpu);
        const double dt = boot_state_mono_ms() - t0;
        (s.id == BOOT_STATE_RAM ? t.ram : s.id == BOOT_STATE_VRAM ? t.vram : s.id == BOOT_STATE_SPU_RAM ? t.spuram : t.other) += dt;
        // 0 means success to the caller, so a refused section with id 0 is reported as ~0u
        // instead.
        if (!ok) return s.id ? s.id : ~0u;
    }
    return 0;
}

bool append_reason(char *buf, size_t size, size_t &used, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
// Appends one comma-separated reason and advances used. The text is cut to 95 characters, and a
// null or empty buffer is allowed, so the check works without anyone wanting the words.
bool append_reason(char *buf, size_t size, size_t &used, const char *fmt, ...) {
    char one[96];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(one, sizeof one, fmt, ap);
    va_end(ap);
    if (!buf || size == 0) return false;
    // Counts the comma when something is there already: with 10 characters in use, a reason of 5
    // needs 6 more and the terminator, so 17 bytes.
    const size_t n = std::strlen(one) + (used ? 1 : 0);
    if (used + n + 1 > size) return false; // no room: this one is dropped
    if (used) buf[used++] = ',';
    std::memcpy(buf + used, one, std::strlen(one) + 1);
    used += std::strlen(one);
    return true;
}

} // namespace

extern "C" {

// Milliseconds from a steady clock, so a change of the system time cannot distort a measured span.
// The value means something only as a difference.
double boot_state_mono_ms(void) {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double, std::milli>(clock::now().time_since_epoch()).count();
}

u32 boot_state_last_vram_dirty_rows(void) { return s_last_dirty_rows; }
int boot_state_last_vram_incremental(void) { return s_last_incremental; }
// Makes the next raw save copy the whole picture, for use when VRAM may have changed without being
// marked dirty.
void boot_state_vram_mirror_reset(void) {
    s_mirror_valid = false;
    s_last_dirty_rows = 512;
    s_last_incremental = 0;
}

int boot_state_save_buffer(CPUState *cpu, u32 bios_checksum, u32 entry_pc, u8 **out_data, size_t *out_len) {
    // Starts with 2 MiB because most sections get compressed; the raw variant below starts with 12
    // MiB to hold RAM and VRAM uncompressed.
    return save_buffer(cpu, bios_checksum, entry_pc, out_data, out_len, false, 2u << 20);
}

int boot_state_save_buffer_raw(CPUState *cpu, u32 bios_checksum, u32 entry_pc, u8 **out_data, size_t *out_len) {
    return save_buffer(cpu, bios_checksum, entry_pc, out_data, out_len, true, 12u << 20);
}

int boot_state_save(CPUState *cpu, u32 bios_checksum, u32 entry_pc, const char *path) {
    if (!cpu || !path || !*path) return 0;
    Writer w;
    // The state is built completely in memory before the file is written, so a failed
    // serialisation leaves an existing file at that path alone.
    if (!w.reserve(2u << 20) || !save_to(w, cpu, bios_checksum, entry_pc)) return 0;
    std::string err;
    if (!Velkaroth::platform::write_file_durable(path, std::span<const u8>(w.buf, w.len), err)) {
        std::fprintf(stderr, "boot_state: save failed — %s\n", err.c_str());
        return 0;
    }
    return 1;
}

// Reads just the header. Apart from a bad length or layout, which end the check at once, it goes
// on after a mismatch so that the reason lists all of them.
int boot_state_check_buffer(const u8 *data, size_t len, u32 bios_checksum, u32 entry_pc, char *reason,
                            size_t reason_size) {
    size_t used = 0;
    if (reason && reason_size) reason[0] = 0;
    if (!data || len < BOOT_STATE_HEADER_BYTES) {
        append_reason(reason, reason_size, used, "missing_or_truncated");
        return 0;
    }
    if (len > BOOT_STATE_MAX_BYTES) {
        append_reason(reason, reason_size, used, "too_large");
        return 0;
    }
    int ok = 1;
    const u32 magic = rd32(data), version = rd32(data + 4), bios = rd32(data + 8), entry = rd32(data + 12);
    const u32 hash = rd32(data + 16), abi = rd32(data + 20), cgver = rd32(data + 24), cookie = rd32(data + 32);
    if (magic != BOOT_STATE_MAGIC) {
        ok = 0;
        append_reason(reason, reason_size, used, "magic=%08X(want %08X)", magic, BOOT_STATE_MAGIC);
    }
    // XOR with this machine's own terms cancels equal ones, so a matching file leaves exactly
    // kLayoutXor.
    const u32 layout = cookie ^ psx_mod_memory_layout_cookie() ^ ram_mode_term();
    if (layout != kLayoutXor) {
        // What remains is the RAM term alone, so file and machine differ just in RAM size. As
        // there are two modes, the file's size is the one that is not active here.
        if (layout == (kLayoutXor ^ kRam8mbXor))
            append_reason(reason, reason_size, used, "main_ram=%uMiB(want %uMiB)", psx_ram_8mb_active() ? 2u : 8u,
                          memory_get_ram_bytes() >> 20);
        else
            append_reason(reason, reason_size, used, "enhancement_memory_layout_or_execution_profile");
        return 0;
    }
    // Files from version 7 on are still read; parse and length_ok carry the differences between
    // the versions.
    if (version < 7 || version > BOOT_STATE_VERSION) {
        ok = 0;
        append_reason(reason, reason_size, used, "version=%u(want %u..%u)", version, 7u, BOOT_STATE_VERSION);
    }
    if (bios != bios_checksum) {
        ok = 0;
        append_reason(reason, reason_size, used, "bios=%08X(want %08X)", bios, bios_checksum);
    }
    if (entry != entry_pc) {
        ok = 0;
        append_reason(reason, reason_size, used, "entry=%08X(want %08X)", entry, entry_pc);
    }
    if (const u32 want = psx_game_codegen_hash(); hash != want) {
        ok = 0;
        append_reason(reason, reason_size, used, "codegen_hash=%08X(want %08X)", hash, want);
    }
    if (abi != BOOT_STATE_ABI_TAG) {
        ok = 0;
        append_reason(reason, reason_size, used, "abi_tag=%d(want %d)", static_cast<int>(abi),
                      static_cast<int>(BOOT_STATE_ABI_TAG));
    }
    if (cgver != BOOT_STATE_CODEGEN_VERSION) {
        ok = 0;
        append_reason(reason, reason_size, used, "codegen_ver=%u(want %u)", cgver, BOOT_STATE_CODEGEN_VERSION);
    }
    return ok;
}

// Runs in four steps: check the header, parse everything, take a rollback copy, apply. A failure
// in the first three leaves the guest state alone.
int boot_state_load_buffer(const u8 *data, size_t len, u32 bios_checksum, u32 entry_pc, CPUState *cpu) {
    const double start = boot_state_mono_ms();
    if (!cpu) return 0;
    char reason[256];
    // Must come before parse, which relies on the header being complete.
    if (!boot_state_check_buffer(data, len, bios_checksum, entry_pc, reason, sizeof reason)) {
        std::fprintf(stderr, "boot_state: reject — %s\n", reason[0] ? reason : "unknown");
        return 0;
    }
    Timing t;
    std::vector<Section> secs;
    if (!parse(data, len, secs, t)) return 0;

    // A device may still refuse its section while it is applied (its reader checks consistency the
    // validators cannot): the machine as it is now goes back in then, so a load is all or nothing.
    u8 *rollback = nullptr;
    size_t rollback_len = 0;
    // The raw form is used because this copy lives only for the duration of the load, so
    // compressing it would cost time for nothing.
    if (!boot_state_save_buffer_raw(cpu, bios_checksum, entry_pc, &rollback, &rollback_len)) {
        std::fprintf(stderr, "boot_state: reject — no memory for the rollback copy\n");
        return 0;
    }
    const u32 refused = apply_all(secs, cpu, t);
    // Releases the inflated payloads before a possible rollback parses its own sections.
    secs.clear();
    if (refused) {
        std::vector<Section> back;
        Timing ignored;
        // The copy goes through the same parser and the same order as a file. It fails as a whole
        // if a device now refuses what it wrote itself, and the log line then says so.
        const bool restored = parse(rollback, rollback_len, back, ignored) && apply_all(back, cpu, ignored) == 0;
        std::free(rollback);
        // Applying a SCHED section sets this flag, and the rollback copy has one too, so it is
        // cleared after both passes: no load took place.
        g_boot_state_cpu_timing_restored = 0;
        std::fprintf(stderr, "boot_state: reject — section %u refused by its device; %s\n", refused,
                     restored ? "machine restored as it was" : "ROLLBACK FAILED");
        // Even a restored machine has had its RAM rewritten, so anything derived from the old
        // contents must be checked again.
        if (restored) overlay_watch_invalidate_after_ram_restore();
        return 0;
    }
    std::free(rollback);
    overlay_watch_invalidate_after_ram_restore();
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 t.inflate, t.ram, t.vram, t.spuram, t.other, boot_state_mono_ms() - start, len);
    // Reached only when every section went in; all the other ways out return 0.
    return 1;
}

int boot_state_load(const char *path, u32 bios_checksum, u32 entry_pc, CPUState *cpu) {
    if (!path) {
        std::fprintf(stderr, "boot_state: reject — missing (null)\n");
        return 0;
    }
    // A slot path may name anything; the reader takes regular files only, so a FIFO never blocks.
    std::vector<u8> buf;
    std::string err;
    Velkaroth::platform::ReadStatus status = Velkaroth::platform::ReadStatus::ok;
    if (!Velkaroth::platform::read_whole_file(path, BOOT_STATE_MAX_BYTES, buf, err, &status)) {
        if (status == Velkaroth::platform::ReadStatus::not_found)
            std::fprintf(stderr, "boot_state: reject — missing %s\n", path);
        else
            std::fprintf(stderr, "boot_state: reject — %s\n", err.c_str());
        return 0;
    }
    // Repeats a test of the buffer check so that the message can name the file and its size.
    if (buf.size() < BOOT_STATE_HEADER_BYTES) {
        std::fprintf(stderr, "boot_state: reject — bad size %zu for %s\n", buf.size(), path);
        return 0;
    }
    return boot_state_load_buffer(buf.data(), buf.size(), bios_checksum, entry_pc, cpu);
}

int boot_state_set_capture(const char *path, u32 bios_checksum, u32 entry_pc) {
    // The path must fit with its terminator, so 511 characters is the limit. A refused call leaves
    // an earlier armed capture as it was.
    if (!path || !*path || std::strlen(path) >= sizeof s_capture_path) return 0;
    std::memcpy(s_capture_path, path, std::strlen(path) + 1);
    s_capture_bios = bios_checksum;
    s_capture_entry = entry_pc;
    s_capture_armed = true;
    return 1;
}

void boot_state_trigger_capture(CPUState *ctx) {
    if (!s_capture_armed) return;
    // Disarmed before the save, so the capture is tried once even if the save fails or ctx is
    // null.
    s_capture_armed = false;
    if (ctx) boot_state_save(ctx, s_capture_bios, s_capture_entry, s_capture_path);
}

} // extern "C"
