"""An independent model of the motion decoder: an encoder (floating-point forward DCT, quantiser
and run-length coder) that turns an RGB picture into the decoder's parameter halfwords, and an
integer reference decoder that follows the console's arithmetic step by step.

The decoder here is written from the decoder's documented rules only (dequantisation with its
rounding term and clamp, the transposed zigzag, the two 32-bit transform passes with the 16-bit
truncation between them, the 9-bit wrap of the colour sums); it shares no code with the C++.
Standard library only.
"""

import math

PADDING = 0xFE00

# The transform matrix games upload (command 3), row k = basis function k.
USUAL_SCALE = [
    0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82,
    0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707, 0xB8E3, 0x9592, 0x8275,
    0x7641, 0x30FB, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FB, 0x7641,
    0x6A6D, 0xE707, 0x8275, 0xB8E3, 0x471C, 0x7D8A, 0x18F8, 0x9592,
    0x5A82, 0xA57D, 0xA57D, 0x5A82, 0x5A82, 0xA57D, 0xA57D, 0x5A82,
    0x471C, 0x8275, 0x18F8, 0x6A6D, 0x9592, 0xE707, 0x7D8A, 0xB8E3,
    0x30FB, 0x89BE, 0x7641, 0xCF04, 0xCF04, 0x7641, 0x89BE, 0x30FB,
    0x18F8, 0xB8E3, 0x6A6D, 0x8275, 0x7D8A, 0x9592, 0x471C, 0xE707,
]


def zigzag_natural():
    """The usual zigzag scan: natural (row-major) index of each zigzag position, built by walking
    the anti-diagonals, up-right on even diagonals and down-left on odd ones."""
    order = []
    for s in range(15):
        cells = [(r, s - r) for r in range(8) if 0 <= s - r < 8]
        if s % 2 == 0:
            cells.reverse()
        order += [8 * r + c for r, c in cells]
    return order


