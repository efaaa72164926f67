#!/usr/bin/env python3
"""Writes gte_known_answers.inc from the reference model in gte_model.py.

Each case names the FLAG it is meant to produce; the script stops when the model disagrees, so a
case that no longer exercises its flag is noticed here rather than silently becoming a weaker test.
Usage: python3 gen_known_answers.py [output path]   (default: gte_known_answers.inc beside it)
Regenerate after changing a case or the model, and commit the result with them.
"""

import os
import random
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gte_model as m  # noqa: E402

# Register indices: data 0..31, control 32..63.
VXY0, VZ0, VXY1, VZ1, VXY2, VZ2, RGBC, OTZ, IR0, IR1, IR2, IR3 = range(12)
SXY0, SXY1, SXY2, SXYP, SZ0, SZ1, SZ2, SZ3, RGB0, RGB1, RGB2, RES1 = range(12, 24)
MAC0, MAC1, MAC2, MAC3, IRGB, ORGB, LZCS, LZCR = range(24, 32)
C = 32
RT0, TRX, TRY, TRZ = C + 0, C + 5, C + 6, C + 7
LLM0, RBK, GBK, BBK = C + 8, C + 13, C + 14, C + 15
LCM0, RFC, GFC, BFC = C + 16, C + 21, C + 22, C + 23
OFX, OFY, H, DQA, DQB, ZSF3, ZSF4, FLAG = range(C + 24, C + 32)

B = {n: 1 << n for n in range(32)}


def xy(x, y):
    return m.pack16(x, y)


def w(v):
    return v & m.M32


def matrix(base, e):
    """Five words of a 3x3 matrix given row-major."""
    return {base: xy(e[0], e[1]), base + 1: xy(e[2], e[3]), base + 2: xy(e[4], e[5]),
            base + 3: xy(e[6], e[7]), base + 4: w(e[8])}


def diag(a, b, c):
    return [a, 0, 0, 0, b, 0, 0, 0, c]


def cmd_mvmva(sf, mx, v, cv, lm=0):
    return 0x0400012 | (sf << 19) | (mx << 17) | (v << 15) | (cv << 13) | (lm << 10)


RTPS, RTPS_SF0, RTPS_LM, RTPT = 0x0180001, 0x0100001, 0x0180401, 0x0280030
NCLIP, AVSZ3, AVSZ4 = 0x1400006, 0x158002D, 0x168002E
OP, OP_SF0, OP_LM = 0x178000C, 0x170000C, 0x178040C
SQR, SQR_SF1 = 0x0A00428, 0x0A80428
NCS, NCT, NCCS, NCCT, NCDS, NCDT = 0x0C8041E, 0x0D80420, 0x108041B, 0x118043F, 0x0E80413, 0x0F80416
CC, CDP, DPCL, DPCS, DPCS_LM, DPCT, INTPL = 0x138041C, 0x1280414, 0x0680029, 0x0780010, 0x0780410, 0x0F8002A, 0x0980011
GPF, GPF_SF0, GPL, GPL_SF0 = 0x198003D, 0x190003D, 0x1A8003E, 0x1A0003E

CASES = []


def case(name, cmd, regs, flag):
    CASES.append((name, cmd, dict(regs), flag))


def merge(*parts):
    out = {}
    for p in parts:
        out.update(p)
    return out


# --------------------------------------------------------------------------------------------
# Projection. A camera scene: identity rotation, vertex in front of the viewer, screen centre
# (160, 120), depth cue fading with distance.
IDENT = matrix(RT0, diag(0x1000, 0x1000, 0x1000))


def scene(vx=100, vy=-50, vz=0x200, tr=(0, 0, 0x400), h=0x200, ofx=160 << 16, ofy=120 << 16,
          dqa=-0x40, dqb=0x1000000, rt=None):
    regs = dict(IDENT if rt is None else rt)
    regs.update({VXY0: xy(vx, vy), VZ0: w(vz), TRX: w(tr[0]), TRY: w(tr[1]), TRZ: w(tr[2]), H: w(h),
                 OFX: w(ofx), OFY: w(ofy), DQA: w(dqa), DQB: w(dqb)})
    return regs


