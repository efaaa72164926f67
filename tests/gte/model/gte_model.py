#!/usr/bin/env python3
"""Reference model of the geometry coprocessor's commands, with unbounded integers and explicit
masks, kept apart from the C++ so that the two are checked against each other. It runs one command
on the 64 register words and returns the 64 words after it. gen_known_answers.py turns its answers
into gte_known_answers.inc, which the C++ tests read.
"""

import os
import sys

M32 = 0xFFFFFFFF
MAC_HI = 0x7FFFFFFFFFF  # largest value a 44-bit accumulator holds
MAC_LO = -0x80000000000


def s16(x):
    x &= 0xFFFF
    return x - 0x10000 if x & 0x8000 else x


def s32(x):
    x &= M32
    return x - (1 << 32) if x & 0x80000000 else x


def sext44(x):
    x &= (1 << 44) - 1
    return x - (1 << 44) if x & (1 << 43) else x


def clamp(x, lo, hi):
    return lo if x < lo else hi if x > hi else x


def pack16(lo, hi):
    return (lo & 0xFFFF) | ((hi & 0xFFFF) << 16)


# --------------------------------------------------------------------------------------------
# Register conversions


def orgb_of(ir1, ir2, ir3):
    def five(v):
        if v <= 0:
            return 0
        if v >= 0xF80:
            return 31
        return v >> 7

    return five(ir1) | (five(ir2) << 5) | (five(ir3) << 10)


def lzcr_of(lzcs):
    lzcs = s32(lzcs)
    if lzcs in (0, -1):
        return 32
    bits = lzcs & M32
    top = bits >> 31
    count = 0
    for b in range(31, -1, -1):
        if (bits >> b) & 1 != top:
            break
        count += 1
    return count


# --------------------------------------------------------------------------------------------
# Perspective division (hardware reciprocal method)

# The reciprocal table as the console's documentation lists it.
UNR_TABLE_LISTED = bytes.fromhex(
    "FF FD FB F9 F7 F5 F3 F1 EF EE EC EA E8 E6 E4 E3"
    "E1 DF DD DC DA D8 D6 D5 D3 D1 D0 CE CD CB C9 C8"
    "C6 C5 C3 C1 C0 BE BD BB BA B8 B7 B5 B4 B2 B1 B0"
    "AE AD AB AA A9 A7 A6 A4 A3 A2 A0 9F 9E 9C 9B 9A"
    "99 97 96 95 94 92 91 90 8F 8D 8C 8B 8A 89 87 86"
    "85 84 83 82 81 7F 7E 7D 7C 7B 7A 79 78 77 75 74"
    "73 72 71 70 6F 6E 6D 6C 6B 6A 69 68 67 66 65 64"
    "63 62 61 60 5F 5E 5D 5D 5C 5B 5A 59 58 57 56 55"
    "54 53 53 52 51 50 4F 4E 4D 4D 4C 4B 4A 49 48 48"
    "47 46 45 44 43 43 42 41 40 3F 3F 3E 3D 3C 3C 3B"
    "3A 39 39 38 37 36 36 35 34 33 33 32 31 31 30 2F"
    "2E 2E 2D 2C 2C 2B 2A 2A 29 28 28 27 26 26 25 24"
    "24 23 22 22 21 20 20 1F 1E 1E 1D 1D 1C 1B 1B 1A"
    "19 19 18 18 17 16 16 15 15 14 14 13 12 12 11 11"
    "10 0F 0F 0E 0E 0D 0D 0C 0C 0B 0A 0A 09 09 08 08"
    "07 07 06 06 05 05 04 04 03 03 02 02 01 01 00 00"
    "00"
)


