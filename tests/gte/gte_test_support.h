// Shared pieces of the GTE tests: the layout of the model's known-answer table, register names for
// messages, building a CPU context from a case, comparing all 64 GTE words, and putting every
// projection setting back to neutral between tests.
#ifndef PSX_TESTS_GTE_TEST_SUPPORT_H
#define PSX_TESTS_GTE_TEST_SUPPORT_H

#include <cstdio>
#include <string>

#include "gte.h"
#include "gte_spies.h"

struct GteReg {
    u8 index; // 0..31 data, 32..63 control, 0xFF ends a list
    u32 value;
};

struct GteKnownAnswer {
    const char *name;
    u32 cmd;
    const GteReg *in;  // words stored raw before the command; all others 0
    const GteReg *out; // words that differ afterwards
};

struct GteDivisionDigest {
    u32 h;
    u64 fnv; // FNV-1a 64 over (q | overflow << 31), SZ3 = 1..0xFFFF
    u32 overflows;
};

namespace gtetest {

inline const char *reg_name(u32 i) {
    static const char *const names[64] = {
        "VXY0",     "VZ0",      "VXY1",     "VZ1",      "VXY2", "VZ2",  "RGBC", "OTZ",
        "IR0",      "IR1",      "IR2",      "IR3",      "SXY0", "SXY1", "SXY2", "SXYP",
        "SZ0",      "SZ1",      "SZ2",      "SZ3",      "RGB0", "RGB1", "RGB2", "RES1",
        "MAC0",     "MAC1",     "MAC2",     "MAC3",     "IRGB", "ORGB", "LZCS", "LZCR",
        "RT11RT12", "RT13RT21", "RT22RT23", "RT31RT32", "RT33", "TRX",  "TRY",  "TRZ",
        "L11L12",   "L13L21",   "L22L23",   "L31L32",   "L33",  "RBK",  "GBK",  "BBK",
        "LR1LR2",   "LR3LG1",   "LG2LG3",   "LB1LB2",   "LB3",  "RFC",  "GFC",  "BFC",
        "OFX",      "OFY",      "H",        "DQA",      "DQB",  "ZSF3", "ZSF4", "FLAG"};
    return i < 64 ? names[i] : "?";
}

inline u32 &word(CPUState &c, u32 i) { return i < 32 ? c.gte_data[i] : c.gte_ctrl[i - 32]; }
inline u32 word(const CPUState &c, u32 i) { return i < 32 ? c.gte_data[i] : c.gte_ctrl[i - 32]; }

inline void apply(CPUState &c, const GteReg *list) {
    for (; list->index != 0xFF; ++list)
        word(c, list->index) = list->value;
}

inline CPUState context_with(const GteReg *in) {
    CPUState c{};
    apply(c, in);
    return c;
}

// Empty when the 64 GTE words agree; else one line per differing word.
inline std::string diff(const CPUState &got, const CPUState &want) {
    std::string out;
    for (u32 i = 0; i < 64; ++i) {
        if (word(got, i) == word(want, i)) continue;
        char line[96];
        std::snprintf(line, sizeof line, "  %-9s got %08X want %08X\n", reg_name(i), word(got, i),
                      word(want, i));
        out += line;
    }
    return out;
}

// Indices of the words that differ.
inline u64 changed_mask(const CPUState &a, const CPUState &b) {
    u64 m = 0;
    for (u32 i = 0; i < 64; ++i)
        if (word(a, i) != word(b, i)) m |= u64{1} << i;
    return m;
}

// Every projection setting neutral, no hook, no replay, spies cleared.
inline void reset_gte_settings() {
    gte_replay_side_effects_end();
    g_psx_projection_command = nullptr;
    gte_set_fov_scale(1, 1);
    gte_set_display_aspect(0, 0);
    gte_ws_set_suppress(0);
    gte_ws_set_far_threshold(900);
    gte_ws_set_dome_expand(0, 0, 0);
    gte_ws_configure_dome_sites(nullptr, 0);
    gte_dome_probe(0, 4000);
    const RenderPose none{};
    gte_render_pose_set(&none);
    gte_postfx_projection_enable(0);
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
    gtespy::reset();
}

} // namespace gtetest

#endif
