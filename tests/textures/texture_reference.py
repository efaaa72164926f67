#!/usr/bin/env python3
"""Independent reference for the texture-pack tests, written from the naming and hashing rules
alone: texupload and texpage names of VRAM contents (XXH3-64 from python3-xxhash), fixture
images written with PIL or by a small PNG writer of its own (for shapes PIL cannot write:
16-bit RGBA, Adam7 interlacing), the pixels PIL decodes from them, and the decode bomb.

    texture_reference.py names VRAM CASES      one name per case line of CASES
    texture_reference.py words VRAM COUNT...   the hash of the first COUNT halfwords of VRAM
    texture_reference.py images DIR            fixture images and DIR/<name>.rgba beside each
    texture_reference.py bomb FILE MIB         a 1 x 1 PNG over MIB MiB of deflated zeros
    texture_reference.py pack DIR VRAM         a pack folder whose image names come from VRAM
    texture_reference.py dumpcheck PNG RGBA    "ok" and the stored block sizes when PNG holds
                                               exactly the pixels of RGBA (zlib and PIL agree)

VRAM files hold 1024 x 512 little-endian halfwords, row-major. A case line is
"kind format st x y w h offset_x offset_y width height clut_x clut_y palette_min palette_max":
for texupload, x y w h is the uploaded rectangle in halfwords; for texpage, x y is the page's
corner (w and h are ignored, the page's size follows from the format).
"""
import struct
import sys
import zlib

import xxhash
from PIL import Image

TEXELS = {"P4": 4, "P8": 2, "C16": 1}
PAGE_WIDTH = {"P4": 64, "P8": 128, "C16": 256}


def xxh3(data):
    return xxhash.xxh3_64_intdigest(data)


def load_vram(path):
    with open(path, "rb") as f:
        data = f.read()
    assert len(data) == 1024 * 512 * 2
    return data


def rect_bytes(vram, x, y, w, h):
    out = bytearray()
    for row in range(y, y + h):
        start = (row * 1024 + x) * 2
        out += vram[start:start + w * 2]
    return bytes(out)


def palette_hash(vram, fmt, clut_x, clut_y, pmin, pmax):
    whole = 16 if fmt == "P4" else 256
    count = whole if (pmin == 0 and pmax == whole - 1) else pmax - pmin + 1
    count = min(count, 1024 - clut_x)  # never past the right edge of VRAM
    return xxh3(rect_bytes(vram, clut_x, clut_y, count, 1))


def name(kind, fmt, st, h, ph, sw, sh, ox, oy, w, hh, pmin, pmax):
    head = "%s-%s%s-%016X" % (kind, "ST" if st else "", fmt, h)
    if fmt == "C16":
        return "%s-%dx%d-%d-%d-%dx%d" % (head, sw, sh, ox, oy, w, hh)
    return "%s-%016X-%dx%d-%d-%d-%dx%d-P%d-%d" % (head, ph, sw, sh, ox, oy, w, hh, pmin, pmax)


