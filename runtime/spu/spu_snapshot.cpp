// The SPU's save-state section: registers, the 24 guest voices, the globals, the private voices
// when mods use them, and the cycles since the last mixed frame, little-endian and packed. The
// same bytes feed the machine-state digests, so the layout is fixed. A load is parsed and checked
// whole before anything is applied: a refused section changes nothing.
#include <cstring>
#include <new>
#include <vector>

#include "core/cycles.h"
#include "core/hash.h"
#include "core/timeline.h"
#include "spu_internal.h"

namespace spu {
namespace {

// Both short forms are still accepted on load, with a remainder of 0, while write_section always
// adds the remainder.
constexpr u32 kShort = SPU_SNAPSHOT_BYTES - 4; // without the clock remainder
constexpr u32 kShortPrivate = SPU_SNAPSHOT_BYTES_PRIVATE - 4;
// The sum of what spu_w_voice writes: 62 bytes of decoded and history samples and 52 bytes for the
// other fields. The digests rely on it to find where the guest voices end.
constexpr u32 kVoiceRecord = 114;
constexpr u32 kRegBytes = 512, kGuestVoiceBytes = kVoices * kVoiceRecord;

// Has no bounds check: the destination must hold spu_snapshot_bytes() bytes. Multi-byte values go
// out low byte first, so b32(0x12345678) stores 78 56 34 12.
struct Writer {
    u8 *p;
    void b8(u32 v) { *p++ = static_cast<u8>(v); }
    void b16(u32 v) {
        b8(v);
        b8(v >> 8);
    }
    void b32(u32 v) {
        b16(v);
        b16(v >> 16);
    }
};

// Reads fields in order; any read past the end leaves ok false and yields 0.
struct Reader {
    const u8 *p;
    u32 left;
    bool ok = true;
    u32 take(u32 n) {
        if (left < n) {
            ok = false;
            // Dropping the rest makes every later read fail as well, so a parser can read on and
            // test ok once at its end.
            left = 0;
            return 0;
        }
        u32 v = 0;
        for (u32 i = 0; i < n; ++i)
            v |= static_cast<u32>(p[i]) << (8 * i);
        p += n;
        left -= n;
        return v;
    }
    u8 b8() { return static_cast<u8>(take(1)); }
    u16 b16() { return static_cast<u16>(take(2)); }
    u32 b32() { return take(4); }
    i16 s16() { return static_cast<i16>(b16()); }
    i32 s32() { return static_cast<i32>(b32()); }
};

// A holding area for the scalar state, so that parse_globals can check all of it before commit
// copies it to the live variables.
struct Globals {
    u32 transfer_addr, key_on_count, endx_latch;
    u16 kon[2], koff[2];
    u8 irq_flag;
    u16 noise_lfsr;
    i32 noise_timer;
    u32 rev_cur;
    u8 rev_phase;
    i32 hold_l, hold_r, out_l, out_r;
    u32 capture_pos;
    SpuSweep main[2];
};

// Everything a section carries, parsed before any of it is applied.
struct Section {
    u16 regs[256];
    SpuVoice voices[kAllVoices];
    SpuSweep sweeps[kAllVoices][2];
    Globals g;
    bool priv;
    u16 private_regs[kVoices][8];
    u8 private_modes[kVoices];
    u32 trailer;
};

// spu_r_voice must read the same fields in the same order and widths. The fields go out one by one
// rather than as a copy of the struct, so padding cannot leak into the digests.
void spu_w_voice(Writer &w, u32 v) {
    const SpuVoice &vc = voices[v];
    w.b32(static_cast<u32>(vc.active));
    w.b32(vc.cur_addr);
    w.b32(vc.repeat_addr);
    w.b32(vc.bank);
    w.b32(vc.next_bank);
    for (i16 s : vc.decoded)
        w.b16(static_cast<u16>(s));
    for (i16 s : vc.history)
        w.b16(static_cast<u16>(s));
    w.b32(static_cast<u32>(vc.sample_idx));
    w.b32(vc.pitch_counter);
    w.b16(static_cast<u16>(vc.adpcm_s1));
    w.b16(static_cast<u16>(vc.adpcm_s2));
    w.b8(vc.flags);
    w.b16(vc.env);
    w.b32(static_cast<u32>(vc.env_counter));
    w.b8(vc.env_phase);
    for (const SpuSweep &s : sweep_voice_env[v]) {
        w.b16(static_cast<u16>(s.level));
        w.b32(static_cast<u32>(s.counter));
    }
}

// One voice record; false when a field is out of its range. The pitch counter, the predictor
// and the accumulators take any value without harm.
bool spu_r_voice(Reader &r, SpuVoice &vc, SpuSweep sweep[2]) {
    vc.active = r.s32();
    vc.cur_addr = r.b32();
    vc.repeat_addr = r.b32();
    vc.bank = r.b32();
    vc.next_bank = r.b32();
    for (i16 &s : vc.decoded)
        s = r.s16();
    for (i16 &s : vc.history)
        s = r.s16();
    vc.sample_idx = r.s32();
    vc.pitch_counter = r.b32();
    vc.adpcm_s1 = r.s16();
    vc.adpcm_s2 = r.s16();
    vc.flags = r.b8();
    vc.env = r.b16();
    vc.env_counter = r.s32();
    vc.env_phase = r.b8();
    for (u32 side = 0; side < 2; ++side) {
        sweep[side].level = r.s16();
        sweep[side].counter = r.s32();
    }
    // r.ok has to be part of the test, because the zeros that a short read yields would pass every
    // range check after it.
    return r.ok && (vc.active == 0 || vc.active == 1) && vc.cur_addr <= kRamMask &&
           vc.repeat_addr <= kRamMask && vc.bank < 32 && vc.next_bank < 32 && vc.sample_idx >= 0 &&
           vc.sample_idx <= 28 && vc.env <= 0x7FFF && vc.env_phase <= kRelease;
}

void write_section(u8 *dst) {
    Writer w{dst};
    for (u16 r : spu_regs)
        w.b16(r);
    for (u32 v = 0; v < kVoices; ++v)
        spu_w_voice(w, v);
    w.b32(transfer_addr);
    w.b32(key_on_count);
    w.b32(endx_latch);
    // Two 16-bit latches share one word, the first in the low half; parse_globals splits them the
    // same way.
    w.b32(kon_latch[0] | (static_cast<u32>(kon_latch[1]) << 16));
    w.b32(koff_latch[0] | (static_cast<u32>(koff_latch[1]) << 16));
    w.b8(irq_flag);
    w.b16(noise_lfsr);
    w.b32(static_cast<u32>(noise_timer));
    w.b32(rev_cur);
    w.b8(rev_phase);
    for (i32 v : {rev_in_hold_l, rev_in_hold_r, rev_out_l, rev_out_r})
        w.b32(static_cast<u32>(v));
    w.b32(capture_pos);
    for (const SpuSweep &s : sweep_main_env) {
        w.b16(static_cast<u16>(s.level));
        w.b32(static_cast<u32>(s.counter));
    }
    // The private voices sit before the remainder, and no flag marks them: the reader tells from
    // the length alone whether they are there.
    if (private_enabled) {
        for (u32 i = 0; i < kVoices; ++i) {
            for (u16 r : private_regs[i])
                w.b16(r);
            w.b8(private_modes[i]);
            spu_w_voice(w, kVoices + i);
        }
    }
    // The distance to the SPU clock is stored, not the clock itself, so the section can be loaded
    // at any cycle count.
    w.b32(static_cast<u32>(psx_get_cycle_count() - s_clock));
}

bool parse_globals(Reader &r, Globals &g) {
    g.transfer_addr = r.b32();
    g.key_on_count = r.b32();
    g.endx_latch = r.b32();
    const u32 kon = r.b32(), koff = r.b32();
    g.kon[0] = static_cast<u16>(kon);
    g.kon[1] = static_cast<u16>(kon >> 16);
    g.koff[0] = static_cast<u16>(koff);
    g.koff[1] = static_cast<u16>(koff >> 16);
    g.irq_flag = r.b8();
    g.noise_lfsr = r.b16();
    g.noise_timer = r.s32();
    g.rev_cur = r.b32();
    g.rev_phase = r.b8();
    g.hold_l = r.s32();
    g.hold_r = r.s32();
    g.out_l = r.s32();
    g.out_r = r.s32();
    g.capture_pos = r.b32();
    for (SpuSweep &s : g.main) {
        s.level = r.s16();
        s.counter = r.s32();
    }
    // The noise timer always ends a frame in 0..0x1FFFF; positions are even and inside their areas.
    return r.ok && g.transfer_addr <= kRamMask && !(g.transfer_addr & 1) && g.endx_latch <= 0xFFFFFFu &&
           g.irq_flag <= 1 && g.noise_timer >= 0 && g.noise_timer < 0x20000 && g.rev_cur <= 0x7FFFEu &&
           !(g.rev_cur & 1) && g.rev_phase <= 1 && g.capture_pos <= 0x3FEu && !(g.capture_pos & 1);
}

bool parse_section(const u8 *src, u32 size, Section &s) {
    Reader r{src, size};
    // The caller has already limited size to the four accepted lengths, and the shorter private
    // form is longer than the full form without private voices.
    s.priv = size >= kShortPrivate;
    for (u16 &reg : s.regs)
        reg = r.b16();
    for (u32 v = 0; v < kVoices; ++v)
        if (!spu_r_voice(r, s.voices[v], s.sweeps[v])) return false;
    if (!parse_globals(r, s.g)) return false;
    // A section without private voices must clear those of the running machine, and this buffer is
    // reused between loads, so both get defaults before the optional part is read.
    for (u32 v = kVoices; v < kAllVoices; ++v) {
        s.voices[v] = SpuVoice{};
        s.sweeps[v][0] = s.sweeps[v][1] = SpuSweep{};
    }
    std::memset(s.private_regs, 0, sizeof s.private_regs);
    std::memset(s.private_modes, 0, sizeof s.private_modes);
    if (s.priv) {
        for (u32 i = 0; i < kVoices; ++i) {
            for (u16 &reg : s.private_regs[i])
                reg = r.b16();
            s.private_modes[i] = r.b8();
            if (s.private_modes[i] > 3 || !spu_r_voice(r, s.voices[kVoices + i], s.sweeps[kVoices + i]))
                return false;
        }
    }
    // The two short lengths end before this field; 0 then means that a frame has just been mixed.
    s.trailer = (size == SPU_SNAPSHOT_BYTES || size == SPU_SNAPSHOT_BYTES_PRIVATE) ? r.b32() : 0;
    // Leftover bytes refuse the section too, so the length and the layout must agree exactly.
    return r.ok && r.left == 0;
}

// Has no way to fail, which is what lets spu_snapshot_read promise that a refused section changes
// nothing. The copies take the size of the live arrays, so the members of Section must match them
// in type and extent.
void commit(const Section &s) {
    std::memcpy(spu_regs, s.regs, sizeof spu_regs);
    std::memcpy(voices, s.voices, sizeof voices);
    std::memcpy(sweep_voice_env, s.sweeps, sizeof sweep_voice_env);
    const Globals &g = s.g;
    transfer_addr = g.transfer_addr;
    key_on_count = g.key_on_count;
    endx_latch = g.endx_latch;
    std::memcpy(kon_latch, g.kon, sizeof kon_latch);
    std::memcpy(koff_latch, g.koff, sizeof koff_latch);
    irq_flag = g.irq_flag;
    noise_lfsr = g.noise_lfsr;
    noise_timer = g.noise_timer;
    rev_cur = g.rev_cur;
    rev_phase = g.rev_phase;
    rev_in_hold_l = g.hold_l;
    rev_in_hold_r = g.hold_r;
    rev_out_l = g.out_l;
    rev_out_r = g.out_r;
    capture_pos = g.capture_pos;
    sweep_main_env[0] = g.main[0];
    sweep_main_env[1] = g.main[1];
    std::memcpy(private_regs, s.private_regs, sizeof private_regs);
    std::memcpy(private_modes, s.private_modes, sizeof private_modes);
    private_enabled = s.priv ? 1 : 0;
    // the next frame falls due where it was when the section was written
    const u64 f = s.trailer % SPU_FRAME_CYCLES, now = psx_get_cycle_count();
    // Close to cycle 0 the subtraction would wrap around to a huge clock value, so the remainder
    // is ignored there.
    s_clock = now >= f ? now - f : now;
    s_clock_valid = 1;
    output_reset_ring();
}

// Kept between calls, so repeated digests do not allocate anew while the size stays the same.
std::vector<u8> s_digest_buf;

} // namespace
} // namespace spu

