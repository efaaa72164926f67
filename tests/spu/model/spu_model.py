#!/usr/bin/env python3
"""Reference model of the sound processor, frame by frame, for the golden scenarios.

Written from the sound processor's description and the public hardware notes, in plain integer
arithmetic and independently of the C++ mixer: register side effects, key-on/off, ADPCM blocks
and loop flags, Gaussian interpolation, the envelope rule for ADSR and sweeps, pitch modulation,
noise, the CD input, the capture buffers with the address-match interrupt, the half-rate reverb
and the main volume.

    spu_model.py SCENARIO...            print the golden text of each scenario
    spu_model.py --write-golden DIR SCENARIO...   write DIR/<name>.txt for each
"""
import os
import struct
import sys
import zlib

GAUSS = [
    -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001,
    -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0001,
    0x0001, 0x0001, 0x0001, 0x0002, 0x0002, 0x0002, 0x0003, 0x0003,
    0x0003, 0x0004, 0x0004, 0x0005, 0x0005, 0x0006, 0x0007, 0x0007,
    0x0008, 0x0009, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E,
    0x000F, 0x0010, 0x0011, 0x0012, 0x0013, 0x0015, 0x0016, 0x0018,
    0x0019, 0x001B, 0x001C, 0x001E, 0x0020, 0x0021, 0x0023, 0x0025,
    0x0027, 0x0029, 0x002C, 0x002E, 0x0030, 0x0033, 0x0035, 0x0038,
    0x003A, 0x003D, 0x0040, 0x0043, 0x0046, 0x0049, 0x004D, 0x0050,
    0x0054, 0x0057, 0x005B, 0x005F, 0x0063, 0x0067, 0x006B, 0x006F,
    0x0074, 0x0078, 0x007D, 0x0082, 0x0087, 0x008C, 0x0091, 0x0096,
    0x009C, 0x00A1, 0x00A7, 0x00AD, 0x00B3, 0x00BA, 0x00C0, 0x00C7,
    0x00CD, 0x00D4, 0x00DB, 0x00E3, 0x00EA, 0x00F2, 0x00FA, 0x0101,
    0x010A, 0x0112, 0x011B, 0x0123, 0x012C, 0x0135, 0x013F, 0x0148,
    0x0152, 0x015C, 0x0166, 0x0171, 0x017B, 0x0186, 0x0191, 0x019C,
    0x01A8, 0x01B4, 0x01C0, 0x01CC, 0x01D9, 0x01E5, 0x01F2, 0x0200,
    0x020D, 0x021B, 0x0229, 0x0237, 0x0246, 0x0255, 0x0264, 0x0273,
    0x0283, 0x0293, 0x02A3, 0x02B4, 0x02C4, 0x02D6, 0x02E7, 0x02F9,
    0x030B, 0x031D, 0x0330, 0x0343, 0x0356, 0x036A, 0x037E, 0x0392,
    0x03A7, 0x03BC, 0x03D1, 0x03E7, 0x03FC, 0x0413, 0x042A, 0x0441,
    0x0458, 0x0470, 0x0488, 0x04A0, 0x04B9, 0x04D2, 0x04EC, 0x0506,
    0x0520, 0x053B, 0x0556, 0x0572, 0x058E, 0x05AA, 0x05C7, 0x05E4,
    0x0601, 0x061F, 0x063E, 0x065C, 0x067C, 0x069B, 0x06BB, 0x06DC,
    0x06FD, 0x071E, 0x0740, 0x0762, 0x0784, 0x07A7, 0x07CB, 0x07EF,
    0x0813, 0x0838, 0x085D, 0x0883, 0x08A9, 0x08D0, 0x08F7, 0x091E,
    0x0946, 0x096F, 0x0998, 0x09C1, 0x09EB, 0x0A16, 0x0A40, 0x0A6C,
    0x0A98, 0x0AC4, 0x0AF1, 0x0B1E, 0x0B4C, 0x0B7A, 0x0BA9, 0x0BD8,
    0x0C07, 0x0C38, 0x0C68, 0x0C99, 0x0CCB, 0x0CFD, 0x0D30, 0x0D63,
    0x0D97, 0x0DCB, 0x0E00, 0x0E35, 0x0E6B, 0x0EA1, 0x0ED7, 0x0F0F,
    0x0F46, 0x0F7F, 0x0FB7, 0x0FF1, 0x102A, 0x1065, 0x109F, 0x10DB,
    0x1116, 0x1153, 0x118F, 0x11CD, 0x120B, 0x1249, 0x1288, 0x12C7,
    0x1307, 0x1347, 0x1388, 0x13C9, 0x140B, 0x144D, 0x1490, 0x14D4,
    0x1517, 0x155C, 0x15A0, 0x15E6, 0x162C, 0x1672, 0x16B9, 0x1700,
    0x1747, 0x1790, 0x17D8, 0x1821, 0x186B, 0x18B5, 0x1900, 0x194B,
    0x1996, 0x19E2, 0x1A2E, 0x1A7B, 0x1AC8, 0x1B16, 0x1B64, 0x1BB3,
    0x1C02, 0x1C51, 0x1CA1, 0x1CF1, 0x1D42, 0x1D93, 0x1DE5, 0x1E37,
    0x1E89, 0x1EDC, 0x1F2F, 0x1F82, 0x1FD6, 0x202A, 0x207F, 0x20D4,
    0x2129, 0x217F, 0x21D5, 0x222C, 0x2282, 0x22DA, 0x2331, 0x2389,
    0x23E1, 0x2439, 0x2492, 0x24EB, 0x2545, 0x259E, 0x25F8, 0x2653,
    0x26AD, 0x2708, 0x2763, 0x27BE, 0x281A, 0x2876, 0x28D2, 0x292E,
    0x298B, 0x29E7, 0x2A44, 0x2AA1, 0x2AFF, 0x2B5C, 0x2BBA, 0x2C18,
    0x2C76, 0x2CD4, 0x2D33, 0x2D91, 0x2DF0, 0x2E4F, 0x2EAE, 0x2F0D,
    0x2F6C, 0x2FCC, 0x302B, 0x308B, 0x30EA, 0x314A, 0x31AA, 0x3209,
    0x3269, 0x32C9, 0x3329, 0x3389, 0x33E9, 0x3449, 0x34A9, 0x3509,
    0x3569, 0x35C9, 0x3629, 0x3689, 0x36E8, 0x3748, 0x37A8, 0x3807,
    0x3867, 0x38C6, 0x3926, 0x3985, 0x39E4, 0x3A43, 0x3AA2, 0x3B00,
    0x3B5F, 0x3BBD, 0x3C1B, 0x3C79, 0x3CD7, 0x3D35, 0x3D92, 0x3DEF,
    0x3E4C, 0x3EA9, 0x3F05, 0x3F62, 0x3FBD, 0x4019, 0x4074, 0x40D0,
    0x412A, 0x4185, 0x41DF, 0x4239, 0x4292, 0x42EB, 0x4344, 0x439C,
    0x43F4, 0x444C, 0x44A3, 0x44FA, 0x4550, 0x45A6, 0x45FC, 0x4651,
    0x46A6, 0x46FA, 0x474E, 0x47A1, 0x47F4, 0x4846, 0x4898, 0x48E9,
    0x493A, 0x498A, 0x49D9, 0x4A29, 0x4A77, 0x4AC5, 0x4B13, 0x4B5F,
    0x4BAC, 0x4BF7, 0x4C42, 0x4C8D, 0x4CD7, 0x4D20, 0x4D68, 0x4DB0,
    0x4DF7, 0x4E3E, 0x4E84, 0x4EC9, 0x4F0E, 0x4F52, 0x4F95, 0x4FD7,
    0x5019, 0x505A, 0x509A, 0x50DA, 0x5118, 0x5156, 0x5194, 0x51D0,
    0x520C, 0x5247, 0x5281, 0x52BA, 0x52F3, 0x532A, 0x5361, 0x5397,
    0x53CC, 0x5401, 0x5434, 0x5467, 0x5499, 0x54CA, 0x54FA, 0x5529,
    0x5558, 0x5585, 0x55B2, 0x55DE, 0x5609, 0x5632, 0x565B, 0x5684,
    0x56AB, 0x56D1, 0x56F6, 0x571B, 0x573E, 0x5761, 0x5782, 0x57A3,
    0x57C3, 0x57E2, 0x57FF, 0x581C, 0x5838, 0x5853, 0x586D, 0x5886,
    0x589E, 0x58B5, 0x58CB, 0x58E0, 0x58F4, 0x5907, 0x5919, 0x592A,
    0x593A, 0x5949, 0x5958, 0x5965, 0x5971, 0x597C, 0x5986, 0x598F,
    0x5997, 0x599E, 0x59A4, 0x59A9, 0x59AD, 0x59B0, 0x59B2, 0x59B3,
]
assert len(GAUSS) == 512

