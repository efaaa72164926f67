#!/usr/bin/env python3
"""Writes the golden scenarios of the sound processor (tests/spu/scenarios/*.txt): sound RAM
contents and register writes at chosen frames, about one second each. spu_model.py turns each
into its golden frames; spu_golden_test.cpp replays it through the C++ SPU.

    make_scenarios.py OUTDIR
"""
import math
import os
import sys

FRAMES = 44100
B = 0x1F801C00


def voice(v, r):
    return B + v * 16 + r


MAIN_L, MAIN_R, REV_L, REV_R = 0x1F801D80, 0x1F801D82, 0x1F801D84, 0x1F801D86
KON, KON_HI, KOFF, KOFF_HI = 0x1F801D88, 0x1F801D8A, 0x1F801D8C, 0x1F801D8E
PMON, NON, EON = 0x1F801D90, 0x1F801D94, 0x1F801D98
REV_BASE, IRQ_ADDR, XFER_ADDR, FIFO, CTRL, XFER_CTRL = 0x1F801DA2, 0x1F801DA4, 0x1F801DA6, 0x1F801DA8, 0x1F801DAA, 0x1F801DAC
CD_L, CD_R = 0x1F801DB0, 0x1F801DB2
REVERB = 0x1F801DC0
VOL, PITCH, START, ADSR_LO, ADSR_HI, REPEAT = 0, 4, 6, 8, 0xA, 0xE


def block(shift, filt, flags, nibbles):
    assert len(nibbles) == 28
    data = bytearray([(filt << 4) | shift, flags])
    for i in range(0, 28, 2):
        data.append((nibbles[i] & 15) | ((nibbles[i + 1] & 15) << 4))
    return bytes(data)


def sine_nibbles(phase=0.0, amp=7.0, period=28):
    return [max(-8, min(7, int(round(amp * math.sin(2 * math.pi * (i + phase) / period))))) for i in range(28)]


class Scenario:
    def __init__(self, name, doc):
        self.name, self.doc = name, doc
        self.lines = ['# ' + doc, 'frames %d' % FRAMES]

    def ram(self, addr, data):
        self.lines.append('ram %x %s' % (addr, data.hex()))

    def w(self, frame, addr, value):
        self.lines.append('w %d %x %x' % (frame, addr, value & 0xFFFF))

    def cd(self, frame, count, seed, shift):
        self.lines.append('cd %d %d %d %d' % (frame, count, seed, shift))

    def setup_voice(self, frame, v, start, pitch, adsr_lo, adsr_hi, vol_l=0x1800, vol_r=0x1400, repeat=None):
        self.w(frame, voice(v, VOL), vol_l)
        self.w(frame, voice(v, VOL + 2), vol_r)
        self.w(frame, voice(v, PITCH), pitch)
        self.w(frame, voice(v, START), start >> 3)
        self.w(frame, voice(v, ADSR_LO), adsr_lo)
        self.w(frame, voice(v, ADSR_HI), adsr_hi)
        if repeat is not None:
            self.w(frame, voice(v, REPEAT), repeat >> 3)

    def key_on(self, frame, mask):
        if mask & 0xFFFF:
            self.w(frame, KON, mask & 0xFFFF)
        if mask >> 16:
            self.w(frame, KON_HI, mask >> 16)

    def key_off(self, frame, mask):
        if mask & 0xFFFF:
            self.w(frame, KOFF, mask & 0xFFFF)
        if mask >> 16:
            self.w(frame, KOFF_HI, mask >> 16)

    def save(self, outdir):
        with open(os.path.join(outdir, self.name + '.txt'), 'w') as f:
            f.write('\n'.join(self.lines) + '\n')


def base(s, ctrl=0xC000, main=0x3FFF):
    s.w(0, MAIN_L, main)
    s.w(0, MAIN_R, main)
    s.w(0, CTRL, ctrl)


