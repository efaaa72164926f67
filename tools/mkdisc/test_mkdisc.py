#!/usr/bin/env python3
"""Checks of mkdisc's sector encoding by other means than the ones it builds with: the ECC by the
Reed-Solomon check equations of each P and Q codeword, the EDC by a bit-at-a-time CRC, the times
by hand-worked values, and a small disc through every container."""

import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mkdisc  # noqa: E402


def gf_mul(a, b):
    """GF(2^8) product over x^8 + x^4 + x^3 + x^2 + 1, shift and add."""
    p = 0
    while b:
        if b & 1:
            p ^= a
        a <<= 1
        if a & 0x100:
            a ^= 0x11D
        b >>= 1
    return p


def gf_pow2(n):
    r = 1
    for _ in range(n):
        r = gf_mul(r, 2)
    return r


def codeword_ok(symbols):
    """A codeword of a code with two check symbols: sum v_i = 0 and sum v_i a^(n-1-i) = 0."""
    n = len(symbols)
    s0 = s1 = 0
    for i, v in enumerate(symbols):
        s0 ^= v
        s1 ^= gf_mul(v, gf_pow2(n - 1 - i))
    return s0 == 0 and s1 == 0


def ecc_ok(sector, header_zeroed):
    s = bytearray(sector)
    if header_zeroed:
        s[12:16] = b"\0\0\0\0"
    body = s[12:12 + 2340]  # 1170 16-bit words, each byte plane its own code
    for plane in (0, 1):
        for n in range(43):  # P: 24 data symbols and 2 parity, stride 43 words
            if not codeword_ok([body[2 * (43 * k + n) + plane] for k in range(26)]):
                return False
        for m in range(26):  # Q: 43 symbols along a diagonal, then 2 parity
            word = [(44 * k + 43 * m) % 1118 for k in range(43)] + [1118 + m, 1118 + 26 + m]
            if not codeword_ok([body[2 * w + plane] for w in word]):
                return False
    return True


def edc_bitwise(data):
    x = 0
    for b in data:
        x ^= b
        for _ in range(8):
            x = (x >> 1) ^ (0xD8018001 if x & 1 else 0)
    return x