F0 = [0, 60, 115, 98, 122]
F1 = [0, 0, -52, -55, -60]
RAM = 0x80000
EXCERPT = 64


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def clamp(v, lo=-0x8000, hi=0x7FFF):
    return lo if v < lo else hi if v > hi else v


def asr(v, n):
    return v >> n  # Python's >> on ints is arithmetic


def lcg(x):
    return (x * 1103515245 + 12345) & 0xFFFFFFFF


def env_tick(rate, decrease, exponential, level, counter, max_rate):
    """The shared envelope rule: (moved, step, new counter)."""
    if decrease:
        base = -8 + (rate & 3)
    else:
        base = 7 - (rate & 3)
    if rate < 44:
        step = base * (1 << (11 - (rate >> 2)))
    else:
        step = base
    if rate < 48:
        inc = 0x8000
    else:
        inc = 0x8000 >> ((rate >> 2) - 11)
    if exponential and decrease:
        step = asr(step * level, 15)
    if exponential and not decrease and (level & 0x6000) == 0x6000:
        if rate < 40:
            step = asr(step, 2)
        elif rate < 44:
            step = asr(step, 1)
            inc = 0x4000
        else:
            inc >>= 2
    if inc == 0 and rate != max_rate:
        inc = 1
    counter = (counter + inc) & 0xFFFFFFFF
    if counter & 0x8000:
        return True, step, 0
    return False, 0, counter