E31 = B[31]
case("rtps_plain", RTPS, scene(), 0)
case("rtps_mac1_pos_alone", RTPS_SF0, scene(vx=1, vy=0, tr=(0x7FFFFFFF, 0, 0x400)), B[30] | E31)
case("rtps_mac1_neg_alone", RTPS_SF0, scene(vx=-1, vy=0, tr=(-0x80000000, 0, 0x400), h=0), B[27] | E31)
case("rtps_mac2_pos_alone", RTPS_SF0, scene(vx=0, vy=1, tr=(0, 0x7FFFFFFF, 0x400)), B[29] | E31)
case("rtps_mac2_neg_alone", RTPS_SF0, scene(vx=0, vy=-1, tr=(0, -0x80000000, 0x400), h=0), B[26] | E31)
case("rtps_mac3_pos", RTPS, scene(vx=0, vy=0, vz=1, tr=(0, 0, 0x7FFFFFFF)),
     B[28] | B[22] | B[18] | B[17] | E31)
case("rtps_mac3_neg", RTPS, scene(vx=0, vy=0, vz=-1, tr=(0, 0, -0x80000000)),
     B[25] | B[22] | B[18] | E31)
case("rtps_ir1_saturated", RTPS, scene(vx=0x7FFF, tr=(0x100, 0, 0x400), h=0), B[24] | E31)
case("rtps_ir1_lm_negative", RTPS_LM, scene(vx=-100, vy=0), B[24] | E31)
case("rtps_ir2_saturated", RTPS, scene(vy=-0x7FFF, tr=(0, -0x100, 0x400), h=0), B[23] | E31)
case("rtps_ir3_flag_alone", RTPS, scene(vz=0, tr=(0, 0, 0x8000)), B[22])
case("rtps_ir3_sf0_clamped_without_flag", RTPS_SF0, scene(vx=0, vy=0), 0)
case("rtps_ir3_lm_clamped_without_flag", RTPS_LM, scene(vx=0, vy=0, vz=0, tr=(0, 0, -5)),
     B[18] | B[17] | E31)
case("rtps_sz3_saturated", RTPS, scene(vz=0, tr=(0, 0, 0x10000)), B[22] | B[18] | E31)
case("rtps_division_overflow", RTPS, scene(vz=0, tr=(0, 0, 0x800), h=0x1000), B[17] | E31)
case("rtps_quotient_limited_without_flag", RTPS,
     scene(vx=0x10, vy=0, vz=0, tr=(0, 0, 0x7FFF), h=0xFFFD, ofx=0), 0)
case("rtps_sx_beyond_32_bits", RTPS, scene(vx=0x7FFF, vy=0, vz=0, tr=(0, 0, 0x7FFF), h=0xFFFD, ofx=0),
     B[16] | B[14] | E31)
case("rtps_sy_beyond_32_bits_negative", RTPS,
     scene(vx=0, vy=-0x8000, vz=0, tr=(0, 0, 0x7FFF), h=0xFFFD, ofy=0), B[15] | B[13] | E31)
case("rtps_depth_cue_overflow", RTPS, scene(vz=0, tr=(0, 0, 0x4000), h=0x4000, dqa=0x7FFF, dqb=0x10000),
     B[16] | B[12] | E31)
case("rtps_depth_cue_overflow_negative", RTPS,
     scene(vz=0, tr=(0, 0, 0x4000), h=0x4000, dqa=-0x8000, dqb=-1), B[15] | B[12] | E31)
case("rtps_sx_saturated", RTPS, scene(ofx=0x4000000), B[14] | E31)
case("rtps_sx_saturated_negative", RTPS, scene(ofx=-0x4400000), B[14] | E31)
case("rtps_sy_saturated", RTPS, scene(ofy=0x4400000), B[13] | E31)
case("rtps_ir0_saturated_alone", RTPS, scene(dqa=0, dqb=0x2000000), B[12])
case("rtps_h_used_unsigned", RTPS, scene(vz=0, tr=(0, 0, 0x4001), h=-0x8000), 0)
case("rtps_sf0_unshifted", RTPS_SF0,
     scene(vx=100, vy=-50, rt=matrix(RT0, diag(1, 1, 1)), tr=(0, 0, 0x600)), 0)
case("rtps_reads_low_halves_only", RTPS,
     merge(scene(), {VZ0: 0x12340200, RT0 + 4: 0xABCD1000, H: 0x55550200, DQA: 0x7777FFC0,
                     IR1: 0x00017FFF, SZ1: 0xFFFF0123, OTZ: 0x87650001, FLAG: 0xFFFFF000,
                     IRGB: 0x1234, LZCS: 0x00F00000, LZCR: 0xDEAD}), 0)

