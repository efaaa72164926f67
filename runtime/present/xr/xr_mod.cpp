// The bridge as mods call it: each call takes the GL context from the render thread first, and
// what would start, feed or end a headset frame is refused while a render pass is active.
#include <cmath>

#include "gl_internal.h"
#include "passes_internal.h"
#include "postfx.h"
#include "xr_internal.h"

int s_native_surface_enabled, s_native_surface_pending;
double s_native_surface_distance, s_native_surface_width, s_native_surface_units;
int s_native_surface_rect[4];

namespace {

u64 s_xr_begin_pair; // the stereo pair current at the frame's begin

PsxOpenxrStats stats() {
    PsxOpenxrStats s{};
    psx_openxr_stats(&s);
    return s;
}

// The published stereo pair's id and guest cycle; false when none is.
bool current_pair(u64 *id, u64 *cycle) {
    GlStereoPublished p{};
    gl_renderer_stereo_diag(&p);
    *id = p.valid ? p.pair_id : 0;
    *cycle = p.valid ? p.guest_cycle : 0;
    return p.valid != 0;
}

} // namespace

u64 openxr_begin_pair_for_test(void) { return s_xr_begin_pair; }

void openxr_note_present(int type, int x, int y, int w, int h) {
    if (type < 0 || type > 3) return;
    s_native_surface_rect[0] = x, s_native_surface_rect[1] = y;
    s_native_surface_rect[2] = w, s_native_surface_rect[3] = h;
    // An enabled screen would be handed this viewport now; without a runtime nothing takes it.
    s_native_surface_pending = 0;
}

extern "C" {

int psx_mod_openxr_enable(int on) {
    gl_rth_acquire("openxr_enable");
    if (s_pass_active || stats().frame_open) return 0;
    return psx_openxr_enable(on);
}

u64 psx_mod_openxr_recenter(void) {
    gl_rth_acquire("openxr_recenter");
    return psx_openxr_recenter();
}

int psx_mod_openxr_quad(void) {
    gl_rth_acquire("openxr_quad");
    return s_pass_active ? 0 : psx_openxr_quad();
}

int psx_mod_openxr_surface(const PSXOpenXRSurface *surface) {
    gl_rth_acquire("openxr_surface");
    return s_pass_active ? 0 : psx_openxr_surface(surface);
}

int psx_mod_openxr_input(PSXOpenXRInput *record) {
    gl_rth_acquire("openxr_input");
    return s_pass_active ? 0 : psx_openxr_input(record);
}

int psx_mod_openxr_view(void) {
    gl_rth_acquire("openxr_view");
    return psx_openxr_view();
}

int psx_mod_openxr_hands(PSXOpenXRHands *record) {
    gl_rth_acquire("openxr_hands");
    return psx_openxr_hands(record);
}

int psx_mod_openxr_native_surface(double distance_m, double width_m, double units) {
    gl_rth_acquire("openxr_native_surface");
    const PsxOpenxrStats s = stats();
    if (s_pass_active || s.frame_open || !s.compiled) return 0;
    if (!std::isfinite(distance_m) || !std::isfinite(width_m) || !std::isfinite(units)) return 0;
    if (distance_m != 0.0 && (distance_m < 0.25 || distance_m > 20.0 || width_m <= 0.0 || width_m > 10.0 ||
                              units < 1.0 || units > 65536.0))
        return 0;
    s_native_surface_enabled = distance_m != 0.0;
    s_native_surface_pending = 0;
    s_native_surface_distance = distance_m;
    s_native_surface_width = width_m;
    s_native_surface_units = units;
    return 1;
}

int psx_mod_openxr_begin(int width, int height, i64 predicted_time) {
    gl_rth_acquire("openxr_begin");
    if (s_native_surface_enabled || s_pass_active || gl_renderer_stereo_unavailable()) return 0;
    if (width < 1 || width > 1024 || height < 1 || height > 512) return 0;
    u64 cycle = 0;
    current_pair(&s_xr_begin_pair, &cycle);
    return psx_openxr_begin(width, height, predicted_time);
}

int psx_mod_openxr_end(int submit) {
    gl_rth_acquire("openxr_end");
    u64 id = 0, cycle = 0;
    if (submit && current_pair(&id, &cycle) && !s_pass_active && id != s_xr_begin_pair)
        psx_openxr_pair_metadata(id, cycle);
    return psx_openxr_end(nullptr, openxr_copy_eye);
}

} // extern "C"