class Sweep:
    def __init__(self):
        self.level = 0
        self.counter = 0

    def step(self, reg):
        if not reg & 0x8000:
            return
        inv = bool(reg & 0x1000)
        m = -self.level if inv else self.level
        m = clamp(m, 0, 0x7FFF)
        moved, st, self.counter = env_tick(reg & 0x7F, bool(reg & 0x2000), bool(reg & 0x4000), m,
                                           self.counter, 127)
        if moved:
            n = clamp(m + st, 0, 0x7FFF)
            self.level = -n if inv else n

    def current(self, reg):
        return self.level if reg & 0x8000 else s16(reg * 2)


class Voice:
    def __init__(self):
        self.active = 0
        self.cur = 0
        self.rep = 0
        self.dec = [0] * 28
        self.hist = [0, 0, 0]
        self.idx = 0
        self.pc = 0
        self.p1 = 0
        self.p2 = 0
        self.flags = 0
        self.env = 0
        self.ecount = 0
        self.phase = 0


class Spu:
    def __init__(self):
        self.regs = [0] * 256
        self.ram = bytearray(RAM)
        self.v = [Voice() for _ in range(24)]
        self.vs = [[Sweep(), Sweep()] for _ in range(24)]
        self.ms = [Sweep(), Sweep()]
        self.xfer = 0
        self.endx = 0
        self.irq = 0
        self.noise = 0
        self.ntimer = 0
        self.cap = 0
        self.rphase = 0
        self.hold = [0, 0]
        self.rout = [0, 0]
        self.rcur = 0
        self.cd = []
        self.cd_pos = 0
        self.pushed = 0
        self.frames = 0          # frames mixed
        self.fires = []          # (frames observed, address)
        self.mixing = False

    # -- sound RAM and the interrupt --
    def irq_check(self, addr, last):
        if not (self.regs[0xD5] & 0x40) or self.irq:
            return
        for unit in range(addr >> 3, ((addr + last) >> 3) + 1):
            if (unit & 0xFFFF) == self.regs[0xD2]:
                self.irq = 1
                self.fires.append((self.frames + (1 if self.mixing else 0), (unit & 0xFFFF) * 8))
                return

    def r16(self, a):
        return s16(self.ram[a] | (self.ram[a + 1] << 8))

    def w16(self, a, v):
        self.ram[a] = v & 0xFF
        self.ram[a + 1] = (v >> 8) & 0xFF

    # -- registers --
    def write(self, addr, value):
        value &= 0xFFFF
        i = ((addr - 0x1F801C00) >> 1) & 0xFF
        self.regs[i] = value
        if i < 0xC0:
            v, r = i >> 3, i & 7
            if r in (0, 1):
                if not value & 0x8000:
                    self.vs[v][r].level = s16(value * 2)
                self.vs[v][r].counter = 0
            if r == 7:
                self.v[v].rep = (value * 8) & 0x7FFF0
            return
        if i in (0xC0, 0xC1):
            if not value & 0x8000:
                self.ms[i - 0xC0].level = s16(value * 2)
            self.ms[i - 0xC0].counter = 0
        elif i in (0xC4, 0xC5):
            first = 0 if i == 0xC4 else 16
            for b in range(16):
                if value >> b & 1 and first + b < 24:
                    self.key_on(first + b)
        elif i in (0xC6, 0xC7):
            first = 0 if i == 0xC6 else 16
            for b in range(16):
                if value >> b & 1 and first + b < 24 and self.v[first + b].active:
                    self.v[first + b].phase = 3
                    self.v[first + b].ecount = 0
        elif i == 0xD1:
            self.rcur = value * 8
        elif i == 0xD2:
            self.irq_check(self.xfer, 0)
        elif i == 0xD3:
            self.xfer = value * 8
            self.irq_check(self.xfer, 0)
        elif i == 0xD4:
            self.irq_check(self.xfer, 1)
            if self.xfer + 1 < RAM:
                self.w16(self.xfer, value)
            self.xfer = (self.xfer + 2) & 0x7FFFF
        elif i == 0xD5:
            if value & 0x40:
                self.irq_check(self.xfer, 0)
            else:
                self.irq = 0

    def key_on(self, n):
        vc = Voice()
        vc.active = 1
        vc.cur = (self.regs[n * 8 + 3] & 0xFFFE) * 8
        vc.rep = (self.regs[n * 8 + 7] & 0xFFFE) * 8
        vc.idx = 28
        self.v[n] = vc
        self.endx &= ~(1 << n)

    # -- voices --
    def fetch(self, n, vc):
        if vc.flags & 1:
            vc.cur = vc.rep & 0x7FFFF
            if not vc.flags & 2:
                vc.phase = 3
                vc.ecount = 0
                vc.env = 0
        a = vc.cur & 0x7FFFF
        if a > 0x7FFF0:
            a = 0
        self.irq_check(a, 15)
        blk = self.ram[a:a + 16]
        shift = min(blk[0] & 15, 12)
        filt = 0 if blk[0] >= 0x50 else blk[0] >> 4
        vc.hist = vc.dec[25:28]
        out = []
        for byte in blk[2:16]:
            for nib in (byte & 15, byte >> 4):
                s = (nib - 16 if nib & 8 else nib) * 4096
                s = asr(s, shift)
                s += asr(F0[filt] * vc.p1 + F1[filt] * vc.p2 + 32, 6)
                s = clamp(s)
                vc.p2, vc.p1 = vc.p1, s
                out.append(s)
        vc.dec = out
        if blk[1] & 4:
            vc.rep = a
            self.regs[n * 8 + 7] = a >> 3
        vc.flags = blk[1]
        vc.idx = 0
        vc.cur = (a + 16) & 0x7FFFF
        if blk[1] & 1:
            self.endx |= 1 << n

    def adsr(self, vc, lo, hi):
        if vc.phase == 0:
            if vc.env != 0x7FFF:
                moved, st, vc.ecount = env_tick((lo >> 8) & 0x7F, False, bool(lo & 0x8000), vc.env,
                                                vc.ecount, 127)
                if moved:
                    total = (vc.env + st) & 0xFFFF
                    vc.env = 0x7FFF if (total & 0x8000) and not (vc.env & 0x8000) else total
                return
            vc.phase = 1
        if vc.phase == 1:
            moved, st, vc.ecount = env_tick(((lo >> 4) & 15) * 4, True, True, vc.env, vc.ecount, 127)
            if moved:
                vc.env = max(vc.env + st, 0)
                if vc.env < ((lo & 15) + 1) * 0x800:
                    vc.phase = 2
        elif vc.phase == 2:
            dec = bool(hi & 0x4000)
            moved, st, vc.ecount = env_tick((hi >> 6) & 0x7F, dec, bool(hi & 0x8000), vc.env, vc.ecount, 127)
            if moved:
                e = vc.env + st
                vc.env = max(e, 0) if dec else min(e, 0x7FFF)
        elif vc.phase == 3:
            moved, st, vc.ecount = env_tick((hi & 31) * 4, True, bool(hi & 0x20), vc.env, vc.ecount, 124)
            if moved:
                vc.env = max(vc.env + st, 0)

    @staticmethod
    def interp(vc):
        i = (vc.pc >> 4) & 0xFF
        seq = vc.hist + vc.dec       # s[k] is seq[k + 3]
        k = vc.idx + 3
        total = (GAUSS[i] * seq[k] + GAUSS[256 + i] * seq[k - 1] + GAUSS[255 - i] * seq[k - 3] +
                 GAUSS[511 - i] * seq[k - 2])
        return s16(asr(total, 15))

    def busy(self):
        return any(vc.active or (self.regs[n * 8 + 2] & 0x3FFF) or vc.idx > 27 for n, vc in enumerate(self.v))

    # -- one output frame --
    def frame(self):
        ctrl = self.regs[0xD5]
        self.mixing = True
        out = self.mix(ctrl) if ctrl & 0x8000 else (0, 0)
        self.mixing = False
        self.frames += 1
        return out

    def mix(self, ctrl):
        mvol = [self.ms[s].current(self.regs[0xC0 + s]) for s in (0, 1)]
        for s in (0, 1):
            self.ms[s].step(self.regs[0xC0 + s])
        dry = [0, 0]
        rin = [0, 0]
        cap = {1: 0, 3: 0}
        if self.busy():
            for n in range(24):
                for s in (0, 1):
                    self.vs[n][s].step(self.regs[n * 8 + s])
            pmon = self.regs[0xC8] | self.regs[0xC9] << 16
            non = self.regs[0xCA] | self.regs[0xCB] << 16
            eon = self.regs[0xCC] | self.regs[0xCD] << 16
            prev = 0
            for n, vc in enumerate(self.v):
                pitch = self.regs[n * 8 + 2]
                if not vc.active and (pitch & 0x3FFF) == 0 and vc.idx <= 27:
                    prev = 0
                    continue
                if vc.idx > 27:
                    self.fetch(n, vc)
                o = 0
                if vc.active:
                    smp = s16(self.noise) if non >> n & 1 else self.interp(vc)
                    o = clamp(asr(smp * vc.env, 15))
                    self.adsr(vc, self.regs[n * 8 + 4], self.regs[n * 8 + 5])
                    if vc.phase == 3 and vc.env == 0:
                        vc.active = 0
                step = pitch & 0x3FFF
                if n > 0 and pmon >> n & 1:
                    st = asr(s16(pitch) * (prev + 0x8000), 15) & 0xFFFF
                    step = 0x4000 if st > 0x3FFF else st
                vc.pc += step
                while vc.pc >= 0x1000 and vc.idx < 28:
                    vc.pc -= 0x1000
                    vc.idx += 1
                if o:
                    for s in (0, 1):
                        c = asr(self.vs[n][s].current(self.regs[n * 8 + s]) * o, 15)
                        dry[s] += c
                        if eon >> n & 1:
                            rin[s] += c
                if n in cap:
                    cap[n] = o
                prev = o
        # CD audio
        if self.cd_pos < len(self.cd):
            cd = self.cd[self.cd_pos]
            self.cd_pos += 1
        else:
            cd = (0, 0)
        if ctrl & 1:
            for s in (0, 1):
                c = asr(cd[s] * s16(self.regs[0xD8 + s]), 15)
                dry[s] += c
                if ctrl & 4:
                    rin[s] += c
        # capture buffers
        for off, val in ((0, cd[0]), (0x400, cd[1]), (0x800, cap[1]), (0xC00, cap[3])):
            a = (off + self.cap) & 0x7FFFF
            self.irq_check(a, 1)
            self.w16(a, val)
        self.cap = (self.cap + 2) & 0x3FF
        # noise
        self.ntimer -= 4 + ((ctrl >> 8) & 3)
        if self.ntimer < 0:
            l = self.noise
            p = 1 ^ ((l >> 15) & 1) ^ ((l >> 12) & 1) ^ ((l >> 11) & 1) ^ ((l >> 10) & 1)
            self.noise = (l * 2 + p) & 0xFFFF
            self.ntimer += 0x20000 >> ((ctrl >> 10) & 15)
            if self.ntimer < 0:
                self.ntimer += 0x20000 >> ((ctrl >> 10) & 15)
        # reverb, at half rate
        if self.rphase == 0:
            self.hold = list(rin)
            self.rphase = 1
            wet = list(self.rout)
        else:
            inp = [clamp(asr(rin[s] + self.hold[s], 1)) for s in (0, 1)]
            old = list(self.rout)
            self.reverb(inp[0], inp[1], bool(ctrl & 0x80))
            self.rphase = 0
            wet = [asr(old[s] + self.rout[s], 1) for s in (0, 1)]
        res = []
        for s in (0, 1):
            total = clamp(wet[s] + dry[s])
            res.append(min(asr(total * mvol[s], 15), 0x7FFF))
        return tuple(res)

    # -- reverb --
    def reverb(self, lin_in, rin_in, enable):
        R = self.regs
        base = R[0xD1] * 8
        size = RAM - base

        def reg(k):
            return R[0xE0 + k]

        def vol(k):
            return s16(R[0xE0 + k])

        def addr(m, e):
            return (base + ((self.rcur - base + reg(m) * 8 + e) % size)) & 0x7FFFE

        def rd(m, e=0):
            a = addr(m, e)
            self.irq_check(a, 0)
            return self.r16(a)

        def wr(m, v):
            if enable:
                a = addr(m, 0)
                self.irq_check(a, 0)
                self.w16(a, v)

        def mul(a, b):
            return asr(a * b, 15)

        (dAPF1, dAPF2, vIIR, vCOMB1, vCOMB2, vCOMB3, vCOMB4, vWALL, vAPF1, vAPF2, mLSAME, mRSAME, mLCOMB1,
         mRCOMB1, mLCOMB2, mRCOMB2, dLSAME, dRSAME, mLDIFF, mRDIFF, mLCOMB3, mRCOMB3, mLCOMB4, mRCOMB4,
         dLDIFF, dRDIFF, mLAPF1, mRAPF1, mLAPF2, mRAPF2, vLIN, vRIN) = range(32)
        Lin = mul(lin_in, vol(vLIN))
        Rin = mul(rin_in, vol(vRIN))
        for dst, src, x in ((mLSAME, dLSAME, Lin), (mRSAME, dRSAME, Rin), (mLDIFF, dRDIFF, Lin),
                            (mRDIFF, dLDIFF, Rin)):
            p = rd(dst, -2)
            q = rd(src)
            wr(dst, clamp(mul(x - p + mul(q, vol(vWALL)), vol(vIIR)) + p))
        combs = [rd(m) for m in (mLCOMB1, mLCOMB2, mLCOMB3, mLCOMB4, mRCOMB1, mRCOMB2, mRCOMB3, mRCOMB4)]
        vc = [vol(vCOMB1), vol(vCOMB2), vol(vCOMB3), vol(vCOMB4)]
        CL = sum(mul(combs[k], vc[k]) for k in range(4))
        CR = sum(mul(combs[4 + k], vc[k]) for k in range(4))
        d1 = -reg(dAPF1) * 8
        d2 = -reg(dAPF2) * 8
        L1 = clamp(CL - mul(rd(mLAPF1, d1), vol(vAPF1)))
        wr(mLAPF1, L1)
        a1 = rd(mLAPF1, d1)
        R1 = clamp(CR - mul(rd(mRAPF1, d1), vol(vAPF1)))
        wr(mRAPF1, R1)
        a2 = rd(mRAPF1, d1)
        L2 = clamp(a1 + mul(L1, vol(vAPF1)) - mul(rd(mLAPF2, d2), vol(vAPF2)))
        wr(mLAPF2, L2)
        b1 = rd(mLAPF2, d2)
        R2 = clamp(a2 + mul(R1, vol(vAPF1)) - mul(rd(mRAPF2, d2), vol(vAPF2)))
        wr(mRAPF2, R2)
        b2 = rd(mRAPF2, d2)
        L = clamp(b1 + mul(L2, vol(vAPF2)))
        Rr = clamp(b2 + mul(R2, vol(vAPF2)))
        self.rout = [mul(L, s16(R[0xC2])), mul(Rr, s16(R[0xC3]))]
        self.rcur = (self.rcur + 2) & 0x7FFFE
        if self.rcur <= base:
            self.rcur = base


