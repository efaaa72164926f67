#!/usr/bin/env python3
"""Writes the launcher's placeholder images: plain shapes in flat colours, uncompressed TGA, so a
build has every fixed image the views load. Usage: placeholders.py OUT_DIR"""
import os
import struct
import sys


def tga(path, w, h, bpp, pixel):
    """pixel(x, y) -> (r, g, b, a); rows stored top first."""
    head = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, bpp, 0x20 | (8 if bpp == 32 else 0))
    body = bytearray()
    for y in range(h):
        for x in range(w):
            r, g, b, a = pixel(x, y)
            body += bytes((b, g, r, a) if bpp == 32 else (b, g, r))
    with open(path + ".tmp", "wb") as f:
        f.write(head + body)
    os.replace(path + ".tmp", path)


def box(w, h, fill, edge, back=(0, 0, 0, 0), margin=2):
    def px(x, y):
        if x < margin or y < margin or x >= w - margin or y >= h - margin:
            return back
        if x < margin + 2 or y < margin + 2 or x >= w - margin - 2 or y >= h - margin - 2:
            return edge
        return fill
    return px


def disc(w, h, fill, back=(0, 0, 0, 0)):
    cx, cy, r = (w - 1) / 2, (h - 1) / 2, min(w, h) / 2 - 1
    return lambda x, y: fill if (x - cx) ** 2 + (y - cy) ** 2 <= r * r else back


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    grey, light = (70, 78, 96, 255), (150, 160, 180, 255)
    magenta = (255, 0, 255, 255)  # the colour-keyed pads' background
    tga(os.path.join(out, "boxart.tga"), 120, 160, 32, box(120, 160, grey, light))
    tga(os.path.join(out, "pad.tga"), 160, 100, 24, box(160, 100, grey, light, magenta, 10))
    tga(os.path.join(out, "pad_digital.tga"), 160, 100, 24, box(160, 100, grey, light, magenta, 10))
    tga(os.path.join(out, "pad_analog.tga"), 160, 100, 32, box(160, 100, grey, light, margin=10))
    for name in ("brand_mark", "brand_psx"):
        tga(os.path.join(out, name + ".tga"), 64, 48, 32, box(64, 48, (46, 125, 255, 255), light))
    verdicts = {"ok": (70, 227, 155, 255), "warn": (245, 178, 60, 255), "bad": (235, 80, 80, 255), "none": grey}
    for name, colour in verdicts.items():
        tga(os.path.join(out, "verdict_%s.tga" % name), 32, 32, 32, disc(32, 32, colour))
    tga(os.path.join(out, "memcard.tga"), 48, 64, 32, box(48, 64, grey, light))
    carts = {"empty": grey, "red": (220, 60, 60, 255), "blue": (60, 110, 230, 255),
             "yellow": (235, 200, 60, 255), "green": (70, 190, 100, 255)}
    for name, colour in carts.items():
        tga(os.path.join(out, "cart_%s.tga" % name), 64, 48, 32, box(64, 48, colour, light))
    tga(os.path.join(out, "tpak_empty.tga"), 64, 48, 32, box(64, 48, grey, light))


if __name__ == "__main__":
    main()
