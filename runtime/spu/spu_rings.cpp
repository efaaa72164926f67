// The two rings at the SPU's edges: the CD-audio input ring, filled by the CD-ROM controller and
// drained by the mixer one frame per output frame, and the output ring, filled by the mixer and
// drained by the host's audio pump. Also the two output hooks (PCM overlay, output gate) and the
// CD ring's own snapshot section.
#include <cstring>

#include "core/cycles.h"
#include "core/zero_pages.h"
#include "spu_internal.h"

namespace spu {

namespace {

// Queues stereo frames on both sides of the mixer, one packed u32 per frame. Both rings give up
// their oldest frames when full and count what an overflow costs. The CD ring keeps a read
// position, a write position and a count that must agree, while the output ring keeps only head
// and count and derives the tail. A CD push catches the mixer up first, so frames already due are
// taken from the queue as it stood before the new ones arrive.
u32 cd_ring[SPU_CD_RING_FRAMES]; // packed frames, left in the low half
u32 cd_read_pos, cd_write_pos;   // oldest queued; where the next goes

u32 s_out[SPU_OUTPUT_RING_FRAMES];
u32 s_out_head, s_out_count;
// Counts overflow losses only, and no reset or flush here clears it.
u64 s_out_drops;
// Wrapping by mask needs a power-of-two ring size; the CD ring wraps by comparison or remainder
// and has no such need.
constexpr u32 kOutMask = SPU_OUTPUT_RING_FRAMES - 1;

// Going through u16 stops a negative left sample from spreading its sign into the right half: -1
// and 0 pack to 0x0000FFFF.
inline u32 pack(i16 l, i16 r) { return static_cast<u16>(l) | (static_cast<u32>(static_cast<u16>(r)) << 16); }

inline void put_le32(u8 *p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}
inline u32 get_le32(const u8 *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24);
}

} // namespace

u32 cd_frame_count;
u64 cd_push_frames, cd_overflow_frames, cd_underflow_frames;
SpuPcmOverlay pcm_overlay;
SpuOutputGate output_gate;

// On an empty ring both outputs stay untouched and the underflow counter is not changed here.
bool cd_take(i16 &left, i16 &right) {
    if (!cd_frame_count) return false;
    const u32 f = cd_ring[cd_read_pos];
    left = static_cast<i16>(f);
    right = static_cast<i16>(f >> 16);
    cd_read_pos = cd_read_pos + 1 == SPU_CD_RING_FRAMES ? 0 : cd_read_pos + 1;
    --cd_frame_count;
    return true;
}

void output_append(const i16 *frames, u32 n) {
    for (u32 i = 0; i < n; ++i) {
        if (s_out_count == SPU_OUTPUT_RING_FRAMES) { // the newest frames always survive
            s_out_head = (s_out_head + 1) & kOutMask;
            ++s_out_drops;
            --s_out_count;
        }
        s_out[(s_out_head + s_out_count) & kOutMask] = pack(frames[2 * i], frames[2 * i + 1]);
        ++s_out_count;
    }
}

void output_reset_ring() { s_out_head = s_out_count = 0; }

} // namespace spu

using namespace spu;

extern "C" {

void spu_cd_audio_push(const i16 *frames, u32 count) {
    spu_catch_up();
    // The signed view also turns away counts of 0x80000000 and above, such as a negative number
    // passed by a caller.
    if (static_cast<i32>(count) <= 0 || !frames) return;
    // Only the last ringful can survive, so earlier input is skipped. With 10 frames queued, a
    // push of the ring size plus 5 skips 5 new frames here and drops the 10 old ones below, adding
    // 15 to the overflow count.
    if (count > SPU_CD_RING_FRAMES) {
        cd_overflow_frames += count - SPU_CD_RING_FRAMES;
        frames += 2 * (count - SPU_CD_RING_FRAMES);
        count = SPU_CD_RING_FRAMES;
    }
    if (cd_frame_count + count > SPU_CD_RING_FRAMES) {
        const u32 excess = cd_frame_count + count - SPU_CD_RING_FRAMES;
        // Only the read end moves, which keeps the write position equal to read position plus
        // count, modulo the ring size.
        cd_read_pos = (cd_read_pos + excess) % SPU_CD_RING_FRAMES;
        cd_frame_count -= excess;
        cd_overflow_frames += excess;
    }
    for (u32 i = 0; i < count; ++i) {
        cd_ring[cd_write_pos] = pack(frames[2 * i], frames[2 * i + 1]);
        cd_write_pos = cd_write_pos + 1 == SPU_CD_RING_FRAMES ? 0 : cd_write_pos + 1;
    }
    cd_frame_count += count;
    cd_push_frames += count;
    audio_trace_pcm(1, frames, static_cast<int>(count));
    audio_trace_event(AUDIO_EV_CD_PUSH, static_cast<i32>(static_cast<u32>(psx_get_cycle_count())),
                      cd_frame_count);
}

void spu_cd_audio_reset(void) {
    psx_zero_pages(cd_ring, sizeof cd_ring);
    cd_read_pos = cd_write_pos = cd_frame_count = 0;
    cd_push_frames = cd_overflow_frames = cd_underflow_frames = 0;
}

// A 4-byte count and then 4 bytes per queued frame, so 3 frames need 16 bytes. The writer takes no
// size, so the queue must not change between the two calls.
u32 spu_cd_snapshot_bytes(void) { return 4 + 4 * cd_frame_count; }

void spu_cd_snapshot_write(u8 *dst) {
    if (!dst) return;
    put_le32(dst, cd_frame_count);
    u32 pos = cd_read_pos;
    for (u32 i = 0; i < cd_frame_count; ++i) {
        put_le32(dst + 4 + 4 * i, cd_ring[pos]);
        pos = pos + 1 == SPU_CD_RING_FRAMES ? 0 : pos + 1;
    }
}

int spu_cd_snapshot_read(const u8 *src, u32 size) {
    if (!src || size < 4) return 0;
    const u32 count = get_le32(src);
    // Checked before the ring is touched, so a refused section leaves the queue as it was. The
    // bound on count comes first and keeps the size product from overflowing.
    if (count > SPU_CD_RING_FRAMES || size != 4 + 4 * count) return 0;
    for (u32 i = 0; i < count; ++i)
        cd_ring[i] = get_le32(src + 4 + 4 * i);
    cd_read_pos = 0;
    // Frames are laid out again from slot 0; a full ring wraps the write position back to the
    // start.
    cd_write_pos = count == SPU_CD_RING_FRAMES ? 0 : count;
    cd_frame_count = count;
    return 1;
}

u32 spu_output_available(void) { return s_out_count; }

u32 spu_output_pop(u32 *dst, u32 max) {
    if (!dst) return 0;
    const u32 n = max < s_out_count ? max : s_out_count;
    for (u32 i = 0; i < n; ++i)
        dst[i] = s_out[(s_out_head + i) & kOutMask];
    s_out_head = (s_out_head + n) & kOutMask;
    s_out_count -= n;
    return n;
}

// Discards the oldest frames on request, at most what is queued, without adding to the overflow
// count.
void spu_output_drop(u32 n) {
    if (n > s_out_count) n = s_out_count;
    s_out_head = (s_out_head + n) & kOutMask;
    s_out_count -= n;
}

void spu_output_flush(void) { s_out_head = s_out_count = 0; }
u64 spu_output_overflow_drops(void) { return s_out_drops; }
void spu_set_pcm_overlay(SpuPcmOverlay overlay) { pcm_overlay = overlay; }
void spu_set_output_gate(SpuOutputGate gate) { output_gate = gate; }

} // extern "C"
