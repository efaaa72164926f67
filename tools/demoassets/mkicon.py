#!/usr/bin/env python3
"""mkicon: draws the program's window icon, a 64x64 RGBA PNG, from nothing but this code (Python 3
standard library only): a round badge in the demo's four tile hues with a white "V" across it,
transparent outside the badge.

    mkicon.py --out FILE
"""

import argparse
import math
import struct
import zlib

SIZE = 64
HUES = [(220, 120, 60), (60, 160, 220), (120, 200, 90), (200, 80, 180)]


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy)
    if r > SIZE / 2 - 1:
        return (0, 0, 0, 0)
    quadrant = (0 if dx < 0 else 1) + (0 if dy < 0 else 2)
    base = HUES[quadrant]
    shade = 1.0 - 0.45 * r / (SIZE / 2)
    colour = tuple(int(c * shade) for c in base)
    # The "V": two strokes from the top corners of the badge to the bottom middle.
    for sx in (14, 49):
        ex, ey, sy = 31.5, 52.0, 12.0
        t = max(0.0, min(1.0, ((x - sx) * (ex - sx) + (y - sy) * (ey - sy)) / ((ex - sx) ** 2 + (ey - sy) ** 2)))
        px, py = sx + t * (ex - sx), sy + t * (ey - sy)
        if math.hypot(x - px, y - py) < 4.0:
            return (250, 250, 245, 255)
    edge = SIZE / 2 - 1 - r
    alpha = 255 if edge >= 1 else int(255 * edge)
    return colour + (alpha,)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, rows):
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(args.out, "wb") as f:
        f.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
