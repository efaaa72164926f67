#!/usr/bin/env python3
"""mkassets: makes every asset of the demo disc from nothing but this code (Python 3 standard
library only), so that no binary asset is kept in the source tree.

Writes into OUT_DIR (the layouts are the ones guest/demo/assets.h reads):
  TEX.BIN      the object's texture: 64x64 15-bit texels
  ATLAS.BIN    16-colour CLUT (32 bytes) + a 128x64 4-bit atlas: the font (characters 20h..5Fh in
               8x8 cells, 16 a row) in rows 0..31, the sprites in rows 32..63
  SAMPLES.BIN  "VSMP", count, then per instrument {offset, bytes, pitch of A4} and the SPU-ADPCM
  MOVIE.BIN    "VMOV", frames, width, height, luminance and colour quant tables, scale table,
               then per frame its word count and the MDEC words
  speech.json  the speech line as XA-ADPCM sound units (4-bit mono, 37800 Hz) for the disc builder
  music.raw    the CD-DA track: 44100 Hz stereo 16-bit little-endian, whole sectors
  *.wav        the speech and the music as PCM, for listening
"""

import argparse
import json
import math
import os
import random
import struct
import sys
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import adpcm  # noqa: E402
import font  # noqa: E402
import mdec_enc  # noqa: E402

SPEECH_RATE = 37800
SAMPLE_RATE = 22050
CD_RATE = 44100

MOVIE_W, MOVIE_H, MOVIE_FRAMES = 160, 112, 16


