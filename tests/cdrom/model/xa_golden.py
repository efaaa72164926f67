#!/usr/bin/env python3
"""Reference XA-ADPCM decoder for the drive's tests.

Decodes the real-time audio sectors of a disc built by tools/mkdisc the way the drive must: 4-bit
sound units with their range and filter, the filter pairs (0, 0), (60, 0), (115, -52), (98, -55),
a history that carries over within a stream and restarts whenever file, channel or coding change,
mono or stereo, then a linear resampler from 37,800 or 18,900 Hz to 44,100 Hz that starts afresh
with each sector. Written from the sector layout and the ADPCM formulas alone; it shares nothing
with the C++ decoder.

Writes one file of interleaved little-endian 16-bit stereo frames per scenario:
  xa_filter_c<N>.pcm   the sectors of channel N of XA/MUSIC.XA, in disc order (filter on)
  xa_unfiltered.pcm    every decodable sector of XA/MUSIC.XA in disc order (filter off)
"""
import argparse
import os
import struct
import sys
import tomllib

SECTOR = 2352
POS = (0, 60, 115, 98)
NEG = (0, 0, -52, -55)
OUT_RATE = 44100
MAX_OUT = 9408


def clamp16(v):
    return max(-32768, min(32767, v))


class Stream:
    """The decoder's memory: which stream it is on and the two histories."""

    def __init__(self):
        self.ident = None
        self.left = [0, 0]   # previous, before that
        self.right = [0, 0]

    def restart_for(self, ident):
        if ident != self.ident:
            self.ident = ident
            self.left = [0, 0]
            self.right = [0, 0]


def sound_unit(group, unit, hist):
    """28 samples of one unit; the nibble of unit u is bits 4u..4u+3 of each data word."""
    head = group[4 + unit]
    rng, flt = head & 0x0F, (head >> 4) & 0x03
    shift = 12 - rng if rng <= 12 else 0
    out = []
    for j in range(28):
        word = struct.unpack_from("<I", group, 16 + 4 * j)[0]
        nib = (word >> (4 * unit)) & 0x0F
        if nib & 0x08:
            nib -= 0x10
        pred = (hist[0] * POS[flt] + hist[1] * NEG[flt] + 32) >> 6
        s = clamp16((nib << shift) + pred)
        hist[1], hist[0] = hist[0], s
        out.append(s)
    return out


def decode(data, stereo, st):
    frames = []
    for g in range(18):
        group = data[128 * g:128 * (g + 1)]
        if stereo:
            for pair in range(4):
                ls = sound_unit(group, 2 * pair, st.left)
                rs = sound_unit(group, 2 * pair + 1, st.right)
                frames.extend(zip(ls, rs))
        else:
            for unit in range(8):
                frames.extend((s, s) for s in sound_unit(group, unit, st.left))
    if not stereo:
        st.right = list(st.left)
    return frames


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def resample(frames, rate):
    out = []
    i, phase = 0, 0
    n = len(frames)
    while i < n and len(out) < MAX_OUT:
        a = frames[i]
        b = frames[i + 1] if i + 1 < n else frames[i]
        out.append(tuple(a[c] + trunc_div((b[c] - a[c]) * phase, OUT_RATE) for c in range(2)))
        phase += rate
        while phase >= OUT_RATE:
            phase -= OUT_RATE
            i += 1
    return out


def decodable(sub):
    coding = sub[3]
    return (sub[2] & 0x44) == 0x44 and ((coding >> 2) & 3) <= 1 and ((coding >> 4) & 3) == 0


def run(image, lbas):
    st = Stream()
    pcm = bytearray()
    for lba in lbas:
        image.seek(lba * SECTOR)
        raw = image.read(SECTOR)
        if raw[15] != 2:
            continue
        sub = raw[16:20]
        if not decodable(sub):
            continue
        st.restart_for((sub[0], sub[1], sub[3]))
        frames = decode(raw[24:24 + 18 * 128], bool(sub[3] & 1), st)
        for l, r in resample(frames, 18900 if (sub[3] >> 2) & 3 else 37800):
            pcm += struct.pack("<hh", l, r)
    return bytes(pcm)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--image", required=True, help="the single raw .bin of the disc")
    ap.add_argument("--out-dir", required=True)
    args = ap.parse_args()
    with open(args.manifest, "rb") as f:
        manifest = tomllib.load(f)
    music = next(f for f in manifest["file"] if f["path"] == "XA/MUSIC.XA")
    first, count = music["lba"], music["sectors"]
    channels = 5  # the interleave of the description
    os.makedirs(args.out_dir, exist_ok=True)
    with open(args.image, "rb") as image:
        scenarios = {f"xa_filter_c{c}": range(first + c, first + count, channels) for c in range(4)}
        scenarios["xa_unfiltered"] = range(first, first + count)
        for name, lbas in scenarios.items():
            with open(os.path.join(args.out_dir, name + ".pcm"), "wb") as out:
                out.write(run(image, lbas))
    return 0


if __name__ == "__main__":
    sys.exit(main())