# RTPT: three vertices at different depths; the depth cue comes from the last one only.
def triple(v0, v1, v2, **kw):
    regs = scene(**kw)
    regs.update({VXY0: xy(v0[0], v0[1]), VZ0: w(v0[2]), VXY1: xy(v1[0], v1[1]), VZ1: w(v1[2]),
                 VXY2: xy(v2[0], v2[1]), VZ2: w(v2[2]),
                 SZ0: 0x111, SZ1: 0x222, SZ2: 0x333, SZ3: 0x444,
                 SXY0: xy(1, 2), SXY1: xy(3, 4), SXY2: xy(5, 6), SXYP: xy(5, 6), MAC0: 0x12345678})
    return regs


case("rtpt_plain", RTPT, triple((100, -50, 0x100), (-30, 70, 0x300), (5, 5, 0x800)), 0)
case("rtpt_flag_from_first_vertex_kept", RTPT,
     triple((0x2000, 0, 0), (-30, 70, 0x300), (5, 5, 0x800)), B[14] | E31)
case("rtpt_depth_cue_only_for_last", RTPT,
     triple((0, 0, -0x1FF), (0, 0, -0x1FF), (0, 0, 0x3C00), h=0x400, dqa=0x100, dqb=0), 0)

# --------------------------------------------------------------------------------------------
# NCLIP and averages.
case("nclip_plain", NCLIP, {SXY0: xy(10, 10), SXY1: xy(100, 20), SXY2: xy(30, 90)}, 0)
case("nclip_overflow_positive", NCLIP,
     {SXY0: xy(-0x8000, 0x7FFF), SXY1: xy(-0x8000, -0x8000), SXY2: xy(0x7FFF, 0)}, B[16] | E31)
case("nclip_overflow_negative", NCLIP,
     {SXY0: xy(0x7FFF, 0x7FFF), SXY1: xy(0x7FFF, -0x8000), SXY2: xy(-0x8000, 0)}, B[15] | E31)
case("nclip_ignores_sxyp_word", NCLIP,
     {SXY0: xy(10, 10), SXY1: xy(100, 20), SXY2: xy(30, 90), SXYP: xy(-500, 500)}, 0)

SZS = {SZ0: 0x050, SZ1: 0x100, SZ2: 0x200, SZ3: 0x300}
case("avsz3_plain", AVSZ3, merge(SZS, {ZSF3: 0x155}), 0)
case("avsz3_beyond_32_bits", AVSZ3, {SZ1: 0xFFFF, SZ2: 0xFFFF, SZ3: 0xFFFF, ZSF3: 0x7FFF},
     B[16] | B[18] | E31)
case("avsz3_beyond_32_bits_negative", AVSZ3, {SZ1: 0xFFFF, SZ2: 0xFFFF, SZ3: 0xFFFF, ZSF3: w(-0x8000)},
     B[15] | B[18] | E31)
case("avsz3_negative_factor", AVSZ3, merge(SZS, {ZSF3: w(-1)}), B[18] | E31)
case("avsz3_otz_saturated_alone", AVSZ3, {SZ1: 0x1000, SZ2: 0x1000, SZ3: 0x1000, ZSF3: 0x7FFF},
     B[18] | E31)
case("avsz3_upper_halves_ignored", AVSZ3, merge(SZS, {SZ1: 0xFFFF0100, ZSF3: 0x12340155}), 0)
case("avsz4_plain", AVSZ4, merge(SZS, {ZSF4: 0x100}), 0)
case("avsz4_negative_factor", AVSZ4, merge(SZS, {ZSF4: w(-0x100)}), B[18] | E31)
case("avsz4_beyond_32_bits", AVSZ4, {SZ0: 0xFFFF, SZ1: 0xFFFF, SZ2: 0xFFFF, SZ3: 0xFFFF, ZSF4: 0x7FFF},
     B[16] | B[18] | E31)

# --------------------------------------------------------------------------------------------
# Outer product and square.
def irs(a, b, c, ir0=0):
    return {IR0: w(ir0), IR1: w(a), IR2: w(b), IR3: w(c)}


case("op_plain", OP, merge(irs(0x1000, 0x800, -0x400), matrix(RT0, diag(0x1000, 0x2000, -0x1000))), 0)
case("op_ir1_saturated", OP, merge(irs(0, -0x8000, 0x7FFF), matrix(RT0, diag(0, 0x7FFF, 0x7FFF))),
     B[24] | E31)
case("op_ir2_saturated_sf0", OP_SF0, merge(irs(0x7FFF, 0, 0), matrix(RT0, diag(0, 0, 0x7FFF))),
     B[23] | E31)
