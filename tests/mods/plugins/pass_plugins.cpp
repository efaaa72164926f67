// A plugin that re-renders the demo's frames: at every vblank it captures the projections of a
// small guest routine (one RTPS under a transform that moves from frame to frame), then runs
// in-between render passes whose draw replays the routine at the pass's phase, and now and then
// when asked over the debug server, stereo pairs shown side by side whose eyes draw the routine's
// block from two view offsets.
// The routine lives in RAM the demo never touches; outside passes it only projects, inside them
// it also fills a block of the display at the projected point. Counters go to the debug server,
// and a line on standard output every 120 vblanks sums what the projection capture did, and what a
// motion set following the routine's transform paired and blended at the passes' phases.
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "debug.h"
#include "fakes/mips_encode.h"
#include "gpu.h"
#include "mods.h"
#include "motion.h"
#include "postfx.h"

namespace {

using namespace mips_encode;

constexpr u32 kCode = 0x80170000u, kData = 0x80170400u, kReturn = 0x80170800u;
enum : u32 { ZERO = 0, A0 = 4, T0 = 8, T1 = 9, T2 = 10, T3 = 11, T9 = 25, RA = 31 };
// The routine's data: the GTE's rotation and translation words, the input vector, then the
// fill's GP0 words (drawing area and offset on the display, a magenta block and its size).
struct FrameData {
    u32 rotation[5], translation[3], vector[2];
    u32 area0, area1, offset, colour, size;
};
#define AT(member) u32(offsetof(FrameData, member))
constexpr i32 kEyeOffset = 400;

struct State {
    PSXProjectionHistory *history = nullptr;
    PSXMotionSet *motion = nullptr; // follows the routine's transform, which is laid out as a matrix
    u32 code_end = 0;               // the routine's last instruction, where a span stops
    int vblanks = 0;
    u64 committed = 0, pairs = 0, captured = 0, paired = 0, moving = 0, replayed = 0, motion_pairs = 0,
        motion_blends = 0;
    bool stereo = false, rgba_said = false;
    bool xr_armed = false;
    std::string xr_inside, xr_outside; // the head-mounted display calls' answers
};
State s;

// a0 = 0: project only; otherwise also fill the block at the projected point. The call site the
// projection records is pinned to the routine, whoever called it.
std::vector<u32> routine() {
    std::vector<u32> c{OR(T9, RA, ZERO), LUI(T0, kData >> 16), ORI(T0, T0, kData & 0xFFFF)};
    for (u32 i = 0; i < 8; ++i)
        c.insert(c.end(), {LW(T1, T0, 4 * i), NOP, CTC2(T1, i)});
    for (u32 i = 0; i < 2; ++i)
        c.insert(c.end(), {LW(T1, T0, AT(vector) + 4 * i), NOP, MTC2(T1, i)});
    c.insert(c.end(),
             {LUI(RA, kCode >> 16), ORI(RA, RA, kCode & 0xFFFF), NOP, COP2(0x0180001), OR(RA, T9, ZERO)});
    const size_t skip = c.size();
    c.insert(c.end(), {BEQ(A0, ZERO, 0), NOP, MFC2(T2, 14), LUI(T3, 0x1F80)});
    for (u32 at : {AT(area0), AT(area1), AT(offset), AT(colour)})
        c.insert(c.end(), {LW(T1, T0, at), NOP, SW(T1, T3, 0x1810)});
    c.insert(c.end(), {SW(T2, T3, 0x1810), LW(T1, T0, AT(size)), NOP, SW(T1, T3, 0x1810)});
    c[skip] = BEQ(A0, ZERO, u32(c.size() - skip - 1));
    c.insert(c.end(), {JR(T9), NOP});
    return c;
}

// The transform moves 24 units a frame to and fro, so that successive captures pair as moving.
void write_frame_data(const GpuDisplayInfo &d) {
    const i32 step = s.vblanks % 40, trx = 24 * (step < 20 ? step - 10 : 30 - step);
    const FrameData f{{0x1000u, 0, 0x1000u, 0, 0x1000u}, // the identity rotation
                      {u32(trx), 0, 1000u},
                      {0, 0}, // the vector: the origin
                      0xE3000000u | u32(d.display_y) << 10 | u32(d.display_x),
                      0xE4000000u | u32(d.display_y + d.height - 1) << 10 | u32(d.display_x + d.width - 1),
                      0xE5000000u | u32(d.display_y) << 11 | u32(d.display_x),
                      0x60FF00FFu,
                      24u << 16 | 24u};
    u32 words[sizeof f / 4];
    std::memcpy(words, &f, sizeof f);
    for (u32 i = 0; i < sizeof words / 4; ++i)
        psx_mod_write_word(kData + 4 * i, words[i]);
}

void run_routine(CPUState *cpu) {
    cpu->gpr[A0] = 1;
    psx_mod_run_guest_span(cpu, kCode, s.code_end);
}

int pass_draw(CPUState *cpu, void *, u32 alpha_q16) {
    psx_projection_replay_begin(s.history, alpha_q16);
    run_routine(cpu);
    psx_projection_replay_end(s.history);
    PSXMotionMatrix m{};
    if (psx_motion_blend_at(s.motion, PSX_MOTION_TRANSFORM, kData, alpha_q16 / 65536.0, &m) == 1)
        ++s.motion_blends;
    PSXProjectionStats st{};
    psx_projection_stats(s.history, &st);
    s.replayed += st.replayed;
    return 1;
}

// Every head-mounted display call once, its answers in a fixed order. No headset exists, so
// only reading input, reading the hands and disabling can succeed, and not inside a pass.
std::string xr_answers() {
    static const u8 pixel[4] = {255, 255, 255, 255};
    PSXOpenXRSurface surface{};
    surface.struct_size = PSX_OPENXR_SURFACE_SIZE;
    surface.width = surface.height = 1;
    surface.position[2] = -1.0f, surface.orientation[3] = 1.0f, surface.scale[0] = surface.scale[1] = 1.0f;
    surface.pixels = pixel;
    PSXOpenXRInput input{};
    input.struct_size = PSX_OPENXR_INPUT_SIZE;
    PSXOpenXRHands hands{};
    hands.struct_size = PSX_OPENXR_HANDS_SIZE;
    const int a[] = {psx_mod_openxr_surface(&surface),
                     psx_mod_openxr_input(&input),
                     psx_mod_openxr_hands(&hands),
                     psx_mod_openxr_native_surface(2.0, 1.0, 1000.0),
                     psx_mod_openxr_begin(320, 240, 0),
                     psx_mod_openxr_end(1),
                     psx_mod_openxr_quad(),
                     psx_mod_openxr_view(),
                     psx_mod_openxr_recenter() != 0,
                     psx_mod_openxr_enable(0)};
    char out[128];
    std::snprintf(out, sizeof out,
                  "surface %d input %d hands %d native %d begin %d end %d quad %d view %d recenter %d enable %d",
                  a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
    return out;
}

int eye_draw(CPUState *cpu, void *, int eye) {
    if (s.xr_armed && eye == 0 && s.xr_inside.empty()) s.xr_inside = xr_answers();
    psx_mod_render_view_offset(eye ? kEyeOffset : -kEyeOffset, 0, 0);
    run_routine(cpu);
    return 1;
}

// The memory capture's eyes are told apart by their user pointers.
int capture_draw(CPUState *cpu, void *user, u32) { return eye_draw(cpu, nullptr, user == &s.pairs ? 1 : 0); }

// The projections of the routine as the game's own frame would issue them; the GTE is left as
// the game had it.
void capture(CPUState *cpu) {
    u32 data[32], ctrl[32];
    std::memcpy(data, cpu->gte_data, sizeof data);
    std::memcpy(ctrl, cpu->gte_ctrl, sizeof ctrl);
    psx_projection_capture_begin(s.history);
    psx_mod_call_guest(cpu, kCode, kReturn, 0, 0, 0, 0);
    psx_projection_capture_end(s.history, 1, 64.0);
    std::memcpy(cpu->gte_data, data, sizeof data);
    std::memcpy(cpu->gte_ctrl, ctrl, sizeof ctrl);
    PSXProjectionStats st{};
    psx_projection_stats(s.history, &st);
    s.captured += st.captured, s.paired += st.paired, s.moving += st.moving;
}

// Both eyes into memory once: the halves of what comes back must differ.
void capture_rgba_pair(CPUState *cpu, const RenderPassRequest &eye) {
    std::vector<u8> pixels(size_t(eye.w) * eye.h * 8);
    if (!psx_mod_render_capture_rgba_pair(cpu, &eye, capture_draw, &s, &s.pairs, pixels.data(),
                                          pixels.size()))
        return;
    const size_t half = pixels.size() / 2;
    std::printf("test.passes: rgba pair %ux%u read, eyes %s\n", eye.w, eye.h,
                std::memcmp(pixels.data(), pixels.data() + half, half) ? "differ" : "equal");
    std::fflush(stdout);
    s.rgba_said = true;
}

// "on" or "off": stereo pairs from the next vblank on, or none. While a fresh pair is shown side
// by side the pass images are not, so the pairs wait until they are asked for.
int stereo_command(const char *args, char *out, int size) {
    s.stereo = std::strcmp(args, "on") == 0;
    std::snprintf(out, size_t(size), "stereo %s", s.stereo ? "on" : "off");
    return 1;
}

// Arms the head-mounted display calls for the next pair (inside its first eye, then after it),
// then answers what they said.
int xr_command(const char *, char *out, int size) {
    if (s.xr_outside.empty()) {
        s.xr_armed = true;
        std::snprintf(out, size_t(size), "xr armed");
    } else {
        std::snprintf(out, size_t(size), "xr in a pass: %s; outside: %s", s.xr_inside.c_str(), s.xr_outside.c_str());
    }
    return 1;
}

// Written again whenever the boot has cleared it.
void install_routine() {
    const std::vector<u32> code = routine();
    s.code_end = kCode + u32(4 * (code.size() - 2));
    if (psx_mod_read_word(kCode) == code[0]) return;
    for (size_t i = 0; i < code.size(); ++i)
        psx_mod_write_code_word(kCode + u32(4 * i), code[i]);
}

void on_activation() {
    PSXProjectionHistory *history = s.history;
    PSXMotionSet *motion = s.motion;
    s = State{};
    s.history = history ? history : psx_projection_create(64);
    s.motion = motion ? motion : psx_motion_set_create(4);
    psx_motion_invalidate(s.motion);
    const int rate = psx_mod_activate_render_pass_rate("demo.passes", "passes", "rate", 0);
    psx_mod_set_stereo_presentation(1);
    psx_mod_stereo_set_budget_ms(500.0);
    psx_mod_register_command("test.passes.stereo", stereo_command);
    psx_mod_register_command("test.passes.xr", xr_command);
    std::printf("test.passes: activated (rate %d)\n", rate);
    std::fflush(stdout);
}

void on_vblank() {
    CPUState *cpu = debug_cpu_ptr;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (!s.history || !s.motion || !cpu || d.disabled || d.width <= 0 || d.height <= 0) return;
    ++s.vblanks;
    install_routine();
    write_frame_data(d);
    capture(cpu);
    psx_motion_begin(s.motion, s.vblanks);
    psx_motion_track(s.motion, PSX_MOTION_TRANSFORM, kData, psx_motion_identity(kData, 0, 0));
    s.motion_pairs += psx_motion_prepare(s.motion, nullptr, nullptr);
    const u16 x = u16(d.display_x), y = u16(d.display_y), w = u16(d.width), h = u16(d.height);
    const RenderPassFrameRequest frame{sizeof frame, 1, 0, x, y, w, h};
    const int n = psx_mod_render_pass_frame(cpu, &frame, pass_draw, nullptr);
    s.committed += u64(n);
    psx_mod_counter_add("test.passes.committed", n);
    const RenderPassRequest pair{sizeof pair, 1, x, y, w, h};
    if (s.stereo && s.vblanks % 8 == 0 && psx_mod_render_stereo(cpu, &pair, eye_draw, nullptr)) {
        ++s.pairs;
        psx_mod_counter_add("test.passes.pairs", 1);
    }
    if (!s.xr_inside.empty() && s.xr_outside.empty()) s.xr_outside = xr_answers();
    if (!s.rgba_said && s.stereo && s.vblanks % 8 == 4) capture_rgba_pair(cpu, pair);
    if (s.vblanks % 120 != 0) return;
    std::printf("test.passes: %d frames, %" PRIu64 " passes committed, %" PRIu64
                " pairs published, projection %" PRIu64 " captured, %" PRIu64 " paired, %" PRIu64
                " moving, %" PRIu64 " replayed; motion %" PRIu64 " pairs, %" PRIu64 " blends\n",
                s.vblanks, s.committed, s.pairs, s.captured, s.paired, s.moving, s.replayed, s.motion_pairs,
                s.motion_blends);
    std::fflush(stdout);
}

const bool registered = [] {
    psx_mod_register_activation_plugin("test.passes", on_activation);
    psx_mod_register_vblank_plugin("test.passes", on_vblank);
    return true;
}();

} // namespace