def case_name(vram, line):
    f = line.split()
    kind, fmt, st = f[0], f[1], int(f[2])
    x, y, w, h, ox, oy, rw, rh, cx, cy, pmin, pmax = (int(v) for v in f[3:15])
    tph = TEXELS[fmt]
    if kind == "texupload":
        hv = xxh3(rect_bytes(vram, x, y, w, h))
        sw, sh = w, h
    else:
        sw, sh = PAGE_WIDTH[fmt], 256
        hv = xxh3(rect_bytes(vram, x + ox // tph, y + oy, rw // tph, rh))
    if fmt == "C16":
        return name(kind, fmt, st, hv, 0, sw, sh, ox, oy, rw, rh, 0, 0)
    ph = palette_hash(vram, fmt, cx, cy, pmin, pmax)
    return name(kind, fmt, st, hv, ph, sw, sh, ox, oy, rw, rh, pmin, pmax)


# A PNG of our own: any colour type and bit depth of 8 or 16, optionally Adam7-interlaced.
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(width, height, colour, depth, sample, interlace=False, plte=None, trns=None):
    """sample(x, y, c) gives channel c of pixel (x, y) at the bit depth."""
    n = CHANNELS[colour]
    fmt = ">H" if depth == 16 else ">B"

    def rows(xs, ys):
        out = bytearray()
        for y in ys:
            out.append(0)
            for x in xs:
                for c in range(n):
                    out += struct.pack(fmt, sample(x, y, c))
        return out

    if interlace:
        raw = bytearray()
        for x0, y0, dx, dy in ADAM7:
            xs, ys = range(x0, width, dx), range(y0, height, dy)
            if len(xs) and len(ys):
                raw += rows(xs, ys)
    else:
        raw = rows(range(width), range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 1 if interlace else 0)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    if plte:
        out += chunk(b"PLTE", plte)
    if trns:
        out += chunk(b"tRNS", trns)
    return out + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b"")


def pattern(w, h):
    """An RGBA test image with every alpha above 0 (lossless WebP may rewrite hidden colours)."""
    img = Image.new("RGBA", (w, h))
    img.putdata([((x * 37 + y * 11) & 255, (x * 5 + y * 29) & 255, (x ^ y) & 255, 1 + ((x + y * 3) % 255))
                 for y in range(h) for x in range(w)])
    return img


def write_rgba(path, data):
    with open(path, "wb") as f:
        f.write(data)


def images(out):
    w, h = 37, 23
    base = pattern(w, h)
    # Written by PIL; what PIL reads back as RGBA is the oracle.
    base.save(out + "/rgba8.png")
    base.convert("RGB").save(out + "/rgb8.png")
    base.convert("L").save(out + "/grey8.png")
    pal = base.convert("RGB").quantize(colors=16)
    pal.save(out + "/palette.png", transparency=bytes([0, 128] + [255] * 14))
    base.save(out + "/lossless.webp", lossless=True, quality=100)
    base.convert("RGB").save(out + "/photo.jpg", quality=95, subsampling=0)
    for stem in ("rgba8.png", "rgb8.png", "grey8.png", "palette.png", "lossless.webp", "photo.jpg"):
        with Image.open(out + "/" + stem) as im:
            write_rgba(out + "/" + stem + ".rgba", im.convert("RGBA").tobytes())
    # Written by our writer, read back by PIL.
    def rgba16(x, y, c):
        return ((x * 977 + y * 331 + c * 12345) * 7) & 0xFFFF if c < 3 else 0x8000 + ((x + y) & 0x7FFF)

    def rgba8(x, y, c):
        return (x * 31 + y * 7 + c * 60) & 255

    for stem, data in (("rgba16.png", png_bytes(w, h, 6, 16, rgba16)),
                       ("interlaced.png", png_bytes(w, h, 6, 8, rgba8, interlace=True)),
                       ("interlaced16.png", png_bytes(w, h, 6, 16, rgba16, interlace=True))):
        with open(out + "/" + stem, "wb") as f:
            f.write(data)
        with Image.open(out + "/" + stem) as im:
            write_rgba(out + "/" + stem + ".rgba", im.convert("RGBA").tobytes())
    # 16-bit grey: PIL keeps it as 32-bit integers; the reduction to 8 bits keeps the high byte.
    grey16 = lambda x, y, c: (x * 1800 + y * 650) & 0xFFFF
    with open(out + "/grey16.png", "wb") as f:
        f.write(png_bytes(w, h, 0, 16, grey16))
    with Image.open(out + "/grey16.png") as im:
        expect = bytearray()
        for v in im.getdata():
            expect += bytes([v >> 8] * 3 + [255])
    write_rgba(out + "/grey16.png.rgba", bytes(expect))
    # Animated: refused before any pixel.
    frames = [pattern(16, 16), pattern(16, 16).rotate(90)]
    frames[0].save(out + "/animated.webp", save_all=True, append_images=frames[1:], duration=100, loop=0,
                   lossless=True)


def bomb(path, mib):
    """One pixel declared, mib MiB of zeros deflated after it."""
    comp = zlib.compressobj(9)
    zero = bytes(1 << 20)
    data = bytearray(comp.compress(b"\x00" + b"\x00\x00\x00\xff"))
    for _ in range(mib):
        data += comp.compress(zero)
    data += comp.flush()
    ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", bytes(data)) + chunk(b"IEND", b""))


def pack(out, vram_path):
    """A pack whose names are spelled from VRAM by the rules: two uploads, one texpage, an ST
    variant and a C16 upload in sub-folders, each image an exact multiple of its region."""
    import os
    vram = load_vram(vram_path)
    cases = [
        ("texupload P4 0 0 0 16 64 0 0 64 64 0 480 0 15", 2),
        ("texupload P8 1 64 0 32 32 8 4 48 20 16 481 3 7", 1),
        ("texpage C16 0 256 0 0 0 16 32 64 48 0 0 0 0", 3),
        ("texupload C16 0 512 0 20 10 0 0 20 10 0 0 0 0", 1),
    ]
    names = []
    for i, (line, scale) in enumerate(cases):
        nm = case_name(vram, line)
        f = line.split()
        rw, rh = int(f[9]), int(f[10])
        sub = os.path.join(out, "replacements", "set%d" % i)
        os.makedirs(sub, exist_ok=True)
        pattern(rw * scale, rh * scale).save(os.path.join(sub, nm + ".png"))
        names.append(nm)
    print("\n".join(names))


def dumpcheck(png_path, rgba_path):
    """A dump PNG read twice: its chunks and stored deflate blocks by hand (inflated by zlib),
    its pixels by PIL. Prints "ok" and the block sizes, or the first disagreement."""
    with open(png_path, "rb") as f:
        data = f.read()
    with open(rgba_path, "rb") as f:
        rgba = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return print("bad signature")
    pos, chunks = 8, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if crc != zlib.crc32(kind + body) & 0xFFFFFFFF:
            return print("bad CRC of " + kind.decode())
        chunks.append((kind, body))
        pos += 12 + length
    if [k for k, _ in chunks] != [b"IHDR", b"IDAT", b"IEND"]:
        return print("chunks " + repr([k for k, _ in chunks]))
    w, h, depth, colour, comp, filt, inter = struct.unpack(">IIBBBBB", chunks[0][1])
    if (depth, colour, comp, filt, inter) != (8, 6, 0, 0, 0):
        return print("IHDR " + repr((depth, colour, comp, filt, inter)))
    idat = chunks[1][1]
    if idat[:2] != b"\x78\x01":
        return print("zlib header " + idat[:2].hex())
    blocks, at = [], 2
    while True:
        final = idat[at] & 1
        if idat[at] & 6:
            return print("not a stored block")
        n, nn = struct.unpack("<HH", idat[at + 1:at + 5])
        if n ^ nn != 0xFFFF:
            return print("bad stored length")
        blocks.append(n)
        at += 5 + n
        if final:
            break
    raw = zlib.decompress(idat)
    if at + 4 != len(idat):
        return print("data after the stream")
    rows = b"".join(raw[y * (w * 4 + 1) + 1:(y + 1) * (w * 4 + 1)] for y in range(h))
    if any(raw[y * (w * 4 + 1)] for y in range(h)):
        return print("a row filter is not 0")
    if rows != rgba:
        return print("zlib pixels differ")
    import io
    with Image.open(io.BytesIO(data)) as im:
        if im.convert("RGBA").tobytes() != rgba:
            return print("PIL pixels differ")
    print("ok %d %s" % (len(idat), ",".join(str(b) for b in blocks)))


def main():
    cmd = sys.argv[1]
    if cmd == "names":
        vram = load_vram(sys.argv[2])
        with open(sys.argv[3]) as f:
            for line in f:
                if line.strip():
                    print(case_name(vram, line))
    elif cmd == "words":
        vram = load_vram(sys.argv[2])
        for count in sys.argv[3:]:
            print("%016X" % xxh3(vram[:int(count) * 2]))
    elif cmd == "images":
        images(sys.argv[2])
    elif cmd == "bomb":
        bomb(sys.argv[2], int(sys.argv[3]))
    elif cmd == "pack":
        pack(sys.argv[2], sys.argv[3])
    elif cmd == "dumpcheck":
        dumpcheck(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