case("op_ir3_saturated_alone_sf0", OP_SF0, merge(irs(0, 0x7FFF, 0), matrix(RT0, diag(0x7FFF, 0, 0))), B[22])
case("op_lm_negative", OP_LM, merge(irs(0x1000, 0x800, -0x400), matrix(RT0, diag(0x1000, 0x2000, 0x1000))),
     B[24] | B[22] | E31)

case("sqr_sf1_plain", SQR_SF1, irs(0x1000, -0x800, 0x2000), 0)
case("sqr_ir1_saturated_sf0", SQR, irs(0x7FFF, 3, -2), B[24] | E31)
case("sqr_ir2_saturated_sf0", SQR, irs(3, -0x8000, -2), B[23] | E31)
case("sqr_ir3_saturated_alone_sf0", SQR, irs(3, 2, 0x1000), B[22])

# --------------------------------------------------------------------------------------------
# MVMVA.
RT_MIXED = [0x1000, 0x200, -0x300, -0x100, 0x0F00, 0x400, 0x80, -0x600, 0x0E00]
LLM_MIXED = [0x0800, -0x400, 0x200, 0x300, 0x0900, -0x100, -0x500, 0x100, 0x0C00]
LCM_MIXED = [0x0C00, 0x100, 0x200, 0x300, 0x0A00, 0x100, 0x050, 0x200, 0x0800]
MV_BASE = merge(matrix(RT0, RT_MIXED), matrix(LLM0, LLM_MIXED), matrix(LCM0, LCM_MIXED),
                {VXY0: xy(0x300, -0x200), VZ0: w(0x100), VXY1: xy(-0x50, 0x700), VZ1: w(-0x400),
                 VXY2: xy(0x10, 0x20), VZ2: w(0x7FFF), TRX: 0x40, TRY: w(-0x80), TRZ: 0x1000,
                 RBK: 0x100, GBK: 0x200, BBK: 0x300, RFC: 0x10, GFC: 0x20, BFC: 0x30},
                irs(0x400, -0x300, 0x200, 0x800), {RGBC: 0x3C405060})

case("mvmva_rt_v0_tr", cmd_mvmva(1, 0, 0, 0), MV_BASE, 0)
case("mvmva_llm_v1_bk", cmd_mvmva(1, 1, 1, 1), MV_BASE, 0)
case("mvmva_lcm_v2_none", cmd_mvmva(1, 2, 2, 3), MV_BASE, 0)
case("mvmva_rt_ir_tr", cmd_mvmva(1, 0, 3, 0), MV_BASE, 0)
case("mvmva_sf0_unshifted", cmd_mvmva(0, 0, 2, 3), merge(MV_BASE, {VXY2: xy(2, 3), VZ2: 1}), 0)
UNIT_V0 = merge(matrix(RT0, diag(0x1000, 0x1000, 0x1000)), {VZ0: 0})
case("mvmva_mac1_positive_alone", cmd_mvmva(0, 0, 0, 0),
     merge(UNIT_V0, {VXY0: xy(1, 0), TRX: 0x7FFFFFFF, TRY: 0, TRZ: 0}), B[30] | E31)
case("mvmva_mac2_positive_alone", cmd_mvmva(0, 0, 0, 0),
     merge(UNIT_V0, {VXY0: xy(0, 1), TRX: 0, TRY: 0x7FFFFFFF, TRZ: 0}), B[29] | E31)
case("mvmva_mac3_positive_alone", cmd_mvmva(0, 0, 0, 0),
     merge(UNIT_V0, {VXY0: 0, VZ0: 1, TRX: 0, TRY: 0, TRZ: 0x7FFFFFFF}), B[28] | E31)
case("mvmva_mac1_negative_alone", cmd_mvmva(0, 0, 0, 0),
     merge(UNIT_V0, {VXY0: xy(-1, 0), TRX: 0x80000000, TRY: 0, TRZ: 0}), B[27] | E31)
case("mvmva_mac2_negative_alone", cmd_mvmva(0, 0, 0, 0),
     merge(UNIT_V0, {VXY0: xy(0, -1), TRX: 0, TRY: 0x80000000, TRZ: 0}), B[26] | E31)
case("mvmva_mac3_negative_alone", cmd_mvmva(0, 0, 0, 0),
     merge(UNIT_V0, {VXY0: 0, VZ0: w(-1), TRX: 0, TRY: 0, TRZ: 0x80000000}), B[25] | E31)