class SectorTests(unittest.TestCase):
    def setUp(self):
        self.rng = random.Random(7)

    def payload(self, n):
        return bytes(self.rng.randrange(256) for _ in range(n))

    def test_times(self):
        cases = [(0, (0, 2, 0)), (74, (0, 2, 74)), (75, (0, 3, 0)), (4349, (0, 59, 74)), (4350, (1, 0, 0)),
                 (449849, (99, 59, 74))]
        for lba, want in cases:
            self.assertEqual(mkdisc.frames_to_msf(lba + 150), want, lba)
        self.assertEqual(mkdisc.sector_header(4350, 2)[12:], bytes([0x01, 0x00, 0x00, 0x02]))
        self.assertEqual(mkdisc.sector_header(16, 1)[12:], bytes([0x00, 0x02, 0x16, 0x01]))
        self.assertEqual(mkdisc.cue_time(150), "00:02:00")

    def test_edc_matches_bitwise_crc(self):
        for n in (0, 1, 7, 2056):
            data = self.payload(n)
            self.assertEqual(mkdisc.edc(data), edc_bitwise(data))

    def test_mode1(self):
        user = self.payload(2048)
        s = mkdisc.mode1_sector(1000, user)
        self.assertEqual(s[:12], mkdisc.SYNC)
        self.assertEqual(s[16:2064], user)
        self.assertEqual(int.from_bytes(s[0x810:0x814], "little"), edc_bitwise(s[:0x810]))
        self.assertEqual(s[0x814:0x81C], bytes(8))
        self.assertTrue(ecc_ok(s, header_zeroed=False))
        bad = bytearray(s)
        bad[100] ^= 1
        self.assertFalse(ecc_ok(bad, header_zeroed=False))

    def test_mode2_form1(self):
        user = self.payload(2048)
        s = mkdisc.mode2_form1_sector(5, bytes([1, 2, 0x28, 4]), user)
        self.assertEqual(s[15], 2)
        self.assertEqual(s[16:20], bytes([1, 2, 0x08, 4]))  # the Form 2 bit is cleared
        self.assertEqual(s[16:20], s[20:24])
        self.assertEqual(int.from_bytes(s[0x818:0x81C], "little"), edc_bitwise(s[0x10:0x818]))
        self.assertTrue(ecc_ok(s, header_zeroed=True))
        self.assertFalse(ecc_ok(s, header_zeroed=False))

    def test_mode2_form2(self):
        data = self.payload(2324)
        s = mkdisc.mode2_form2_sector(5, bytes([1, 2, 0x64, 1]), data)
        self.assertEqual(s[18] & 0x20, 0x20)
        self.assertEqual(s[24:24 + 2324], data)
        self.assertEqual(int.from_bytes(s[0x92C:0x930], "little"), edc_bitwise(s[0x10:0x92C]))

    def test_payloads_name_their_lba(self):
        p = mkdisc.lba_payload(0x1234, 2048)
        self.assertEqual(p[:8], bytes([0x00, 0xD0, 0x48, 0x00, 0x01, 0xD0, 0x48, 0x00]))
        a = mkdisc.cdda_lba_sector(0x12345)
        self.assertEqual(len(a), 2352)
        self.assertEqual(a[:4], bytes([0x45, 0x23, 0x01, 0x00]))
        self.assertEqual(a[-4:], bytes([0x45, 0x23, 0xB1, 0x24]))  # frame 587: (587 << 4) | 1

    def test_xa_group_layout(self):
        units = [{"shift": u, "filter": u % 4, "nibbles": [u]} for u in range(8)]
        g = mkdisc.xa_sound_group(units, 4)
        self.assertEqual(list(g[4:12]), [(u % 4) << 4 | u for u in range(8)])
        self.assertEqual(g[0:4], g[4:8])
        self.assertEqual(g[12:16], g[8:12])
        self.assertEqual(g[16:20], bytes([0x10, 0x32, 0x54, 0x76]))  # unit u in nibble u of word 0
        g8 = mkdisc.xa_sound_group([{"nibbles": [-1]}, {"nibbles": [2]}, {}, {"nibbles": [127]}], 8)
        self.assertEqual(g8[16:20], bytes([0xFF, 0x02, 0x00, 0x7F]))
        self.assertEqual(mkdisc.xa_coding({"stereo": True, "rate": 18900, "bits": 8, "emphasis": True}), 0x55)


class DiscTests(unittest.TestCase):
    DESC = {
        "volume_id": "SELFTEST",
        "serial": "SLES-00000",
        "files": [{"path": "A/B.DAT", "fill": "lba", "size": 5000}],
        "tracks": [{"sectors": 3, "pregap": 2}, {"sectors": 2, "pregap": 2, "pregap_stored": True}],
    }

    def test_containers_agree(self):
        with tempfile.TemporaryDirectory() as d:
            disc = mkdisc.build(self.DESC, d, "t", mkdisc.FORMATS)
            def read(name, mode="rb"):
                with open(os.path.join(d, name), mode) as f:
                    return f.read()

            single = read("t_single.bin")
            multi = b"".join(read(f"t_multi (Track {n:02d}).bin") for n in (1, 2, 3))
            self.assertEqual(single, multi)
            self.assertEqual(single, read("t.bin"))
            iso = read("t.iso")
            self.assertEqual(len(iso), disc.data_sectors * 2048)
            for n in range(disc.data_sectors):
                self.assertEqual(iso[n * 2048:(n + 1) * 2048], single[n * 2352 + 24:n * 2352 + 2072])
            self.assertEqual(iso[16 * 2048:16 * 2048 + 8], b"\x01CD001\x01\x00")
            cue = read("t_single.cue", "r").splitlines()
            n1 = disc.data_sectors
            self.assertIn(f"    INDEX 01 {mkdisc.cue_time(n1)}", cue)  # track 2: unstored pregap
            self.assertIn(f"    INDEX 00 {mkdisc.cue_time(n1 + 3)}", cue)
            self.assertIn(f"    INDEX 01 {mkdisc.cue_time(n1 + 5)}", cue)
            self.assertEqual([t["start"] for t in disc.tracks], [0, n1 + 2, n1 + 7])
            self.assertEqual([t["pregap"] for t in disc.tracks], [0, n1, n1 + 5])
            self.assertEqual(disc.leadout, n1 + 9)
            self.assertTrue(disc.toc_text().startswith("velkaroth-toc-v1\ntracks=3\n"))


if __name__ == "__main__":
    unittest.main()
