// In-between frames from render passes as a mod asks for them: a plan of phases for a guest
// interval, one pass per phase, and temporal blending switched to show the passes' images.
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "mods.h"
#include "passes_internal.h"

namespace {

int s_crossfade; // the last fallback decision: blending real frames because passes cannot run

} // namespace

extern "C" {

int psx_mod_render_pass_plan(u32 period, u32 offset, u32 *phases_out, u32 cap) {
    // Cleared first, so that a refused plan cannot leave an earlier plan's unused generation to be
    // opened by the next pass.
    s_open_generation = 0;
    // Period may be 1 to 8 and offset 0 to 8; a plan is also refused while passes cannot run.
    if (offset > 8 || period < 1 || period > 8 || !phases_out || cap == 0 || transaction_status(0) != 0)
        return 0;
    u32 wanted = 0;
    const u32 n =
        gl_renderer_pass_plan(static_cast<int>(period), static_cast<int>(offset), phases_out, cap, &wanted);
    s_stats.wanted += wanted;
    if (n > 0) {
        ++s_stats.plans;
        s_stats.planned += n;
        // The new serial stops the next pass from reusing backups made under the previous plan.
        ++s_plan_serial;
        s_open_generation = 1;
        s_plan_period = static_cast<int>(period);
        return static_cast<int>(n);
    }
    // Phases were wanted but none could be planned.
    if (wanted > 0) ++s_stats.refused;
    return 0;
}

int psx_mod_render_pass_frame(CPUState *cpu, const RenderPassFrameRequest *request, RenderPassDrawFn draw,
                              void *user) {
    const int status = psx_mod_render_pass_status();
    // Only statuses 2 and 3 switch to blending real frames. Passing ones such as 5 or 6 do not, so
    // the mode does not flicker.
    const int fallback = status == 2 || status == 3;
    if (fallback != s_crossfade) {
        s_crossfade = fallback;
        psx_mod_set_frame_interpolation_blend(fallback ? 1 : 2);
    }
    if (!cpu || !request || !draw) return 0;
    u32 size = 0;
    std::memcpy(&size, &request->struct_size, sizeof size);
    if (size < sizeof(RenderPassFrameRequest)) return 0;
    RenderPassFrameRequest r;
    std::memcpy(&r, request, sizeof r);
    if (r.period == 0 || r.w == 0 || r.h == 0) return 0;
    u32 phases[16];
    const int n = psx_mod_render_pass_plan(r.period, r.offset, phases, 16);
    int committed = 0;
    for (int i = 0; i < n; ++i) {
        // The 16 is the struct size, which render_transaction refuses if it is smaller than the
        // struct.
        const RenderPassRequest pass{16, phases[i], r.x, r.y, r.w, r.h};
        // A failed phase does not stop the remaining ones.
        committed += psx_mod_render_pass(cpu, &pass, draw, user) ? 1 : 0;
    }
    return committed;
}

int psx_mod_set_render_pass_flip(int flip) {
    if (flip != 0 && flip != 1) return 0;
    gl_renderer_pass_set_flip_shown(flip);
    return 1;
}

int psx_mod_activate_render_pass_rate(const char *mod, const char *feature, const char *option, int flip) {
    // The rate stays 0 for a missing option, "display" or text that is not purely a number: "120"
    // gives 120, "120fps" gives 0.
    unsigned rate = 0;
    char text[16];
    // The digit test keeps out signs and leading spaces, which strtoul would accept.
    if (mod && feature && option && psx_mod_option_value(mod, feature, option, text, sizeof text) &&
        std::strcmp(text, "display") != 0 && text[0] >= '0' && text[0] <= '9') {
        char *end = nullptr;
        const unsigned long v = std::strtoul(text, &end, 10);
        if (*end == '\0' && v <= 0xFFFFFFFFul) rate = static_cast<unsigned>(v);
    }
    // Matches the blend mode 2 set below, so the next frame request switches only if passes cannot
    // run.
    s_crossfade = 0;
    const int ok = psx_mod_set_frame_interpolation_source(1) && psx_mod_set_render_pass_flip(flip) &&
                   psx_mod_set_frame_interpolation_blend(2);
    return ok ? psx_mod_set_frame_interpolation(rate) : 0;
}

} // extern "C"