case("mvmva_ir1_saturated", cmd_mvmva(1, 0, 0, 0), merge(UNIT_V0, {VXY0: 0, TRX: 0x8000, TRY: 0, TRZ: 0}),
     B[24] | E31)
case("mvmva_ir2_saturated", cmd_mvmva(1, 0, 0, 0),
     merge(UNIT_V0, {VXY0: 0, TRX: 0, TRY: w(-0x8001), TRZ: 0}), B[23] | E31)
case("mvmva_ir3_saturated_alone", cmd_mvmva(1, 0, 0, 0),
     merge(UNIT_V0, {VXY0: 0, TRX: 0, TRY: 0, TRZ: 0x9000}), B[22])
case("mvmva_lm_negative", cmd_mvmva(1, 0, 0, 0, lm=1), MV_BASE, B[23] | E31)
case("mvmva_fc_discarded_plain", cmd_mvmva(1, 0, 0, 2), MV_BASE, 0)
case("mvmva_fc_discarded_term_flags", cmd_mvmva(1, 0, 0, 2),
     merge(MV_BASE, {RFC: 0x7FFFFFFF, VXY0: xy(1, -0x200)}), B[30] | B[24] | E31)
case("mvmva_fc_discarded_term_ir_flag", cmd_mvmva(1, 0, 0, 2), merge(MV_BASE, {GFC: 0x9000}), B[23] | E31)
case("mvmva_mx3_fixed_matrix", cmd_mvmva(1, 3, 0, 0), MV_BASE, 0)
case("mvmva_mx3_ir_vector_no_translation", cmd_mvmva(1, 3, 3, 3), MV_BASE, 0)

# --------------------------------------------------------------------------------------------
# Lighting and colour.
LLM_LIGHT = [0x0800, 0x0200, 0x0400, 0x0300, 0x0900, 0x0100, 0x0100, 0x0500, 0x0C00]
LIGHT = merge(matrix(LLM0, LLM_LIGHT), matrix(LCM0, LCM_MIXED),
              {VXY0: xy(0x0800, 0x0400), VZ0: w(0x0A00), VXY1: xy(0x0200, 0x0C00), VZ1: w(0x0300),
               VXY2: xy(0x0100, 0x0100), VZ2: w(0x0F00), RBK: 0x200, GBK: 0x180, BBK: 0x100,
               RFC: 0x0C0, GFC: 0x0A0, BFC: 0x080, RGBC: 0x30806040},
              irs(0x100, 0x200, 0x300, 0x0600),
              {RGB0: 0x01102030, RGB1: 0x02405060, RGB2: 0x03708090})

case("ncs_plain", NCS, LIGHT, 0)
case("ncs_colour_red_saturated_alone", NCS, merge(LIGHT, {RBK: 0x1100}), B[21])
case("ncs_colour_all_saturated", NCS, merge(LIGHT, {RBK: 0x1100, GBK: 0x1200, BBK: 0x1300}),
     B[21] | B[20] | B[19])
case("ncs_background_beyond_44_bits", NCS, merge(LIGHT, {RBK: 0x7FFFFFFF}), B[30] | B[24] | B[21] | E31)
case("ncs_negative_light_flag_kept", NCS, merge(LIGHT, {VZ0: w(-0x7000)}), B[24] | B[23] | B[22] | E31)
case("nct_plain", NCT, LIGHT, 0)
case("nccs_plain", NCCS, LIGHT, 0)
case("nccs_colour_saturated", NCCS, merge(LIGHT, {RGBC: 0x30FF6040, BBK: 0x1200}), B[19])
case("ncct_plain", NCCT, LIGHT, 0)
case("ncds_plain", NCDS, LIGHT, 0)
case("ncds_far_colour_beyond_44_bits_negative", NCDS, merge(LIGHT, {RFC: 0x80000000}),
     B[27] | B[24] | B[21] | E31)
case("ncdt_plain", NCDT, LIGHT, 0)
case("cc_plain", CC, LIGHT, 0)
case("cc_colour_saturated", CC, merge(LIGHT, {RGBC: 0x30FFFFFF, BBK: 0x1200}), B[19])
case("cdp_plain", CDP, LIGHT, 0)

