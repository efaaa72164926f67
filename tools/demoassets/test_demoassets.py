#!/usr/bin/env python3
"""Checks of the demo's asset encoders against decoders written here from the hardware's rules
(the SPU block layout, the XA sector layout as mkdisc packs it) and against the documented MDEC
scale table. Runs in ctest as demoassets_selftest."""

import math
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "mkdisc"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "mdec", "model"))
import adpcm  # noqa: E402
import font  # noqa: E402
import mdec_enc  # noqa: E402
import mdec_model  # noqa: E402  (the motion decoder's own integer model, from its tests)
import mkdisc  # noqa: E402

POS = (0, 60, 115, 98, 122)
NEG = (0, 0, -52, -55, -60)


def snr(ref, got):
    err = sum((a - b) ** 2 for a, b in zip(ref, got))
    sig = sum(a * a for a in ref)
    return 10 * math.log10(sig / max(err, 1))


def tone(n, hz, rate, amp=12000):
    return [int(amp * math.sin(2 * math.pi * hz * i / rate) + 0.3 * amp * math.sin(6 * math.pi * hz * i / rate))
            for i in range(n)]


def spu_blocks_decode(data):
    """SPU-ADPCM as the voice decodes it: per 16-byte block a shift/filter byte, a flag byte and
    28 nibbles, low nibble first."""
    out, old, older = [], 0, 0
    for k in range(0, len(data), 16):
        shift, flt = data[k] & 15, data[k] >> 4
        for byte in data[k + 2:k + 16]:
            for nib in (byte & 15, byte >> 4):
                t = nib - 16 if nib & 8 else nib
                s = (t << 12) >> shift
                s += (old * POS[flt] + older * NEG[flt] + 32) >> 6
                s = max(-32768, min(32767, s))
                out.append(s)
                older, old = old, s
    return out


def xa_sector_decode(data, old=0, older=0):
    """Mono 4-bit XA-ADPCM of one sector's data: 18 groups, units 2 blk + nibble, headers at
    4 + unit, the samples of unit u in byte 16 + blk + 4 j. Returns the samples and the state
    the next sector starts from."""
    out = []
    for g in range(18):
        grp = data[128 * g:128 * (g + 1)]
        for blk in range(4):
            for nibble in range(2):
                h = grp[4 + blk * 2 + nibble]
                shift, flt = 12 - (h & 15), (h >> 4) & 3
                for j in range(28):
                    t = (grp[16 + blk + 4 * j] >> (4 * nibble)) & 15
                    t = t - 16 if t & 8 else t
                    s = (t << shift) + ((old * POS[flt] + older * NEG[flt] + 32) >> 6)
                    s = max(-32768, min(32767, s))
                    out.append(s)
                    older, old = old, s
    return out, old, older


class Adpcm(unittest.TestCase):
    def test_spu_one_shot_and_looped(self):
        pcm = tone(28 * 40, 440, 22050)
        one = adpcm.spu_encode(pcm)
        self.assertEqual(len(one), 16 * 40)
        self.assertGreater(snr(pcm, spu_blocks_decode(one)), 30)
        self.assertEqual([one[16 * i + 1] for i in range(40)], [0] * 39 + [1])  # end and mute
        looped = adpcm.spu_encode(pcm, loop_start=28 * 10 + 5)
        flags = [looped[16 * i + 1] for i in range(40)]
        self.assertEqual(flags[10], 4)   # loop start on the block holding sample 285
        self.assertEqual(flags[-1], 3)   # end and repeat
        self.assertEqual(sum(1 for f in flags if f), 2)

    def test_xa_units_packed_by_mkdisc_decode_to_the_line(self):
        pcm = tone(4032 * 2 - 100, 300, 37800, 9000)
        units = adpcm.xa_encode_units(pcm)
        self.assertEqual(len(units), 2 * 18 * 8)  # whole sectors
        ch = {"file": 1, "channel": 1, "units": units}
        first, old, older = xa_sector_decode(mkdisc.xa_sector_data(ch, 0))
        second, _, _ = xa_sector_decode(mkdisc.xa_sector_data(ch, 1), old, older)
        got = first + second
        self.assertGreater(snr(pcm, got[:len(pcm)]), 30)
        self.assertTrue(all(g == 0 for g in got[len(pcm) + 28:]))  # the padding is silent


class Mdec(unittest.TestCase):
    def test_scale_table_is_the_usual_one(self):
        self.assertEqual(mdec_enc.scale_table(), mdec_model.USUAL_SCALE)

    def test_frames_decode_to_the_picture(self):
        w, h = 32, 32
        px = [[(int(128 + 100 * math.sin(x / 5)), int(60 + 3 * y), int(200 - 4 * x)) for x in range(w)]
              for y in range(h)]
        hw = mdec_enc.encode_frame(px, w, h)
        self.assertEqual(len(hw) % 64, 0)  # whole 32-word DMA blocks
        self.assertGreaterEqual(hw.count(mdec_enc.EOB), 24)  # an end code for each of the 24 blocks
        psnr = lambda err, n: 10 * math.log10(255 * 255 * n / max(err, 1))  # noqa: E731
        # the encoder's own floating-point decoder
        got = mdec_enc.decode_frame(hw, w, h)
        err = sum((a - b) ** 2 for y in range(h) for x in range(w) for a, b in zip(px[y][x], got[y][x]))
        self.assertGreater(psnr(err, w * h * 3), 30)
        # the console's arithmetic, as 15-bit pixels with bit 15 set, macroblocks column by column
        out, _ = mdec_model.decode_colour(hw, 3, False, True, mdec_enc.QUANT_Y, mdec_enc.QUANT_C,
                                          mdec_model.stored_scale(mdec_enc.scale_table()))
        self.assertGreaterEqual(len(out), w * h * 2)
        err = 0
        for m in range(w * h // 256):
            mx, my = m // (h // 16), m % (h // 16)
            for k in range(256):
                v = out[512 * m + 2 * k] | out[512 * m + 2 * k + 1] << 8
                self.assertTrue(v & 0x8000)
                src = px[16 * my + k // 16][16 * mx + k % 16]
                err += sum((((v >> (5 * c)) & 31) * 255 / 31 - src[c]) ** 2 for c in range(3))
        self.assertGreater(psnr(err, w * h * 3), 28)


class Font(unittest.TestCase):
    def test_glyphs_are_five_by_seven(self):
        for ch, rows in font.GLYPHS.items():
            self.assertEqual(len(rows), 7, ch)
            for r in rows:
                self.assertEqual(len(r), 5, ch)
                self.assertTrue(set(r) <= {"#", " "}, ch)
        for ch in "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789":
            self.assertTrue(any("#" in r for r in font.GLYPHS[ch]), ch)


if __name__ == "__main__":
    unittest.main()