def unr_entry(i):
    return max(0, (0x40000 // (i + 0x100) + 1) // 2 - 0x101)


UNR = [unr_entry(i) for i in range(257)]


def check_tables():
    assert len(UNR_TABLE_LISTED) == 257, len(UNR_TABLE_LISTED)
    assert list(UNR_TABLE_LISTED) == UNR, "reciprocal formula disagrees with the listed table"
    assert UNR[0] == 0xFF and UNR[255] == 0 and UNR[256] == 0
    # The two ways of forming the table index agree for every normalised divisor.
    for d in range(0x8000, 0x10000):
        assert ((d & 0x7FC0) + 0x40) >> 7 == (d - 0x7FC0) >> 7


def divide(h, sz3):
    """Returns (quotient, overflow) of the projection's H / SZ3 step."""
    if h < 2 * sz3:
        z = 16 - sz3.bit_length()
        n = h << z
        d = sz3 << z
        u = UNR[((d & 0x7FC0) + 0x40) >> 7] + 0x101
        d = (0x2000080 - d * u) >> 8
        d = (0x80 + d * u) >> 8
        return min(0x1FFFF, (n * d + 0x8000) >> 16), False
    return 0x1FFFF, True


# --------------------------------------------------------------------------------------------
# Working registers


class Gte:
    """The registers as values (not words), built from the 64 words and written back."""

    def __init__(self, data, ctrl):
        self.V = [[s16(data[2 * i]), s16(data[2 * i] >> 16), s16(data[2 * i + 1])] for i in range(3)]
        self.RGBC = data[6] & M32
        self.OTZ = data[7] & 0xFFFF
        self.IR = [s16(data[8 + i]) for i in range(4)]
        self.SXY = [data[12] & M32, data[13] & M32, data[14] & M32]
        self.SZ = [data[16 + i] & 0xFFFF for i in range(4)]
        self.RGB = [data[20] & M32, data[21] & M32, data[22] & M32]
        self.RES1 = data[23] & M32
        self.MAC = [s32(data[24 + i]) for i in range(4)]
        self.LZCS = data[30] & M32

        def matrix(base):
            w = ctrl[base : base + 5]
            return [s16(w[0]), s16(w[0] >> 16), s16(w[1]), s16(w[1] >> 16), s16(w[2]),
                    s16(w[2] >> 16), s16(w[3]), s16(w[3] >> 16), s16(w[4])]

        self.RT = matrix(0)
        self.TR = [s32(ctrl[5 + i]) for i in range(3)]
        self.LLM = matrix(8)
        self.BK = [s32(ctrl[13 + i]) for i in range(3)]
        self.LCM = matrix(16)
        self.FC = [s32(ctrl[21 + i]) for i in range(3)]
        self.OFX = s32(ctrl[24])
        self.OFY = s32(ctrl[25])
        self.H = ctrl[26] & 0xFFFF
        self.DQA = s16(ctrl[27])
        self.DQB = s32(ctrl[28])
        self.ZSF3 = s16(ctrl[29])
        self.ZSF4 = s16(ctrl[30])
        self.FLAG = 0

    def words(self):
        data = [0] * 32
        for i in range(3):
            data[2 * i] = pack16(self.V[i][0], self.V[i][1])
            data[2 * i + 1] = self.V[i][2] & M32
        data[6] = self.RGBC
        data[7] = self.OTZ
        for i in range(4):
            data[8 + i] = self.IR[i] & M32
        data[12], data[13], data[14] = self.SXY
        data[15] = self.SXY[2]
        for i in range(4):
            data[16 + i] = self.SZ[i]
        data[20], data[21], data[22] = self.RGB
        data[23] = self.RES1
        for i in range(4):
            data[24 + i] = self.MAC[i] & M32
        data[28] = data[29] = orgb_of(self.IR[1], self.IR[2], self.IR[3])
        data[30] = self.LZCS
        data[31] = lzcr_of(self.LZCS)

        ctrl = [0] * 32

        def put_matrix(base, m):
            ctrl[base] = pack16(m[0], m[1])
            ctrl[base + 1] = pack16(m[2], m[3])
            ctrl[base + 2] = pack16(m[4], m[5])
            ctrl[base + 3] = pack16(m[6], m[7])
            ctrl[base + 4] = m[8] & M32

        put_matrix(0, self.RT)
        put_matrix(8, self.LLM)
        put_matrix(16, self.LCM)
        for i in range(3):
            ctrl[5 + i] = self.TR[i] & M32
            ctrl[13 + i] = self.BK[i] & M32
            ctrl[21 + i] = self.FC[i] & M32
        ctrl[24] = self.OFX & M32
        ctrl[25] = self.OFY & M32
        ctrl[26] = s16(self.H) & M32
        ctrl[27] = self.DQA & M32
        ctrl[28] = self.DQB & M32
        ctrl[29] = self.ZSF3 & M32
        ctrl[30] = self.ZSF4 & M32
        ctrl[31] = self.FLAG
        return data, ctrl

    # -- flag helpers ------------------------------------------------------------------------

    def flag_mac(self, i, value):  # i = 0, 1, 2 for MAC1..MAC3
        if value > MAC_HI:
            self.FLAG |= 1 << (30 - i)
        elif value < MAC_LO:
            self.FLAG |= 1 << (27 - i)

    def flag_mac0(self, value):
        if value > 0x7FFFFFFF:
            self.FLAG |= 1 << 16
        elif value < -0x80000000:
            self.FLAG |= 1 << 15

    def set_ir(self, i, lm):  # from MAC[i + 1], i = 0..2
        lo = 0 if lm else -0x8000
        v = self.MAC[i + 1]
        c = clamp(v, lo, 0x7FFF)
        if c != v:
            self.FLAG |= 1 << (24 - i)
        self.IR[i + 1] = c

    def mac_ir(self, i, value, shift, lm):
        self.flag_mac(i, value)
        self.MAC[i + 1] = s32(sext44(value) >> shift)
        self.set_ir(i, lm)

    def push_colour(self):
        out = []
        for i in range(3):
            v = self.MAC[i + 1] >> 4
            c = clamp(v, 0, 255)
            if c != v:
                self.FLAG |= 1 << (21 - i)
            out.append(c)
        code = self.RGBC >> 24
        self.RGB = [self.RGB[1], self.RGB[2], out[0] | (out[1] << 8) | (out[2] << 16) | (code << 24)]

    def rgbc(self):
        return self.RGBC & 0xFF, (self.RGBC >> 8) & 0xFF, (self.RGBC >> 16) & 0xFF

    def summarise(self):
        if self.FLAG & 0x7F87E000:
            self.FLAG |= 0x80000000

    # -- shared colour steps -----------------------------------------------------------------

    def light_transform(self, v, shift, lm):
        for i in range(3):
            m = self.LLM[3 * i : 3 * i + 3]
            self.mac_ir(i, m[0] * v[0] + m[1] * v[1] + m[2] * v[2], shift, lm)

    def light_color(self, shift, lm):
        ir = self.IR[1:4]
        for i in range(3):
            m = self.LCM[3 * i : 3 * i + 3]
            a = self.BK[i] * 4096 + m[0] * ir[0]
            self.flag_mac(i, a)
            a = sext44(a) + m[1] * ir[1]
            self.flag_mac(i, a)
            a = sext44(a) + m[2] * ir[2]
            self.mac_ir(i, a, shift, lm)

    def color_output(self, shift, lm):
        rgb = self.rgbc()
        for i in range(3):
            self.MAC[i + 1] = s32((rgb[i] * self.IR[i + 1] * 16) >> shift)
            self.set_ir(i, lm)
        self.push_colour()

    def depth_cue(self, a, shift, lm):
        for i in range(3):
            t = self.FC[i] * 4096 - a[i]
            self.flag_mac(i, t)
            self.MAC[i + 1] = s32(sext44(t) >> shift)
            self.set_ir(i, False)
        for i in range(3):
            self.MAC[i + 1] = s32(sext44(a[i] + self.IR[i + 1] * self.IR[0]) >> shift)
            self.set_ir(i, lm)

    def colour_scaled_by_ir(self):
        r, g, b = self.rgbc()
        return [r * self.IR[1] * 16, g * self.IR[2] * 16, b * self.IR[3] * 16]

    # -- projection --------------------------------------------------------------------------

    def project(self, v, last, shift, lm):
        lo = 0 if lm else -0x8000
        acc = []
        for i in range(3):
            m = self.RT[3 * i : 3 * i + 3]
            a = self.TR[i] * 4096 + m[0] * v[0]
            self.flag_mac(i, a)
            a = sext44(a) + m[1] * v[1]
            self.flag_mac(i, a)
            a = sext44(a) + m[2] * v[2]
            acc.append(a)
        for i in range(3):
            self.flag_mac(i, acc[i])
            self.MAC[i + 1] = s32(acc[i] >> shift)
        for i in range(2):
            self.set_ir(i, lm)
        self.IR[3] = clamp(self.MAC[3], lo, 0x7FFF)
        z12 = s32(acc[2] >> 12)
        if not -0x8000 <= z12 <= 0x7FFF:
            self.FLAG |= 1 << 22
        sz3 = clamp(z12, 0, 0xFFFF)
        if sz3 != z12:
            self.FLAG |= 1 << 18
        self.SZ = [self.SZ[1], self.SZ[2], self.SZ[3], sz3]
        q, over = divide(self.H, sz3)
        if over:
            self.FLAG |= 1 << 17
        sx = self.IR[1] * q + self.OFX
        sy = self.IR[2] * q + self.OFY
        if sx > 0x7FFFFFFF or sy > 0x7FFFFFFF:
            self.FLAG |= 1 << 16
        if sx < -0x80000000 or sy < -0x80000000:
            self.FLAG |= 1 << 15
        x2 = clamp(sx >> 16, -0x400, 0x3FF)
        if x2 != sx >> 16:
            self.FLAG |= 1 << 14
        y2 = clamp(sy >> 16, -0x400, 0x3FF)
        if y2 != sy >> 16:
            self.FLAG |= 1 << 13
        self.SXY = [self.SXY[1], self.SXY[2], pack16(x2, y2)]
        if last:
            mac0 = self.DQB + self.DQA * q
            self.flag_mac0(mac0)
            self.MAC[0] = s32(mac0)
            ir0 = s32(mac0 >> 12)
            c = clamp(ir0, 0, 0x1000)
            if c != ir0:
                self.FLAG |= 1 << 12
            self.IR[0] = c

    # -- matrix-vector product ---------------------------------------------------------------

    def mvmva(self, cmd, shift, lm):
        mx = (cmd >> 17) & 3
        vs = (cmd >> 15) & 3
        cv = (cmd >> 13) & 3
        if mx == 0:
            m = self.RT
        elif mx == 1:
            m = self.LLM
        elif mx == 2:
            m = self.LCM
        else:
            r = self.RGBC & 0xFF
            m = [-(r << 4), r << 4, self.IR[0], self.RT[2], self.RT[2], self.RT[2],
                 self.RT[4], self.RT[4], self.RT[4]]
        v = self.V[vs] if vs < 3 else self.IR[1:4]
        t = [self.TR, self.BK, self.FC, [0, 0, 0]][cv]
        for i in range(3):
            row = m[3 * i : 3 * i + 3]
            if cv == 2:
                p = t[i] * 4096 + row[0] * v[0]
                self.flag_mac(i, p)
                if not -0x8000 <= (sext44(p) >> shift) <= 0x7FFF:
                    self.FLAG |= 1 << (24 - i)
                a = sext44(row[1] * v[1]) + row[2] * v[2]
                self.flag_mac(i, a)
            else:
                a = t[i] * 4096 + row[0] * v[0]
                self.flag_mac(i, a)
                a = sext44(a) + row[1] * v[1]
                self.flag_mac(i, a)
                a = sext44(a) + row[2] * v[2]
                self.flag_mac(i, a)
            self.MAC[i + 1] = s32(sext44(a) >> shift)
            self.set_ir(i, lm)


def execute(data, ctrl, cmd):
    """One command on 64 words; returns the 64 words after it."""
    code = cmd & 0x3F
    if code not in COMMANDS:
        return list(data), list(ctrl)
    g = Gte(data, ctrl)
    shift = 12 if cmd & (1 << 19) else 0
    lm = bool(cmd & (1 << 10))
    COMMANDS[code](g, cmd, shift, lm)
    g.summarise()
    return g.words()


def c_rtps(g, cmd, shift, lm):
    g.project(g.V[0], True, shift, lm)


def c_rtpt(g, cmd, shift, lm):
    for i in range(3):
        g.project(g.V[i], i == 2, shift, lm)


def c_nclip(g, cmd, shift, lm):
    sx = [s16(w) for w in g.SXY]
    sy = [s16(w >> 16) for w in g.SXY]
    m = sx[0] * sy[1] + sx[1] * sy[2] + sx[2] * sy[0] - sx[0] * sy[2] - sx[1] * sy[0] - sx[2] * sy[1]
    g.flag_mac0(m)
    g.MAC[0] = s32(m)


def avsz(g, zsf, total):
    m = zsf * total
    g.flag_mac0(m)
    g.MAC[0] = s32(m)
    otz = m >> 12
    c = clamp(otz, 0, 0xFFFF)
    if c != otz:
        g.FLAG |= 1 << 18
    g.OTZ = c


def c_avsz3(g, cmd, shift, lm):
    avsz(g, g.ZSF3, g.SZ[1] + g.SZ[2] + g.SZ[3])


def c_avsz4(g, cmd, shift, lm):
    avsz(g, g.ZSF4, sum(g.SZ))


def c_op(g, cmd, shift, lm):
    ir1, ir2, ir3 = g.IR[1:4]
    d1, d2, d3 = g.RT[0], g.RT[4], g.RT[8]
    prods = [ir3 * d2 - ir2 * d3, ir1 * d3 - ir3 * d1, ir2 * d1 - ir1 * d2]
    for i in range(3):
        g.MAC[i + 1] = s32(prods[i] >> shift)
    for i in range(3):
        g.set_ir(i, lm)


def c_sqr(g, cmd, shift, lm):
    sq = [g.IR[i + 1] * g.IR[i + 1] for i in range(3)]
    for i in range(3):
        g.MAC[i + 1] = s32(sq[i] >> shift)
        g.set_ir(i, lm)


def c_mvmva(g, cmd, shift, lm):
    g.mvmva(cmd, shift, lm)


def c_ncs(g, cmd, shift, lm, vecs=(0,)):
    for k in vecs:
        g.light_transform(g.V[k], shift, lm)
        g.light_color(shift, lm)
        g.push_colour()


def c_nct(g, cmd, shift, lm):
    c_ncs(g, cmd, shift, lm, (0, 1, 2))


def c_nccs(g, cmd, shift, lm, vecs=(0,)):
    for k in vecs:
        g.light_transform(g.V[k], shift, lm)
        g.light_color(shift, lm)
        g.color_output(shift, lm)


def c_ncct(g, cmd, shift, lm):
    c_nccs(g, cmd, shift, lm, (0, 1, 2))


def c_ncds(g, cmd, shift, lm, vecs=(0,)):
    for k in vecs:
        g.light_transform(g.V[k], shift, lm)
        g.light_color(shift, lm)
        g.depth_cue(g.colour_scaled_by_ir(), shift, lm)
        g.push_colour()


def c_ncdt(g, cmd, shift, lm):
    c_ncds(g, cmd, shift, lm, (0, 1, 2))


def c_cc(g, cmd, shift, lm):
    g.light_color(shift, lm)
    g.color_output(shift, lm)


def c_cdp(g, cmd, shift, lm):
    g.light_color(shift, lm)
    g.depth_cue(g.colour_scaled_by_ir(), shift, lm)
    g.push_colour()


def c_dpcs(g, cmd, shift, lm):
    r, gr, b = g.rgbc()
    g.depth_cue([r << 16, gr << 16, b << 16], shift, lm)
    g.push_colour()


def c_dpct(g, cmd, shift, lm):
    for _ in range(3):
        head = g.RGB[0]
        g.depth_cue([(head & 0xFF) << 16, ((head >> 8) & 0xFF) << 16, ((head >> 16) & 0xFF) << 16], shift, lm)
        g.push_colour()


def c_dpcl(g, cmd, shift, lm):
    g.depth_cue(g.colour_scaled_by_ir(), shift, lm)
    g.push_colour()


def c_intpl(g, cmd, shift, lm):
    g.depth_cue([g.IR[1] * 4096, g.IR[2] * 4096, g.IR[3] * 4096], shift, lm)
    g.push_colour()


def c_gpf(g, cmd, shift, lm):
    for i in range(3):
        g.MAC[i + 1] = s32((g.IR[i + 1] * g.IR[0]) >> shift)
        g.set_ir(i, lm)
    g.push_colour()


def c_gpl(g, cmd, shift, lm):
    # MAC << 12 takes 44 bits, so with sf=1 the sum can leave the accumulator's range.
    for i in range(3):
        g.mac_ir(i, (g.MAC[i + 1] << shift) + g.IR[i + 1] * g.IR[0], shift, lm)
    g.push_colour()


COMMANDS = {
    0x01: c_rtps, 0x06: c_nclip, 0x0C: c_op, 0x10: c_dpcs, 0x11: c_intpl, 0x12: c_mvmva,
    0x13: c_ncds, 0x14: c_cdp, 0x16: c_ncdt, 0x1B: c_nccs, 0x1C: c_cc, 0x1E: c_ncs, 0x20: c_nct,
    0x28: c_sqr, 0x29: c_dpcl, 0x2A: c_dpct, 0x2D: c_avsz3, 0x2E: c_avsz4, 0x30: c_rtpt,
    0x3D: c_gpf, 0x3E: c_gpl, 0x3F: c_ncct,
}