# --------------------------------------------------------------------------------------------
# Depth cue, interpolation and general-purpose interpolation.
case("dpcs_plain", DPCS, LIGHT, 0)
case("dpcs_far_colour_below_with_lm", DPCS_LM, merge(LIGHT, {RFC: 0, GFC: 0, BFC: 0, IR0: 0x800}), 0)
case("dpcs_far_colour_beyond_44_bits_negative", DPCS, merge(LIGHT, {BFC: 0x80000000}),
     B[25] | B[22] | B[19] | E31)
case("dpcs_colour_saturated", DPCS, merge(LIGHT, {RFC: 0x1000, GFC: 0x1000, IR0: 0x1000}), B[21] | B[20])
case("dpct_plain", DPCT, LIGHT, 0)
case("dpcl_plain", DPCL, LIGHT, 0)
case("intpl_plain", INTPL, LIGHT, 0)
case("intpl_first_step_saturated", INTPL, merge(LIGHT, irs(-0x8000, 0x200, 0x300, 0x10), {RFC: 0x10000}),
     B[24] | B[21] | E31)
case("gpf_plain", GPF, merge(LIGHT, irs(0x1000, -0x800, 0x7FFF, 0x800)), B[20] | B[19])
case("gpf_ir_saturated_sf0", GPF_SF0, merge(LIGHT, irs(0x1000, 0x10, 0x20, 0x10)), B[24] | B[21] | E31)
case("gpl_plain", GPL, merge(LIGHT, irs(0x1000, 0x200, 0x300, 0x800), {MAC1: 0x100, MAC2: w(-0x400), MAC3: 0x7F0}),
     B[20])
case("gpl_sf0", GPL_SF0, merge(LIGHT, irs(0x10, 0x20, 0x30, 0x4), {MAC1: 0x100, MAC2: w(-0x400), MAC3: 0x7F0}),
     B[20])
# With sf=1 the base MAC << 12 fills 44 bits, so IR * IR0 carries the sum out of the accumulator.
case("gpl_shifted_base_overflows_mac1", GPL,
     merge(LIGHT, irs(0x7FFF, 0, 0, 0x7FFF), {MAC1: 0x7FFFFFFF, MAC2: 0, MAC3: 0}), B[30] | B[24] | B[21] | E31)
case("gpl_shifted_base_underflows_mac3", GPL,
     merge(LIGHT, irs(0, 0, -1, 1), {MAC1: 0, MAC2: 0, MAC3: w(-0x80000000)}), B[25] | B[22] | B[19] | E31)

# A function code outside the command set leaves every word as it was.
case("unknown_function_code", 0x0000000, merge(LIGHT, {VZ0: 0x12345678, FLAG: 0x00001000}), None)


# --------------------------------------------------------------------------------------------
# Flag coverage: for every command and every FLAG bit it can set, a case found by a seeded random
# search over the registers the command reads, preferring one where the bit is set alone, then cut
# down to the registers that matter.
MAC_BITS = [30, 29, 28, 27, 26, 25]
IR_BITS = [24, 23, 22]
COLOUR_BITS = [21, 20, 19]
PAIRS = [RT0, RT0 + 1, RT0 + 2, RT0 + 3, LLM0, LLM0 + 1, LLM0 + 2, LLM0 + 3, LCM0, LCM0 + 1, LCM0 + 2,
         LCM0 + 3, VXY0, VXY1, VXY2, SXY0, SXY1, SXY2]
HALVES = [RT0 + 4, LLM0 + 4, LCM0 + 4, VZ0, VZ1, VZ2, IR0, IR1, IR2, IR3, DQA, ZSF3, ZSF4, H]
UNSIGNED = [SZ0, SZ1, SZ2, SZ3]
COLOURS = [RGBC, RGB0, RGB1, RGB2]

LIGHT_IN = ([LLM0 + k for k in range(5)] + [LCM0 + k for k in range(5)] + [VXY0, VZ0, VXY1, VZ1, VXY2, VZ2]
            + [RBK, GBK, BBK, RFC, GFC, BFC, RGBC, IR0, IR1, IR2, IR3])
CUE_IN = [RFC, GFC, BFC, RGBC, RGB0, RGB1, RGB2, IR0, IR1, IR2, IR3]
PROJ_IN = [RT0 + k for k in range(5)] + [TRX, TRY, TRZ, VXY0, VZ0, VXY1, VZ1, VXY2, VZ2, OFX, OFY, H, DQA, DQB]