def adpcm_loops():
    s = Scenario('adpcm_loops', 'ADPCM blocks with flags 00/01/03/04, all filters and shifts, pitches, pitch modulation')
    # one-shot: three blocks, the last with the end flag 01
    s.ram(0x1000, block(2, 0, 0, sine_nibbles()) + block(3, 1, 0, sine_nibbles(3)) + block(4, 2, 1, sine_nibbles(7)))
    # loop: start flag 04 on the first block, end+repeat 03 on the third
    s.ram(0x1100, block(1, 0, 4, sine_nibbles(0, 6, 14)) + block(1, 3, 0, sine_nibbles(2, 5, 14)) +
          block(2, 4, 3, sine_nibbles(5, 6, 14)))
    # loop whose start flag sits on the second block: the repeat address moves there
    s.ram(0x1200, block(0, 0, 0, [7, -8] * 14) + block(5, 1, 4, sine_nibbles(1, 7, 7)) +
          block(12, 2, 0, sine_nibbles(4, 7, 9)) + block(3, 0, 3, sine_nibbles(0, 4, 28)))
    # header 5Dh: filter 0, shift 12 (13 clamps)
    s.ram(0x1300, block(13, 5, 3, sine_nibbles(0, 7, 28)))
    # a block with no flags after a silent looping block: the repeat register redirects it
    s.ram(0x1400, block(0, 0, 3, [0] * 28) + block(6, 1, 3, sine_nibbles(0, 7, 5)))
    base(s)
    adsr = (0x000F, 0x0000)
    s.setup_voice(0, 0, 0x1000, 0x1000, *adsr)
    s.setup_voice(0, 1, 0x1100, 0x0800, *adsr)
    s.setup_voice(0, 2, 0x1200, 0x3FFF, *adsr)
    s.setup_voice(0, 3, 0x1100, 0x4000, *adsr)           # masked to 0: never advances
    s.setup_voice(0, 4, 0x1300, 0x0400, *adsr, vol_l=0x3FFF, vol_r=0x3FFF)
    s.setup_voice(0, 5, 0x1100, 0x1000, *adsr)           # modulated by voice 4
    s.setup_voice(0, 6, 0x1400, 0x2000, *adsr)
    s.w(0, PMON, 1 << 5)
    s.key_on(0, 0x7F)
    s.key_on(20000, 0x01)
    s.w(25000, voice(6, REPEAT), 0x1410 >> 3)
    s.key_off(30000, 0x02)
    s.w(35000, voice(2, PITCH), 0x0123)
    s.key_on(38000, 1 << 3)
    return s


def adsr():
    s = Scenario('adsr', 'linear and exponential attack, decay, sustain up and down, release, key-off in every phase')
    s.ram(0x1000, block(0, 0, 3, [7, 7, 7, 7, -8, -8, -8, -8] * 3 + [7, 7, 7, 7]))
    base(s)
    table = [
        (0x0A0F, 0x0000), (0x8F38, 0x4A4E), (0x3F2A, 0xC5C8), (0x7FF4, 0x5FC5),
        (0x9E70, 0x8ACB), (0x0055, 0x7FDF), (0xA8C9, 0xDFE3), (0x23F0, 0x1F48),
    ]
    mask = 0
    for v, (lo, hi) in enumerate(table):
        s.setup_voice(0, v, 0x1000, 0x0800 + 0x0111 * v, lo, hi, vol_l=0x0C00, vol_r=0x0A00)
        mask |= 1 << v
    s.key_on(0, mask)
    for v in range(8):
        s.key_off(1500 + 3700 * v, 1 << v)
    s.key_on(33000, 0x0F)
    s.key_off(33300, 0x03)
    s.key_off(40000, 0x0C)
    return s


def sweeps():
    s = Scenario('sweeps', 'voice and main volume sweeps: linear, exponential, up, down, inverted phase')
    s.ram(0x1000, block(0, 0, 3, sine_nibbles(0, 7, 14)))
    base(s)
    modes = [(0x8010, 0x9010), (0xA010, 0xB028), (0xC020, 0xD020), (0xE00C, 0xF00C), (0x8050, 0x907F)]
    mask = 0
    for v, (l, r) in enumerate(modes):
        s.setup_voice(0, v, 0x1000, 0x0C00 + 0x80 * v, 0x000F, 0x0000, vol_l=0x2000, vol_r=0x2800)
        s.w(100, voice(v, VOL), l)
        s.w(100, voice(v, VOL + 2), r)
        mask |= 1 << v
    s.key_on(0, mask)
    s.w(15000, MAIN_L, 0xE004)
    s.w(15000, MAIN_R, 0xA00A)
    s.w(25000, MAIN_L, 0x8008)
    s.w(25000, MAIN_R, 0xC010)
    for v in range(5):
        s.w(30000 + 100 * v, voice(v, VOL), 0x3000 - 0x800 * v)
    s.w(36000, voice(0, VOL + 2), 0x9004)
    return s


def noise():
    s = Scenario('noise', 'noise voices under every noise step and a range of noise shifts')
    s.ram(0x1000, block(0, 0, 3, [0] * 28))
    base(s, ctrl=0xC000 | (0xF << 10))
    for v in range(3):
        s.setup_voice(0, v, 0x1000, 0x1000, 0x000F, 0x0000, vol_l=0x1000 + 0x800 * v, vol_r=0x1800 - 0x400 * v)
    s.w(0, NON, 0x0007)
    s.key_on(0, 0x07)
    f = 0
    for shift in (15, 12, 10, 7, 4, 0):
        for step in range(4):
            s.w(f, CTRL, 0xC000 | (shift << 10) | (step << 8))
            f += 1800
    s.w(f, NON, 0x0002)
    return s


ROOM = [0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80,
        0x5800, 0x5300, 0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF,
        0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
        0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000]
