// State digests: CRC-32 fingerprints of parts of the live machine, taken from the same device
// snapshots the state file carries, so that two runs or two replays of one stretch can be compared
// part by part. Each digest keeps a scratch buffer that grows with its device and never shrinks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdrom.h"
#include "core/code_change.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/hash.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"
#include "gpu.h"
#include "mdec.h"
#include "mods.h"
#include "sio.h"
#include "spu.h"
#include "state_internal.h"

using namespace psx_state;

namespace {

// A CRC over a sequence of pieces: one running CRC, inverted at the end.
struct Crc {
    // The inversion happens only in done(), so pieces chain as one byte stream. Their boundaries
    // leave no trace in the result; only the order and the bytes count.
    u32 s = 0xFFFFFFFFu;
    Crc &bytes(const void *p, size_t n) {
        s = crc32_update(s, static_cast<const u8 *>(p), n);
        return *this;
    }
    Crc &u32le(u32 v) {
        u8 b[4];
        // Integers are laid out little-endian before hashing, so the host's byte order does not
        // affect the value.
        wr32(b, v);
        return bytes(b, 4);
    }
    Crc &u16le(u16 v) {
        u8 b[2];
        wr16(b, v);
        return bytes(b, 2);
    }
    Crc &u64le(u64 v) {
        u8 b[8];
        wr64(b, v);
        return bytes(b, 8);
    }
    u32 done() const { return ~s; }
};

// The shared buffer serves the SPU, MDEC and DMA digests in turn, so a snapshot in it must be
// reduced to its CRC before the next one is taken. Nothing here locks these buffers, so digests
// must not run at the same time on two threads.
std::vector<u8> s_gpu_scratch, s_cd_scratch, s_sio_scratch, s_shared_scratch;

// The device's snapshot in the scratch buffer; its length, 0 when there is none.
template <typename Bytes, typename Fill>
u32 snapshot_into(std::vector<u8> &scratch, Bytes bytes, Fill fill) {
    const u32 n = static_cast<u32>(bytes());
    if (n == 0) return 0;
    // The buffer may be longer than this snapshot and then keeps old bytes past n. Callers must go
    // by the returned length, not by scratch.size().
    if (scratch.size() < n) scratch.resize(n);
    fill(scratch.data());
    return n;
}

// The buffer comes by reference and data() is read here, after the snapshot was taken, because
// growing the vector may have moved its storage.
u32 crc_of_snapshot(std::vector<u8> &scratch, u32 n) { return n ? crc32_compute(scratch.data(), n) : 0u; }

u32 spu_regs_crc() {
    return crc_of_snapshot(s_shared_scratch, snapshot_into(s_shared_scratch, spu_snapshot_bytes, spu_snapshot_write));
}

bool spu_regs_only() {
    // The variable is read at the first call and the answer kept, so later changes to the
    // environment have no effect and the message appears at most once. Only the exact value "1"
    // switches the mode on.
    static int mode = -1;
    if (mode < 0) {
        const char *v = std::getenv("PSX_RB_SPU_DIG_REGS_ONLY");
        mode = v && std::strcmp(v, "1") == 0;
        if (mode)
            std::fprintf(stderr, "velkaroth: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in "
                                 "spu/aux)\n");
    }
    return mode == 1;
}

} // namespace

