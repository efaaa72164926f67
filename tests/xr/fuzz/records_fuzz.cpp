// Any bytes as the records mods and tools hand the bridge (a surface, an input and a hands
// record) and as pose inputs: the checks refuse what they must without reading past the record,
// an accepted surface's pixels are copied in full, and the pose math never leaves its ranges.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "postfx.h"
#include "xr_internal.h"

namespace {

// Fills dst from the input, zeros once it runs out.
void take(const uint8_t *&data, size_t &size, void *dst, size_t n) {
    const size_t k = n < size ? n : size;
    std::memset(dst, 0, n);
    if (k) std::memcpy(dst, data, k);
    data += k, size -= k;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PSXOpenXRSurface s{};
    take(data, size, &s, offsetof(PSXOpenXRSurface, pixels));
    uint8_t fill = 0;
    take(data, size, &fill, 1);
    // A pixel buffer of exactly the size the record claims when that is small, else none.
    const u64 claimed = static_cast<u64>(s.width) * s.height * 4;
    std::vector<u8> pixels(claimed <= (1u << 22) ? claimed : 0, fill);
    s.pixels = pixels.empty() ? nullptr : pixels.data();
    const int valid = psx_openxr_surface_valid(&s);
    if (valid && (s.slot > 1 || s.width > 1024 || s.height > 1024 || !s.pixels)) std::abort();
    PsxOpenxrStats st{};
    st.tracking = st.frame_open = fill & 1;
    openxr_set_stats_for_test(&st);
    if (psx_openxr_surface(&s) != (valid && (fill & 1))) std::abort();
    PSXOpenXRSurface got{};
    if (psx_openxr_surface_get(s.slot, &got) && valid && std::memcmp(got.pixels, s.pixels, claimed) != 0)
        std::abort();

    PSXOpenXRInput in{};
    take(data, size, &in, sizeof in);
    const u32 in_size = in.struct_size;
    if (psx_openxr_input(&in) != (in_size == PSX_OPENXR_INPUT_SIZE)) std::abort();
    PSXOpenXRHands h{};
    take(data, size, &h, sizeof h);
    const u32 h_size = h.struct_size;
    if (psx_openxr_hands(&h) != (h_size == PSX_OPENXR_HANDS_SIZE)) std::abort();
    if (h_size == PSX_OPENXR_HANDS_SIZE && h.age_ms != -1) std::abort();

    double eye_q[4], eye_p[3], origin_q[4], origin_p[3], fov[4], units;
    i32 wh[2];
    take(data, size, eye_q, sizeof eye_q);
    take(data, size, eye_p, sizeof eye_p);
    take(data, size, origin_q, sizeof origin_q);
    take(data, size, origin_p, sizeof origin_p);
    take(data, size, fov, sizeof fov);
    take(data, size, &units, sizeof units);
    take(data, size, wh, sizeof wh);
    VrViewTransform v{};
    if (vr_pose_to_view(eye_q, eye_p, origin_q, origin_p, fov, units, wh[0], wh[1], &v)) {
        for (i32 r : v.rotation_q12)
            if (r < -4096 - 1 || r > 4096 + 1) std::abort();
        for (double t : v.translation_units)
            if (!(std::fabs(t) <= 65536.0)) std::abort();
    }
    double r[9], t[3];
    if (vr_pose_to_transform(eye_q, eye_p, origin_q, origin_p, units, r, t))
        for (double c : t)
            if (!(std::fabs(c) <= 65536.0)) std::abort();
    psx_openxr_enable(0); // the pixel copies go again
    return 0;
}
