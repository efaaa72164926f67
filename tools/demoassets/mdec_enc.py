"""MDEC frame encoder: RGB pictures to the run-length coded macroblocks the decoder takes, and the
quant and scale tables it needs, with a reference decoder for the tests.

A picture is cut into 16x16 macroblocks, column by column (each column of macroblocks then comes
out of the decoder as one 16-pixel-wide strip that can go to VRAM in one transfer). A macroblock is
six 8x8 blocks, Cr, Cb (each averaged over 2x2 pixels), then Y1..Y4; each block is transformed by
the orthonormal 8x8 DCT (the inverse of which the standard scale table computes), quantised, and
written as halfwords: the quant scale with the DC value, run/level pairs in zigzag order, FE00h.
"""

import math

ZIGZAG = [
    0, 1, 5, 6, 14, 15, 27, 28, 2, 4, 7, 13, 16, 26, 29, 42, 3, 8, 12, 17, 25, 30, 41, 43, 9, 11, 18, 24, 31, 40, 44, 53,
    10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57,
    58, 62, 63,
]
# ZAGZIG[k]: the raster position (x + 8y) of the k-th coefficient of the stream.
ZAGZIG = [0] * 64
for _i, _k in enumerate(ZIGZAG):
    ZAGZIG[_k] = _i

EOB = 0xFE00
Q_SCALE = 8

# Quant tables in stream (zigzag) order: the DC entry is used as it stands, the others are
# multiplied by the block's quant scale / 8.
QUANT_Y = [2] + [min(255, 6 + k) for k in range(1, 64)]
QUANT_C = [2] + [min(255, 10 + 2 * k) for k in range(1, 64)]


def _basis():
    c = [[0.0] * 8 for _ in range(8)]
    for k in range(8):
        ck = math.sqrt(0.125) if k == 0 else 0.5
        for n in range(8):
            c[k][n] = ck * math.cos((2 * n + 1) * k * math.pi / 16)
    return c


C = _basis()


def scale_table():
    """The 64 signed halfwords of the scale table: the DCT basis, row k = frequency, with 14
    fractional bits and the factor of 4 the decoder divides out again (row 0 = 5A82h)."""
    out = []
    for k in range(8):
        for n in range(8):
            out.append(math.floor(C[k][n] * 4 * 16384) & 0xFFFF)
    return out


def dct8x8(block):
    """Orthonormal 2D DCT of 64 values in raster order; coefficients in raster order."""
    tmp = [0.0] * 64
    for y in range(8):
        row = block[8 * y:8 * y + 8]
        for k in range(8):
            ck = C[k]
            tmp[8 * y + k] = sum(ck[n] * row[n] for n in range(8))
    out = [0.0] * 64
    for x in range(8):
        col = [tmp[8 * y + x] for y in range(8)]
        for k in range(8):
            ck = C[k]
            out[8 * k + x] = sum(ck[n] * col[n] for n in range(8))
    return out


def idct8x8(coef):
    tmp = [0.0] * 64
    for x in range(8):
        for y in range(8):
            tmp[8 * y + x] = sum(C[k][y] * coef[8 * k + x] for k in range(8))
    out = [0.0] * 64
    for y in range(8):
        for x in range(8):
            out[8 * y + x] = sum(C[k][x] * tmp[8 * y + k] for k in range(8))
    return out


def _s10(v):
    return max(-512, min(511, v)) & 0x3FF


def encode_block(values, quant):
    """Halfwords of one block of 64 signed values (raster order, -128..127)."""
    coef = dct8x8(values)
    out = [(Q_SCALE << 10) | _s10(int(round(coef[0] / quant[0])))]
    run = 0
    for k in range(1, 64):
        level = int(round(coef[ZAGZIG[k]] * 8 / (quant[k] * Q_SCALE)))
        level = max(-512, min(511, level))
        if level == 0:
            run += 1
            continue
        out.append((run << 10) | (level & 0x3FF))
        run = 0
    out.append(EOB)
    return out


def _ycc(rgb):
    r, g, b = rgb
    y = 0.299 * r + 0.587 * g + 0.114 * b
    return y - 128, (b - y) / 1.772, (r - y) / 1.402


def encode_frame(pixels, width, height):
    """Halfwords of one picture (pixels[y][x] = (r, g, b), 0..255; width and height multiples of
    16), macroblocks column by column, padded with FE00h to a multiple of 32 words."""
    assert width % 16 == 0 and height % 16 == 0
    out = []
    for mx in range(0, width, 16):
        for my in range(0, height, 16):
            ys = [[0.0] * 16 for _ in range(16)]
            cb = [0.0] * 64
            cr = [0.0] * 64
            for y in range(16):
                for x in range(16):
                    Y, B, R = _ycc(pixels[my + y][mx + x])
                    ys[y][x] = Y
                    cb[(y // 2) * 8 + x // 2] += B / 4
                    cr[(y // 2) * 8 + x // 2] += R / 4
            out += encode_block(cr, QUANT_C)
            out += encode_block(cb, QUANT_C)
            for by, bx in ((0, 0), (0, 8), (8, 0), (8, 8)):
                out += encode_block([ys[by + y][bx + x] for y in range(8) for x in range(8)], QUANT_Y)
    while len(out) % 64:
        out.append(EOB)
    return out


# ---------------------------------------------------------------------------------------------
# Reference decoder (floating point), for the tests
# ---------------------------------------------------------------------------------------------

def _signed10(v):
    v &= 0x3FF
    return v - 0x400 if v & 0x200 else v


def decode_block(halfwords, pos, quant):
    """(64 values in raster order, next position) from the stream, as the decoder reads it."""
    while halfwords[pos] == EOB:
        pos += 1
    n = halfwords[pos]
    pos += 1
    q = n >> 10
    coef = [0.0] * 64
    coef[0] = max(-0x400, min(0x3FF, _signed10(n) * quant[0]))
    k = 0
    while True:
        n = halfwords[pos]
        pos += 1
        k += (n >> 10) + 1
        if k > 63:
            break
        val = (_signed10(n) * quant[k] * q + 4) // 8
        coef[ZAGZIG[k]] = max(-0x400, min(0x3FF, val))
    return idct8x8(coef), pos


def decode_frame(halfwords, width, height):
    """pixels[y][x] = (r, g, b) of an encoded picture."""
    px = [[(0, 0, 0)] * width for _ in range(height)]
    pos = 0
    for mx in range(0, width, 16):
        for my in range(0, height, 16):
            cr, pos = decode_block(halfwords, pos, QUANT_C)
            cb, pos = decode_block(halfwords, pos, QUANT_C)
            for by, bx in ((0, 0), (0, 8), (8, 0), (8, 8)):
                yb, pos = decode_block(halfwords, pos, QUANT_Y)
                for y in range(8):
                    for x in range(8):
                        c = ((by + y) // 2) * 8 + (bx + x) // 2
                        Y = yb[8 * y + x]
                        r = Y + 1.402 * cr[c]
                        g = Y - 0.3437 * cb[c] - 0.7143 * cr[c]
                        b = Y + 1.772 * cb[c]
                        px[my + by + y][mx + bx + x] = tuple(max(0, min(255, int(round(v)) + 128)) for v in (r, g, b))
    return px