def rgb15(r, g, b):
    """A VRAM pixel of 8-bit components; never 0000h, which a texture treats as transparent."""
    v = (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10
    return v or 0x8000


# ---------------------------------------------------------------------------------------------
# Pictures
# ---------------------------------------------------------------------------------------------

def texture():
    """Tiles of 16x16 with bevelled edges in four hues, a diagonal stripe through each."""
    out = bytearray()
    hues = [(220, 120, 60), (60, 160, 220), (120, 200, 90), (200, 80, 180)]
    for y in range(64):
        for x in range(64):
            tx, ty = x % 16, y % 16
            base = hues[(x // 16 + y // 16) % 4]
            edge = min(tx, ty, 15 - tx, 15 - ty)
            k = 0.45 if edge == 0 else 0.75 if edge == 1 else 1.0
            if abs(tx - ty) <= 1:
                k *= 1.25
            c = [min(255, int(v * k)) for v in base]
            out += struct.pack("<H", rgb15(*c))
    return bytes(out)


# CLUT: 0 transparent, 1..7 the font's shades (7 = white), 8..15 the sprite ramp.
def clut():
    entries = [0x0000]
    for i in range(1, 8):
        v = 80 + i * 25
        entries.append(rgb15(v, v, v))
    for i in range(8):
        t = i / 7
        entries.append(rgb15(int(40 + 215 * t), int(20 + 180 * t * t), int(120 - 60 * t)))
    return entries


ATLAS_W, ATLAS_H = 128, 64


def atlas():
    px = [[0] * ATLAS_W for _ in range(ATLAS_H)]
    for code in range(0x20, 0x60):
        i = code - 0x20
        cx, cy = (i % 16) * 8, (i // 16) * 8
        cellrows = font.cell(chr(code))
        for r, row in enumerate(cellrows):
            for c, on in enumerate(row):
                if on:
                    px[cy + r][cx + c] = 7
        # a one-pixel shadow below and right of each set pixel
        for r in range(8):
            for c in range(8):
                if cellrows[r][c] and r + 1 < 8 and c + 1 < 8 and not cellrows[r + 1][c + 1]:
                    if px[cy + r + 1][cx + c + 1] == 0:
                        px[cy + r + 1][cx + c + 1] = 1
    # sprite 0: a shaded ball, 32x32 at (0, 32)
    for y in range(32):
        for x in range(32):
            dx, dy = x - 15.5, y - 15.5
            d = math.hypot(dx, dy)
            if d <= 15.5:
                light = 1.0 - math.hypot(dx + 6, dy + 6) / 30
                px[32 + y][x] = 8 + max(0, min(7, int(light * 8)))
    # sprite 1: a four-pointed star, 32x32 at (32, 32)
    for y in range(32):
        for x in range(32):
            dx, dy = abs(x - 15.5), abs(y - 15.5)
            if dx * dy < 18 and dx + dy < 16:
                px[32 + y][32 + x] = 15 if dx + dy < 5 else 12 if dx + dy < 10 else 9
    out = bytearray()
    for e in clut():
        out += struct.pack("<H", e)
    for y in range(ATLAS_H):
        for x in range(0, ATLAS_W, 2):
            out.append(px[y][x] | px[y][x + 1] << 4)
    return bytes(out)


def movie_frame(n):
    """Frame n of the opening: a plasma that drifts, the title rising through it."""
    px = []
    t = n / MOVIE_FRAMES
    for y in range(MOVIE_H):
        row = []
        for x in range(MOVIE_W):
            v = (math.sin(x / 11.0 + n * 0.4) + math.sin(y / 7.0 - n * 0.3) + math.sin((x + y) / 17.0 + n * 0.2)) / 3
            r = int(110 + 90 * math.sin(v * 3.1 + 0.0))
            g = int(70 + 60 * math.sin(v * 3.1 + 2.1))
            b = int(140 + 100 * math.sin(v * 3.1 + 4.2))
            row.append((max(0, min(255, r)), max(0, min(255, g)), max(0, min(255, b))))
        px.append(row)
    title = "VELKAROTH"
    scale = 2
    tw = len(title) * 8 * scale
    ox = (MOVIE_W - tw) // 2
    oy = int(MOVIE_H - 24 - (MOVIE_H / 2 - 16) * min(1.0, t * 1.5))
    for i, ch in enumerate(title):
        for r, rowbits in enumerate(font.cell(ch)):
            for c, on in enumerate(rowbits):
                if not on:
                    continue
                for sy in range(scale):
                    for sx in range(scale):
                        X, Y = ox + (i * 8 + c) * scale + sx, oy + r * scale + sy
                        if 0 <= X < MOVIE_W and 0 <= Y < MOVIE_H:
                            px[Y][X] = (250, 245, 230)
    return px


def movie():
    out = bytearray(b"VMOV")
    out += struct.pack("<HHHH", MOVIE_FRAMES, MOVIE_W, MOVIE_H, 0)
    out += bytes(mdec_enc.QUANT_Y) + bytes(mdec_enc.QUANT_C)
    for v in mdec_enc.scale_table():
        out += struct.pack("<H", v)
    for n in range(MOVIE_FRAMES):
        hw = mdec_enc.encode_frame(movie_frame(n), MOVIE_W, MOVIE_H)
        out += struct.pack("<I", len(hw) // 2)
        for h in hw:
            out += struct.pack("<H", h)
    return bytes(out)


# ---------------------------------------------------------------------------------------------
# Sounds
# ---------------------------------------------------------------------------------------------

def to16(x):
    return max(-32768, min(32767, int(round(x))))


def pitch_of_a4(base_hz, rate):
    """The 4.12 pitch register value that plays a sample recorded at rate with its fundamental
    at base_hz as 440 Hz."""
    return int(round(0x1000 * (440.0 / base_hz) * (rate / 44100.0)))


def pluck():
    """Karplus-Strong string at A4, 0.7 s."""
    rnd = random.Random(7)
    period = SAMPLE_RATE / 440.0
    n = int(round(period))
    buf = [rnd.uniform(-1, 1) for _ in range(n)]
    out = []
    for i in range(int(SAMPLE_RATE * 0.7)):
        v = buf[i % n]
        nxt = buf[(i + 1) % n]
        buf[i % n] = 0.996 * 0.5 * (v + nxt)
        out.append(to16(v * 14000))
    return out, SAMPLE_RATE / n


def pad():
    """A looped organ-like tone: ten whole cycles in 20 blocks, so the loop joins seamlessly."""
    length = 28 * 20
    cycles = 10
    out = []
    for i in range(length):
        ph = 2 * math.pi * cycles * i / length
        v = math.sin(ph) + 0.45 * math.sin(2 * ph) + 0.25 * math.sin(3 * ph) + 0.12 * math.sin(5 * ph)
        out.append(to16(v * 9000))
    # an attack blocks' worth before the loop
    return out * 2, SAMPLE_RATE * cycles / length, length


def kick():
    out = []
    ph = 0.0
    for i in range(int(SAMPLE_RATE * 0.25)):
        t = i / SAMPLE_RATE
        f = 50 + 110 * math.exp(-t * 30)
        ph += 2 * math.pi * f / SAMPLE_RATE
        out.append(to16(math.sin(ph) * 26000 * math.exp(-t * 12)))
    return out


def samples():
    p, p_hz = pluck()
    q, q_hz, q_loop = pad()
    k = kick()
    blobs = [
        (adpcm.spu_encode(p), pitch_of_a4(p_hz, SAMPLE_RATE)),
        (adpcm.spu_encode(q, loop_start=q_loop), pitch_of_a4(q_hz, SAMPLE_RATE)),
        (adpcm.spu_encode(k), 0x1000 * SAMPLE_RATE // 44100),
    ]
    out = bytearray(b"VSMP") + struct.pack("<I", len(blobs))
    offset = 0
    for data, pitch in blobs:
        out += struct.pack("<III", offset, len(data), pitch)
        offset += len(data)
    for data, _ in blobs:
        out += data
    return bytes(out)


# Phonemes: (name, milliseconds, F1, F2, F3, voicing, frication, frication centre)
PHONEMES = {
    "W": (70, 300, 650, 2200, 0.7, 0.0, 0),
    "EH": (110, 530, 1840, 2480, 1.0, 0.0, 0),
    "L": (70, 360, 1050, 2700, 0.8, 0.0, 0),
    "K": (80, 0, 0, 0, 0.0, 0.6, 2000),
    "AH": (110, 640, 1190, 2390, 1.0, 0.0, 0),
    "M": (80, 280, 900, 2200, 0.5, 0.0, 0),
    "T": (70, 0, 0, 0, 0.0, 0.7, 4200),
    "UW": (130, 310, 870, 2240, 1.0, 0.0, 0),
    "DH": (50, 300, 1400, 2500, 0.5, 0.15, 3000),
    "D": (50, 0, 0, 0, 0.2, 0.4, 3300),
    "OW": (200, 560, 880, 2410, 1.0, 0.0, 0),
    "_": (90, 0, 0, 0, 0.0, 0.0, 0),
}
LINE = ["_", "W", "EH", "L", "K", "AH", "M", "T", "UW", "DH", "AH", "D", "EH", "M", "OW", "_"]


class Resonator:
    def __init__(self):
        self.y1 = self.y2 = 0.0

    def run(self, x, f, bw, fs):
        if f <= 0:
            return x
        c = -math.exp(-2 * math.pi * bw / fs)
        b = 2 * math.exp(-math.pi * bw / fs) * math.cos(2 * math.pi * f / fs)
        a = 1 - b - c
        y = a * x + b * self.y1 + c * self.y2
        self.y2, self.y1 = self.y1, y
        return y


def speech():
    """A formant synthesiser's "welcome to the demo": a glottal pulse train through three
    cascaded resonators whose targets glide from phoneme to phoneme, noise for the consonants."""
    fs = SPEECH_RATE
    rnd = random.Random(3)
    segs = [PHONEMES[p] for p in LINE]
    total = sum(int(s[0] * fs / 1000) for s in segs)
    out = []
    r1, r2, r3, rn = Resonator(), Resonator(), Resonator(), Resonator()
    phase = 0.0
    i = 0
    prev = segs[0]
    for si, s in enumerate(segs):
        n = int(s[0] * fs / 1000)
        for j in range(n):
            k = min(1.0, j / max(1, 0.35 * n))  # glide from the previous target
            f = [prev[m] + (s[m] - prev[m]) * k if prev[m] and s[m] else s[m] for m in (1, 2, 3)]
            voiced = prev[4] + (s[4] - prev[4]) * k
            f0 = 132 - 30 * i / total
            phase += f0 / fs
            pulse = 0.0
            if phase >= 1.0:
                phase -= 1.0
            # a smooth glottal pulse: rising then quickly closing
            if phase < 0.4:
                pulse = math.sin(math.pi * phase / 0.4) ** 2
            src = (pulse - 0.2) * voiced
            v = r3.run(r2.run(r1.run(src, f[0], 80, fs), f[1], 110, fs), f[2], 170, fs) if f[0] else 0.0
            noise = 0.0
            if s[5]:
                burst = 1.0 if j > n * 0.55 else 0.0  # closure, then release
                noise = rn.run(rnd.uniform(-1, 1) * s[5] * burst, s[6], 900, fs)
            out.append(to16((v * 5200 + noise * 9000) * min(1.0, 4 * (1 - i / total) + 0.2)))
            i += 1
        prev = s
    return out


NOTE_NAMES = {"C": -9, "D": -7, "E": -5, "F": -4, "G": -2, "A": 0, "B": 2}


def note_hz(name, octave):
    return 440.0 * 2 ** ((NOTE_NAMES[name] + 12 * (octave - 4)) / 12)


def music():
    """The CD-DA jingle under the opening movie: an arpeggio over a held chord, two seconds."""
    seconds = 2.0
    n = int(CD_RATE * seconds)
    n += -n % 588
    left = [0.0] * n
    right = [0.0] * n

    def tone(start, dur, hz, amp, pan):
        a = int(start * CD_RATE)
        for i in range(int(dur * CD_RATE)):
            if a + i >= n:
                break
            t = i / CD_RATE
            env = min(1.0, t * 40) * math.exp(-t * 2.5)
            ph = 2 * math.pi * hz * t
            v = (math.sin(ph) + 0.3 * math.sin(2 * ph) + 0.1 * math.sin(3 * ph)) * amp * env
            left[a + i] += v * (1 - pan)
            right[a + i] += v * pan

    for name, octave in (("C", 3), ("G", 3), ("E", 4)):
        tone(0.0, seconds, note_hz(name, octave), 3000, 0.5)
    arp = [("C", 5), ("E", 5), ("G", 5), ("C", 6), ("G", 5), ("E", 5), ("G", 5), ("C", 6)]
    for i, (name, octave) in enumerate(arp):
        tone(0.2 * i, 0.6, note_hz(name, octave), 3500, 0.25 + 0.5 * (i % 2))
    fade = int(0.4 * CD_RATE)
    out = bytearray()
    for i in range(n):
        g = min(1.0, (n - i) / fade)
        out += struct.pack("<hh", to16(left[i] * g), to16(right[i] * g))
    return bytes(out)


def write_wav(path, pcm_bytes, rate, channels):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm_bytes)


def main(argv=None):
    ap = argparse.ArgumentParser(description="Make the demo disc's assets.")
    ap.add_argument("--out-dir", required=True)
    args = ap.parse_args(argv)
    os.makedirs(args.out_dir, exist_ok=True)

    def put(name, data):
        with open(os.path.join(args.out_dir, name), "wb") as f:
            f.write(data)

    put("TEX.BIN", texture())
    put("ATLAS.BIN", atlas())
    put("SAMPLES.BIN", samples())
    put("MOVIE.BIN", movie())
    pcm = speech()
    with open(os.path.join(args.out_dir, "speech.json"), "w") as f:
        json.dump(adpcm.xa_encode_units(pcm), f, separators=(",", ":"))
    write_wav(os.path.join(args.out_dir, "speech.wav"), b"".join(struct.pack("<h", s) for s in pcm), SPEECH_RATE, 1)
    m = music()
    put("music.raw", m)
    write_wav(os.path.join(args.out_dir, "music.wav"), m, CD_RATE, 2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