ROOM_SIZE = 0x26C0
STUDIO_SMALL = [0x0033, 0x0025, 0x70F0, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00,
                0x5280, 0x4EC0, 0x03E4, 0x031B, 0x03A4, 0x02AF, 0x0372, 0x0266,
                0x031C, 0x025D, 0x025C, 0x018E, 0x022F, 0x0135, 0x01D2, 0x00B7,
                0x018F, 0x00B5, 0x00B4, 0x0080, 0x004C, 0x0026, 0x8000, 0x8000]
STUDIO_SMALL_SIZE = 0x1F40


def preset(s, frame, regs, size):
    s.w(frame, REV_BASE, (0x80000 - size) >> 3)
    for i, r in enumerate(regs):
        s.w(frame, REVERB + 2 * i, r)


def reverb():
    s = Scenario('reverb', 'a short impulse through the Studio Small preset; master enable off late on')
    s.ram(0x1000, block(0, 0, 1, [7, 7, 7, -8, -8, 7, 0, 0] + [0] * 20) + block(0, 0, 3, [0] * 28))
    base(s, ctrl=0xC080)
    preset(s, 0, STUDIO_SMALL, STUDIO_SMALL_SIZE)
    s.w(0, REV_L, 0x3000)
    s.w(0, REV_R, 0x2C00)
    s.setup_voice(0, 0, 0x1000, 0x1000, 0x000F, 0x0000, vol_l=0x2000, vol_r=0x2000)
    s.w(0, EON, 0x0001)
    s.key_on(10, 0x01)
    s.key_on(22050, 0x01)
    s.w(33000, CTRL, 0xC000)
    return s


def cd_input():
    s = Scenario('cd_input', 'CD frames through the CD volume into the mix and the Room reverb, with gaps')
    base(s, ctrl=0xC085, main=0x3000)
    preset(s, 0, ROOM, ROOM_SIZE)
    s.w(0, REV_L, 0x2000)
    s.w(0, REV_R, 0x2000)
    s.w(0, CD_L, 0x6000)
    s.w(0, CD_R, 0x5000)
    f = 5
    for n in range(60):
        s.cd(f, 588, 1000 + n, 2 + n % 3)
        f += 588 if n % 7 else 800
    s.w(20000, CTRL, 0xC081)      # CD without reverb
    s.w(26000, CD_L, 0xA000)
    s.w(30000, CTRL, 0xC080)      # CD off: the ring is still consumed, not heard
    s.w(34000, CTRL, 0xC085)
    return s


def capture_irq():
    s = Scenario('capture_irq', 'the address-match interrupt from capture writes, voice fetches and the FIFO')
    s.ram(0x1000, block(2, 1, 3, sine_nibbles(0, 7, 28)))
    s.ram(0x2000, block(1, 0, 4, sine_nibbles(0, 6, 14)) + block(1, 0, 0, sine_nibbles(3, 6, 14)) +
          block(1, 0, 3, sine_nibbles(6, 6, 14)))
    base(s, ctrl=0xC000)
    s.setup_voice(0, 1, 0x1000, 0x1000, 0x000F, 0x0000)
    s.setup_voice(0, 3, 0x2000, 0x0900, 0x000F, 0x0000)
    s.key_on(0, 0x0A)
    s.cd(0, 20000, 77, 1)
    s.w(0, CD_L, 0x4000)
    s.w(0, CD_R, 0x4000)
    s.w(0, CTRL, 0xC001)
    s.w(100, IRQ_ADDR, (0x800 + 0x123 * 2) >> 3)      # voice 1 capture buffer
    s.w(100, CTRL, 0xC041)
    for k in range(1, 12):
        s.w(100 + 2600 * k, CTRL, 0xC001)             # acknowledge
        s.w(100 + 2600 * k + 1, CTRL, 0xC041)         # re-arm
    s.w(31000, CTRL, 0xC001)
    s.w(31000, IRQ_ADDR, 0x2010 >> 3)                 # voice 3's second block
    s.w(31000, CTRL, 0xC041)
    s.w(36000, CTRL, 0xC001)
    s.w(36000, IRQ_ADDR, (0x400 + 0x3F0) >> 3)        # CD right capture buffer
    s.w(36000, CTRL, 0xC041)
    s.w(40000, CTRL, 0xC001)
    s.w(40000, IRQ_ADDR, 0x3000 >> 3)
    s.w(40000, CTRL, 0xC041)
    s.w(40010, XFER_ADDR, 0x2FF8 >> 3)                # FIFO writes walk into the unit
    for k in range(8):
        s.w(40010, FIFO, 0x1111 * k)
    return s


def main(argv):
    outdir = argv[0]
    for make in (adpcm_loops, adsr, sweeps, noise, reverb, cd_input, capture_irq):
        make().save(outdir)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
