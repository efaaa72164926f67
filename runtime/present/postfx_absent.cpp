// Stand-in for what later work adds to the present path: the head-mounted display bridge is not
// compiled: enabling it is refused, disabling resets it.
#include <cstdio>
#include <cstring>

#include "gl_internal.h"
#include "gl_rth.h"
#include "postfx.h"
#include "present.h"

namespace {

PsxOpenxrStats s_xr; // the bridge's record; its stage "off" until an enable request
PsxOpenxrHands s_hands;

void reset_bridge() {
    const u64 generation = s_xr.session_generation;
    s_xr = PsxOpenxrStats{};
    s_xr.session_generation = generation + 1;
    std::snprintf(s_xr.stage, sizeof s_xr.stage, "not_compiled");
    s_hands = PsxOpenxrHands{};
    s_hands.size = PSX_OPENXR_HANDS_SIZE;
}

} // namespace

static_assert(sizeof(PsxOpenxrHands) == PSX_OPENXR_HANDS_SIZE, "the hand record's size is its version");

extern "C" {
void psx_openxr_stats(PsxOpenxrStats *out) {
    if (!out) return;
    *out = s_xr;
    if (!out->stage[0]) std::snprintf(out->stage, sizeof out->stage, "off");
}
void psx_openxr_input_snapshot(PsxOpenxrInput *out) {
    if (out) *out = PsxOpenxrInput{};
}
int psx_openxr_hands(PsxOpenxrHands *out) {
    if (!out || out->size != PSX_OPENXR_HANDS_SIZE) return 0;
    *out = s_hands;
    out->size = PSX_OPENXR_HANDS_SIZE;
    return 1;
}
int psx_mod_openxr_enable(int on) {
    reset_bridge(); // no pass runs and no frame is ever open here
    return on ? 0 : 1;
}
void psx_mod_openxr_recenter(void) {
    ++s_xr.session_generation;
    for (auto &hand : s_hands.pose)
        for (auto &pose : hand)
            pose = PsxOpenxrPose{};
    std::memset(s_hands.origin_position_m, 0, sizeof s_hands.origin_position_m);
    std::memset(s_hands.origin_orientation_xyzw, 0, sizeof s_hands.origin_orientation_xyzw);
}
}