using namespace spu;

extern "C" {

// Depends on private_enabled, so a caller must not let that change between asking for the size and
// writing the section.
u32 spu_snapshot_bytes(void) { return private_enabled ? SPU_SNAPSHOT_BYTES_PRIVATE : SPU_SNAPSHOT_BYTES; }

int spu_snapshot_len_ok(int len) {
    return len == static_cast<int>(kShort) || len == static_cast<int>(SPU_SNAPSHOT_BYTES) ||
           len == static_cast<int>(kShortPrivate) || len == static_cast<int>(SPU_SNAPSHOT_BYTES_PRIVATE);
}

void spu_snapshot_write(u8 *dst) {
    // Mixes the frames that are already due, so the registers and voices written are those of the
    // current cycle. This happens even when dst is null.
    spu_catch_up();
    if (dst) write_section(dst);
}

int spu_snapshot_read(const u8 *src, u32 size) {
    // The size is bounded before the cast, since a larger value would turn negative as an int.
    if (!src || size > 0x7FFFFFFFu || !spu_snapshot_len_ok(static_cast<int>(size))) return 0;
    static Section s; // large; the emulation thread is the only caller
    if (!parse_section(src, size, s)) return 0;
    // Done only after the section has been accepted, so a refused one leaves the timeline alone as
    // well.
    psx_timeline_forget(); // the control register comes back with the rest
    commit(s);
    return 1;
}

// Three checksums over one written section: the registers, the guest voices, and all the rest. A
// difference between two machines can so be narrowed down to one part.
void spu_snapshot_part_digests(u32 out[3]) {
    if (!out) return;
    out[0] = out[1] = out[2] = 0;
    const u32 n = spu_snapshot_bytes();
    try {
        // If the buffer cannot be had, the three digests stay 0 and nothing is thrown across the C
        // interface.
        s_digest_buf.resize(n);
    } catch (const std::bad_alloc &) {
        return;
    }
    spu_snapshot_write(s_digest_buf.data());
    const u8 *p = s_digest_buf.data();
    out[0] = crc32_compute(p, kRegBytes);
    // With 24 voices of 114 bytes this part covers bytes 512 to 3247.
    out[1] = crc32_compute(p + kRegBytes, kGuestVoiceBytes);
    // Runs to the end of the section, so it takes in the globals, the private voices if present,
    // and the clock remainder.
    out[2] = crc32_compute(p + kRegBytes + kGuestVoiceBytes, n - kRegBytes - kGuestVoiceBytes);
}

} // extern "C"