def cd_frames(count, seed, shift):
    x = seed
    out = []
    for _ in range(count):
        x = lcg(x)
        l = s16(x >> 16) >> shift
        x = lcg(x)
        r = s16(x >> 16) >> shift
        out.append((l, r))
    return out


def parse(path):
    frames = 0
    ram = []
    events = []
    with open(path) as f:
        for line in f:
            t = line.split('#')[0].split()
            if not t:
                continue
            if t[0] == 'frames':
                frames = int(t[1])
            elif t[0] == 'ram':
                ram.append((int(t[1], 16), bytes.fromhex(t[2])))
            elif t[0] == 'w':
                events.append((int(t[1]), 'w', int(t[2], 16), int(t[3], 16)))
            elif t[0] == 'cd':
                events.append((int(t[1]), 'cd', int(t[2]), int(t[3]), int(t[4])))
            else:
                raise ValueError('%s: unknown line %r' % (path, line))
    return frames, ram, events


def run(path):
    frames, ram, events = parse(path)
    spu = Spu()
    for a, data in ram:
        spu.ram[a:a + len(data)] = data
    by_frame = {}
    for e in events:
        by_frame.setdefault(e[0], []).append(e)
    out = []
    endx_log = []
    last_endx = 0

    def observe():
        nonlocal last_endx
        if spu.endx != last_endx:
            endx_log.append((spu.frames, spu.endx))
            last_endx = spu.endx

    for k in range(frames + 1):
        for e in by_frame.get(k, []):
            if e[1] == 'w':
                spu.write(e[2], e[3])
            else:
                spu.cd.extend(cd_frames(e[2], e[3], e[4]))
                spu.pushed += e[2]
            observe()
        if k == frames:
            break
        out.append(spu.frame())
        observe()
    return out, spu.fires, endx_log


def golden_text(path):
    out, fires, endx_log = run(path)
    packed = b''.join(struct.pack('<hh', l, r) for l, r in out)
    lines = ['frames %d' % len(out), 'crc %08x' % (zlib.crc32(packed) & 0xFFFFFFFF)]
    lines += ['irq %d %x' % f for f in fires]
    lines += ['endx %d %x' % e for e in endx_log]
    first = next((i for i, f in enumerate(out) if f != (0, 0)), 0)
    start = min(first, max(len(out) - EXCERPT, 0))
    lines.append('excerpt %d' % start)
    chunk = out[start:start + EXCERPT]
    for i in range(0, len(chunk), 8):
        lines.append(' '.join('%04x%04x' % (r & 0xFFFF, l & 0xFFFF) for l, r in chunk[i:i + 8]))
    return '\n'.join(lines) + '\n'


def main(argv):
    if len(argv) >= 2 and argv[0] == '--write-golden':
        outdir = argv[1]
        for p in argv[2:]:
            name = os.path.splitext(os.path.basename(p))[0]
            with open(os.path.join(outdir, name + '.txt'), 'w') as f:
                f.write(golden_text(p))
        return 0
    for p in argv:
        sys.stdout.write(golden_text(p))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