ZIGZAG = zigzag_natural()
# Coefficients are stored column by column: natural (row v, column u) goes to 8u + v.
ZIGZAG_TO_STORAGE = [8 * (n % 8) + n // 8 for n in ZIGZAG]


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def s32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


def sext10(h):
    v = h & 0x3FF
    return v - 0x400 if v & 0x200 else v


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


# ---------------------------------------------------------------------------------------------
# Reference decoder
# ---------------------------------------------------------------------------------------------

def stored_scale(halfwords):
    """Command 3: halfword n, arithmetically shifted right by 3, kept at 8 * (n % 8) + n // 8.
    Returns S with S[j][k] = stored[8j + k]."""
    stored = [0] * 64
    for n, h in enumerate(halfwords):
        stored[8 * (n % 8) + n // 8] = s16(h) >> 3
    return [stored[8 * j: 8 * j + 8] for j in range(8)]


def rounding(v):
    return 0 if v == 0 else (8 if v < 0 else -8)


class Reader:
    def __init__(self, halfwords):
        self.h = halfwords
        self.p = 0

    def left(self):
        return self.p < len(self.h)


def decode_block(rd, table):
    """One block's 64 coefficients in storage order, or None when no data is left at its start."""
    if not rd.left():
        return None
    coef = [0] * 64
    while rd.p + 1 < len(rd.h) and rd.h[rd.p] == PADDING:
        rd.p += 1
    d = rd.h[rd.p]
    rd.p += 1
    q = d >> 10
    v = sext10(d)
    dc = v * table[0] * 16 + rounding(v) if table[0] else v * 32
    coef[0] = clamp(dc, -16384, 16383)
    if rd.left():
        z = 0
        while True:
            h = rd.h[rd.p]
            rd.p += 1
            if h == PADDING:
                break
            z += (h >> 10) + 1
            if z > 63:
                break
            v = sext10(h)
            m = table[z] * q
            val = 2 * ((v * m) & ~7) + rounding(v) if m else v * 32
            coef[ZIGZAG_TO_STORAGE[z]] = clamp(val, -16384, 16383)
            if not rd.left() or z == 63:
                break
    return coef


def idct(x, S):
    t = [0] * 64
    for c in range(8):
        for j in range(8):
            s = s32(sum(x[8 * c + k] * S[j][k] for k in range(8)))
            t[8 * j + c] = s16(s32(s + 0x4000) >> 15)
    out = [0] * 64
    for r in range(8):
        for j in range(8):
            s = s32(sum(t[8 * r + k] * S[j][k] for k in range(8)))
            v = s32(s32(s << 8) + 0x400000) >> 23
            out[8 * r + j] = clamp(v, -128, 127)
    return out


def wrap9_clamp(c):
    c = ((c + 256) & 511) - 256
    return clamp(c, -128, 127)


def yuv_to_rgb(y, cb, cr):
    dr = (359 * cr + 128) >> 8
    dg = (((-88 * cb) & ~31) + (-183 * cr) + 128) >> 8
    db = (454 * cb + 128) >> 8
    return wrap9_clamp(y + dr), wrap9_clamp(y + dg), wrap9_clamp(y + db)


def five(c):
    return min(31, (((c + 128) & ~3) + 4) >> 3)


def macroblock_bytes(cr, cb, ys, depth, signed, bit15):
    out = bytearray()
    for y in range(16):
        for x in range(16):
            yb = ys[(y // 8) * 2 + x // 8]
            ch = (y // 2) * 8 + x // 2
            r, g, b = yuv_to_rgb(yb[(y % 8) * 8 + x % 8], cb[ch], cr[ch])
            if depth == 2:
                out += bytes((c if signed else c + 128) & 0xFF for c in (r, g, b))
            else:
                px = five(r) | five(g) << 5 | five(b) << 10
                if signed:
                    px ^= 0x4210
                if bit15:
                    px |= 0x8000
                out += bytes((px & 0xFF, px >> 8))
    return out


def decode_colour(halfwords, depth, signed, bit15, luma, chroma, S):
    """The bytes a colour decode leaves, and its error code (1 when no block failed)."""
    rd = Reader(halfwords)
    out = bytearray()
    while rd.left():
        blocks = []
        for n in range(6):
            c = decode_block(rd, chroma if n < 2 else luma)
            if c is None:
                return bytes(out), n + 2
            blocks.append(idct(c, S))
        out += macroblock_bytes(blocks[0], blocks[1], blocks[2:], depth, signed, bit15)
    return bytes(out), 1


# ---------------------------------------------------------------------------------------------
# Encoder
# ---------------------------------------------------------------------------------------------

def fdct(p):
    """Orthonormal 2D DCT-II of an 8x8 block given row-major; F[v][u], v vertical frequency."""
    a = [[(math.sqrt(0.125) if k == 0 else 0.5) * math.cos((2 * n + 1) * k * math.pi / 16) for n in range(8)]
         for k in range(8)]
    return [[sum(a[v][y] * a[u][x] * p[y][x] for y in range(8) for x in range(8)) for u in range(8)]
            for v in range(8)]


def encode_block(pixels, table, q):
    """Halfwords of one block (DC word, AC words, end code). The decoder's transform computes
    samples = IDCT(X) / 16 with the usual matrix, and dequantises to X0 ~ 16 v t0 and
    X ~ 2 v t q, so v0 = F00 / t0 and v = 8 F / (t q)."""
    f = fdct(pixels)
    v0 = clamp(round(f[0][0] / table[0]), -512, 511)
    words = [(q << 10) | (v0 & 0x3FF)]
    run = 0
    for z in range(1, 64):
        n = ZIGZAG[z]
        v = clamp(round(8 * f[n // 8][n % 8] / (table[z] * q)), -512, 511)
        if v == 0:
            run += 1
            continue
        words.append((run << 10) | (v & 0x3FF))
        run = 0
    words.append(PADDING)
    return words


def rgb_to_ycbcr(r, g, b):
    y = 0.299 * r + 0.587 * g + 0.114 * b - 128
    cb = -0.168736 * r - 0.331264 * g + 0.5 * b
    cr = 0.5 * r - 0.418688 * g - 0.081312 * b
    return y, cb, cr


def encode_macroblock(img, mx, my, luma, chroma, q):
    """img[y][x] = (r, g, b); the macroblock at pixel (16 mx, 16 my): Cr, Cb, Y1..Y4."""
    ycc = [[rgb_to_ycbcr(*img[16 * my + y][16 * mx + x]) for x in range(16)] for y in range(16)]
    chroma_planes = []
    for comp in (2, 1):  # Cr, then Cb
        chroma_planes.append([[sum(ycc[2 * y + dy][2 * x + dx][comp] for dy in (0, 1) for dx in (0, 1)) / 4
                               for x in range(8)] for y in range(8)])
    words = []
    for plane in chroma_planes:
        words += encode_block(plane, chroma, q)
    for by, bx in ((0, 0), (0, 1), (1, 0), (1, 1)):
        words += encode_block([[ycc[8 * by + y][8 * bx + x][0] for x in range(8)] for y in range(8)], luma, q)
    return words