extern "C" {

// Each part gets its own CRC so that a mismatch can be traced to one area. A null cpu yields
// all-zero parts, and a null out discards the result.
void netplay_core_digest_parts(const CPUState *cpu, NetplayCoreDigest *out) {
    NetplayCoreDigest d{};
    if (cpu) {
        u8 block[PSX_CPU_SAVE_BYTES];
        psx_cpu_save_block(cpu, block);
        const u8 *cop0 = block + offsetof(CPUState, cop0);
        // The registers are hashed as chosen fields, not as one whole block, so other CPUState
        // contents cannot cause a mismatch. The 12 bytes of cop0 are three consecutive registers
        // starting at the status register.
        d.cpu = Crc()
                    .bytes(block, 128)
                    .u32le(cpu->pc)
                    .u32le(cpu->hi)
                    .u32le(cpu->lo)
                    .bytes(cop0 + 4 * PSX_COP0_SR, 12)
                    .bytes(block + offsetof(CPUState, gte_data), 128)
                    .bytes(block + offsetof(CPUState, gte_ctrl), 128)
                    .done();
        // 1024 instruction-cache words of 4 bytes each fill the 4096 bytes exactly.
        u8 tags[4096];
        for (int i = 0; i < 1024; ++i)
            wr32(tags + 4 * i, g_psx_icache_tv[i]);
        d.clk = Crc()
                    .u64le(psx_cycle_count)
                    .u32le(i_stat)
                    .u32le(i_mask)
                    .u32le(interrupts_get_cycles_since_vblank())
                    .bytes(tags, sizeof tags)
                    .done();
        u16 counts[3], targets[3];
        u32 modes[3], toggles[3], fracs[3];
        timers_get_snapshot(counts, modes, targets, toggles, fracs);
        // The field order is part of the digest: both sides must feed counts, modes, targets,
        // toggles and fractions alike, 48 bytes in all.
        Crc tim;
        for (u16 v : counts)
            tim.u16le(v);
        for (u32 v : modes)
            tim.u32le(v);
        for (u16 v : targets)
            tim.u16le(v);
        for (u32 v : toggles)
            tim.u32le(v);
        for (u32 v : fracs)
            tim.u32le(v);
        d.tim = tim.done();
        const u8 *ram = memory_get_ram_ptr();
        d.ram = ram ? crc32_compute(ram, memory_get_ram_bytes()) : 0u;
        Crc dirty;
        for (u32 i = 0, n = dirty_ram_get_bitmap_word_count(); i < n; ++i)
            dirty.u32le(dirty_ram_get_bitmap_word(i));
        d.dirty = dirty.done();
        const bool mod = psx_mod_netplay_has_state_digest() != 0;
        d.mod = mod ? psx_mod_netplay_state_digest() : 0u;
        Crc core;
        core.u32le(d.cpu).u32le(d.clk).u32le(d.tim).u32le(d.ram).u32le(d.dirty);
        // The mod's digest is added only when there is one, so the core covers 20 bytes without it
        // and 24 with it. A mod whose digest happens to be 0 therefore still feeds different input
        // than no mod.
        if (mod) core.u32le(d.mod);
        d.core = core.done();
    }
    if (out) *out = d;
}

u32 netplay_core_digest(const CPUState *cpu) {
    NetplayCoreDigest d;
    netplay_core_digest_parts(cpu, &d);
    return d.core;
}

// Combines the core with the CD-ROM only; picture, sound and the remaining devices have digests of
// their own.
u32 netplay_master_digest(const CPUState *cpu) {
    if (!cpu) return 0;
    return Crc().u32le(netplay_core_digest(cpu)).u32le(netplay_cdrom_digest()).done();
}

u32 netplay_av_digest(void) {
    const u32 n = snapshot_into(s_gpu_scratch, gpu_snapshot_bytes, gpu_snapshot_write);
    if (n == 0) return 0;
    // The snapshot's last 12 bytes are blanked in the scratch copy, so differences there do not
    // count. The length check keeps n - 12 from wrapping below zero.
    if (n > 11) std::memset(s_gpu_scratch.data() + n - 12, 0, 12);
    Crc c;
    c.bytes(s_gpu_scratch.data(), n);
    // Video memory is 1024 x 512 pixels of 2 bytes, hashed straight from the GPU's memory after
    // the snapshot.
    if (const u16 *vram = gpu_get_vram()) c.bytes(vram, 1024u * 512u * 2u);
    return c.done();
}

u32 netplay_cdrom_digest(void) {
    return crc_of_snapshot(s_cd_scratch, snapshot_into(s_cd_scratch, cdrom_snapshot_bytes, cdrom_snapshot_write));
}
u32 netplay_spu_regs_digest(void) { return spu_regs_crc(); }
u32 netplay_mdec_digest(void) {
    return crc_of_snapshot(s_shared_scratch, snapshot_into(s_shared_scratch, mdec_snapshot_bytes, mdec_snapshot_write));
}
u32 netplay_dma_digest(void) {
    return crc_of_snapshot(s_shared_scratch, snapshot_into(s_shared_scratch, dma_snapshot_bytes, dma_snapshot_write));
}

u32 netplay_spu_digest(void) {
    Crc c;
    c.u32le(spu_regs_crc());
    // Runs can be compared only when both use the same mode. Even without the RAM this is a CRC of
    // the register CRC, so it differs in form from netplay_spu_regs_digest.
    if (!spu_regs_only())
        if (const u8 *ram = spu_get_ram_ptr()) c.bytes(ram, spu_get_ram_bytes());
    return c.done();
}

// Both calls use the shared scratch buffer, but each returns a finished number before the other
// starts.
u32 netplay_aux_digest(void) { return Crc().u32le(netplay_spu_digest()).u32le(netplay_mdec_digest()).done(); }

u32 netplay_spad_digest(void) {
    const u8 *p = memory_get_scratchpad_ptr();
    return p ? crc32_compute(p, PSX_SCRATCHPAD_SIZE) : 0u;
}

// Returns the snapshot's length whatever happens to the parts. They stay zero when the section
// ends do not match that length.
u32 netplay_sio_digest_parts(NetplaySioDigest *out) {
    const u32 n = snapshot_into(s_sio_scratch, sio_snapshot_bytes, sio_snapshot_write);
    if (!out) return n;
    *out = {};
    u32 ends[5];
    sio_snapshot_section_ends(ends);
    if (n == 0 || ends[4] != n) return n;
    // Ends must not decrease: 40 followed by 30 would make the unsigned length 30 - 40 wrap to a
    // huge value.
    for (int i = 0; i < 5; ++i)
        if (ends[i] > n || (i > 0 && ends[i] < ends[i - 1])) return n;
    for (int i = 0; i < 5; ++i) {
        // Ends of 10, 30, 30, 50 and 60 give parts of 10, 20, 0, 20 and 10 bytes.
        const u32 from = i ? ends[i - 1] : 0u;
        out->part[i] = crc32_compute(s_sio_scratch.data() + from, ends[i] - from);
    }
    return n;
}

u32 netplay_sio_digest(void) {
    const u32 n = snapshot_into(s_sio_scratch, sio_snapshot_bytes, sio_snapshot_write);
    if (n == 0) return 0;
    u32 ends[5];
    sio_snapshot_section_ends(ends);
    // The fifth section is left out when the ends fit the snapshot: with ends[3] = 50 and n = 60,
    // only 50 bytes are hashed. Otherwise the whole snapshot is used.
    const u32 upto = ends[4] == n && ends[3] <= n ? ends[3] : n;
    return crc32_compute(s_sio_scratch.data(), upto);
}

// Gathers the devices that the core digest does not cover; the GPU is not among them and is
// compared through netplay_av_digest.
u32 netplay_baseline_ext_digest(void) {
    return Crc()
        .u32le(netplay_aux_digest())
        .u32le(netplay_cdrom_digest())
        .u32le(netplay_spad_digest())
        .u32le(netplay_dma_digest())
        .u32le(netplay_sio_digest())
        .done();
}

} // extern "C"
