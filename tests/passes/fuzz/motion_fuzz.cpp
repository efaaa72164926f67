// Fuzz target of the motion-set functions and the matrix blend: an input is a stream of records,
// each a kind byte and its bytes: a guest word to store, a frame to begin, a value to track, a
// prepare with limits, an apply or a query at a fraction, or two matrices to blend. The results
// must keep the counts' invariants, and a refused blend must hand back the newer matrix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "motion.h"

namespace {

constexpr u32 kBase = 0x80100000u; // every tracked address lies in this kilobyte of RAM

struct Reader {
    const uint8_t *p;
    size_t n;
    bool take(void *out, size_t size) {
        if (n < size) return false;
        std::memcpy(out, p, size);
        p += size;
        n -= size;
        return true;
    }
};

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    u8 *ram = memory_get_ram_ptr();
    Reader in{data, size};
    u8 capacity = 0;
    if (!in.take(&capacity, 1)) return 0;
    PSXMotionSet *set = psx_motion_set_create(capacity % 33);
    check((capacity % 33 == 0) == (set == nullptr));
    u8 kind = 0;
    while (in.take(&kind, 1)) {
        switch (kind % 7) {
        case 0: { // a guest word
            u8 where;
            u32 value;
            if (!in.take(&where, 1) || !in.take(&value, 4)) break;
            std::memcpy(ram + (kBase & 0x1FFFFFu) + 4u * (where & 0xFFu), &value, 4);
            break;
        }
        case 1: {
            i32 frame;
            if (in.take(&frame, 4)) psx_motion_begin(set, frame);
            break;
        }
        case 2: {
            u8 type, where;
            u32 identity;
            if (!in.take(&type, 1) || !in.take(&where, 1) || !in.take(&identity, 4)) break;
            const int ok = psx_motion_track(set, type % 9, kBase + 4u * (where & 0xF0u), identity);
            check(ok == 0 || ok == 1);
            break;
        }
        case 3: {
            PSXMotionLimits limits;
            if (!in.take(&limits, sizeof limits)) break;
            PSXMotionStats s;
            const u32 pairs = psx_motion_prepare(set, (kind & 0x80) ? nullptr : &limits, &s);
            check(s.pairs == pairs && s.pairs + s.rejected + s.unmatched == s.entries);
            check(s.frame_delta <= 8);
            break;
        }
        case 4: {
            double t;
            if (in.take(&t, sizeof t)) psx_motion_apply(set, t);
            break;
        }
        case 5: {
            u8 type, where;
            double t;
            if (!in.take(&type, 1) || !in.take(&where, 1) || !in.take(&t, sizeof t)) break;
            PSXMotionMatrix out;
            const u32 r = psx_motion_blend_at(set, type % 9, kBase + 4u * (where & 0xF0u), t, &out);
            check(r == 0 || r == 1 || r == 0xFFFFFFFFu);
            break;
        }
        case 6: {
            PSXMotionMatrix m[2];
            double t, angle;
            if (!in.take(m, sizeof m) || !in.take(&t, sizeof t) || !in.take(&angle, sizeof angle)) break;
            PSXMotionMatrix out;
            const int r = psx_motion_blend_matrix(&m[0], &m[1], t, angle, &out);
            if (r == 0)
                check(std::memcmp(out.m, m[1].m, sizeof out.m) == 0 &&
                      std::memcmp(out.t, m[1].t, sizeof out.t) == 0);
            break;
        }
        }
    }
    psx_motion_set_destroy(set);
    return 0;
}