# (name, command word, registers read, FLAG bits it can set, whether sf/lm and the MVMVA selectors vary)
COVERAGE = [
    ("rtps", RTPS, PROJ_IN, MAC_BITS + IR_BITS + [18, 17, 16, 15, 14, 13, 12]),
    ("rtpt", RTPT, PROJ_IN, MAC_BITS + IR_BITS + [18, 17, 16, 15, 14, 13, 12]),
    ("nclip", NCLIP, [SXY0, SXY1, SXY2], [16, 15]),
    ("avsz3", AVSZ3, [SZ1, SZ2, SZ3, ZSF3], [18, 16, 15]),
    ("avsz4", AVSZ4, [SZ0, SZ1, SZ2, SZ3, ZSF4], [18, 16, 15]),
    ("op", OP, [RT0, RT0 + 2, RT0 + 4, IR1, IR2, IR3], IR_BITS),
    ("sqr", SQR, [IR1, IR2, IR3], IR_BITS),
    ("mvmva", cmd_mvmva(1, 0, 0, 0), PROJ_IN + LIGHT_IN, MAC_BITS + IR_BITS),
    ("ncs", NCS, LIGHT_IN, MAC_BITS + IR_BITS + COLOUR_BITS),
    ("nct", NCT, LIGHT_IN, MAC_BITS + IR_BITS + COLOUR_BITS),
    ("nccs", NCCS, LIGHT_IN, MAC_BITS + IR_BITS + COLOUR_BITS),
    ("ncct", NCCT, LIGHT_IN, MAC_BITS + IR_BITS + COLOUR_BITS),
    ("ncds", NCDS, LIGHT_IN, MAC_BITS + IR_BITS + COLOUR_BITS),
    ("ncdt", NCDT, LIGHT_IN, MAC_BITS + IR_BITS + COLOUR_BITS),
    ("cc", CC, LIGHT_IN, MAC_BITS + IR_BITS + COLOUR_BITS),
    ("cdp", CDP, LIGHT_IN, MAC_BITS + IR_BITS + COLOUR_BITS),
    # The colour being cued is never negative, so the first step cannot overflow upwards.
    ("dpcs", DPCS, CUE_IN, [27, 26, 25] + IR_BITS + COLOUR_BITS),
    ("dpct", DPCT, CUE_IN, [27, 26, 25] + IR_BITS + COLOUR_BITS),
    ("dpcl", DPCL, CUE_IN, MAC_BITS + IR_BITS + COLOUR_BITS),
    ("intpl", INTPL, CUE_IN, MAC_BITS + IR_BITS + COLOUR_BITS),
    ("gpf", GPF, [IR0, IR1, IR2, IR3, RGBC], IR_BITS + COLOUR_BITS),
    ("gpl", GPL, [IR0, IR1, IR2, IR3, MAC1, MAC2, MAC3, RGBC], MAC_BITS + IR_BITS + COLOUR_BITS),
]


def random_half(rng):
    return rng.choice([0, 1, -1, 0x7FFF, -0x8000, 0x1000, -0x1000, rng.randrange(-0x8000, 0x8000),
                       rng.randrange(-0x100, 0x100)])


def random_word(rng, reg):
    if reg in PAIRS:
        return xy(random_half(rng), random_half(rng))
    if reg in HALVES:
        return w(random_half(rng))
    if reg in UNSIGNED:
        return rng.choice([0, 1, 0xFFFF, 0x1000, rng.randrange(0x10000)])
    if reg in COLOURS:
        return rng.choice([0, 0xFFFFFFFF, rng.randrange(1 << 32)])
    return w(rng.choice([0, 1, -1, 0x7FFFFFFF, -0x80000000, 0x1000, -0x1000, 0x10000, 0x8000,
                         rng.randrange(-0x1000000, 0x1000000), rng.randrange(-(1 << 31), 1 << 31),
                         rng.randrange(-0x800, 0x800)]))


def model_flag(cmd, regs):
    data = [0] * 32
    ctrl = [0] * 32
    for i, v in regs.items():
        (data if i < 32 else ctrl)[i % 32] = v
    return m.execute(data, ctrl, cmd)[1][31]


def vary(rng, name, cmd):
    cmd ^= rng.choice([0, 1 << 19]) ^ rng.choice([0, 1 << 10])
    if name == "mvmva":
        cmd = (cmd & ~(0x3F << 13)) | (rng.randrange(64) << 13)
    return cmd


def extra_bits(flag, bit):
    return bin(flag & 0x7FFFF000 & ~(1 << bit)).count("1")


def search(name, base, inputs, want):
    rng = random.Random("%s/%s" % (name, want))
    best = None
    for _ in range(20000):
        cmd = vary(rng, name, base)
        regs = {r: random_word(rng, r) for r in inputs if rng.random() < 0.6}
        flag = model_flag(cmd, regs)
        if want is None:
            if flag != 0:
                continue
        elif not flag & (1 << want):
            continue
        score = 0 if want is None else extra_bits(flag, want)
        if best is None or score < best[0]:
            best = (score, cmd, regs)
            if score == 0:
                break
    if best is None:
        raise SystemExit("no %s case found for flag bit %s" % (name, want))
    score, cmd, regs = best
    for r in sorted(regs):  # drop every register that the result does not need
        trial = dict(regs)
        del trial[r]
        flag = model_flag(cmd, trial)
        if (want is None and flag == 0) or (want is not None and flag & (1 << want) and extra_bits(flag, want) <= score):
            regs = trial
    return cmd, regs, model_flag(cmd, regs)


for name, base, inputs, bits in COVERAGE:
    if not any(c[1] & 0x3F == base & 0x3F and c[3] == 0 for c in CASES):
        cmd, regs, flag = search(name, base, inputs, None)
        case("%s_search_no_flag" % name, cmd, regs, flag)
    for bit in bits:
        cmd, regs, flag = search(name, base, inputs, bit)
        alone = extra_bits(flag, bit) == 0
        case("%s_search_flag%d%s" % (name, bit, "_alone" if alone else ""), cmd, regs, flag)


# --------------------------------------------------------------------------------------------
# Division digests.
DIVISION_H = [0, 1, 2, 0xFF, 0x140, 0x1000, 0x4000, 0x7FFF, 0x8000, 0xABCD, 0xFFFE, 0xFFFF]


def division_digest(h):
    fnv = 0xCBF29CE484222325
    overflows = 0
    for sz3 in range(1, 0x10000):
        q, over = m.divide(h, sz3)
        overflows += over
        word = q | (over << 31)
        for k in range(4):
            fnv ^= (word >> (8 * k)) & 0xFF
            fnv = (fnv * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return fnv, overflows


def run_case(name, cmd, regs, flag):
    data = [0] * 32
    ctrl = [0] * 32
    for i, v in regs.items():
        (data if i < 32 else ctrl)[i % 32] = v & m.M32
    out_d, out_c = m.execute(data, ctrl, cmd)
    if flag is not None and out_c[31] != flag:
        raise SystemExit("case %s: FLAG %08X, meant %08X" % (name, out_c[31], flag))
    diff = [(i, out_d[i]) for i in range(32) if out_d[i] != data[i]]
    diff += [(32 + i, out_c[i]) for i in range(32) if out_c[i] != ctrl[i]]
    return sorted(regs.items()), diff


def reg_list(pairs):
    body = "".join("{%d, 0x%08Xu}, " % (i, v & m.M32) for i, v in pairs)
    return "{" + body + "{0xFF, 0}}"


def main():
    m.check_tables()
    names = set()
    out = []
    out.append("// Generated by tests/gte/model/gen_known_answers.py from the reference model; do not edit.\n")
    out.append("// Registers are numbered 0..31 for data and 32..63 for control; each list ends at 0xFF.\n\n")
    for name, cmd, regs, flag in CASES:
        assert name not in names, name
        names.add(name)
        inputs, diff = run_case(name, cmd, regs, flag)
        out.append("static const GteReg kIn_%s[] = %s;\n" % (name, reg_list(inputs)))
        out.append("static const GteReg kOut_%s[] = %s;\n" % (name, reg_list(diff)))
    out.append("\nstatic const GteKnownAnswer kGteKnownAnswers[] = {\n")
    for name, cmd, _, _ in CASES:
        out.append('    {"%s", 0x%07Xu, kIn_%s, kOut_%s},\n' % (name, cmd, name, name))
    out.append("};\n\n")
    out.append("// FNV-1a 64 over (q | overflow << 31) for SZ3 = 1..0xFFFF, little-endian words.\n")
    out.append("static const GteDivisionDigest kGteDivisionDigests[] = {\n")
    for h in DIVISION_H:
        fnv, overflows = division_digest(h)
        out.append("    {0x%04Xu, 0x%016Xull, %du},\n" % (h, fnv, overflows))
    out.append("};\n")
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                             "gte_known_answers.inc")
    with open(path, "w", newline="\n") as f:
        f.write("".join(out))
    print("wrote %d cases and %d division digests to %s" % (len(CASES), len(DIVISION_H), path))


if __name__ == "__main__":
    main()
