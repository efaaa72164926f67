#!/usr/bin/env python3
"""Writes ../golden/frame64.inc: a 64x64 picture encoded by the model's encoder into decoder
parameter words, with the quantisation and scale tables, and the output the model's reference
decoder gives for it at 24 bits (unsigned) and 15 bits (unsigned, bit 15 set).

The file is C that both the host tests and the guest program include.
Usage: python3 gen_frame.py [--check] [output path]
  --check  compare with the file instead of writing it (exit status 1 when they differ)
Regenerate after changing the picture, the encoder or the decoder model, and commit the result.
"""

import os
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mdec_model as m  # noqa: E402

SIZE = 64
# The default intra quantiser matrix of MPEG-1 video, row-major; the decoder's tables are indexed
# by zigzag position, and its DC entry is 2.
INTRA = [
    8, 16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
    19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
]
LUMA = [2] + [INTRA[m.ZIGZAG[z]] for z in range(1, 64)]
CHROMA = [2] + [min(255, INTRA[m.ZIGZAG[z]] * 3 // 2) for z in range(1, 64)]
QUANT_BY_MACROBLOCK = [1, 2, 3, 4, 6, 8, 2, 5]
PADDED_MACROBLOCK = 5  # two padding halfwords before its first block


def picture():
    """Gradients, a bright disc, a saturated red square and fine stripes (high frequencies)."""
    img = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            r, g, b = 4 * x, 4 * y, 255 - 2 * (x + y)
            if (x - 24) ** 2 + (y - 28) ** 2 < 100:
                r, g, b = 250, 240, 40
            if x >= 44 and y < 16:
                r, g, b = 255, 0, 0
            if x >= 40 and y >= 40 and (x // 2) % 2:
                r, g, b = 20, 30, 220
            row.append((min(255, max(0, r)), min(255, max(0, g)), min(255, max(0, b))))
        img.append(row)
    return img


def stream():
    """Parameter halfwords, macroblocks in columns (top to bottom, then left to right), padded
    with the end code to whole 32-word DMA blocks."""
    img = picture()
    halfwords = []
    n = 0
    for mx in range(SIZE // 16):
        for my in range(SIZE // 16):
            if n == PADDED_MACROBLOCK:
                halfwords += [m.PADDING, m.PADDING]
            q = QUANT_BY_MACROBLOCK[n % len(QUANT_BY_MACROBLOCK)]
            halfwords += m.encode_macroblock(img, mx, my, LUMA, CHROMA, q)
            n += 1
    while len(halfwords) % 64:
        halfwords.append(m.PADDING)
    return halfwords


def words_of(data, size):
    return [int.from_bytes(data[i:i + size], "little") for i in range(0, len(data), size)]


def c_array(ctype, name, values, per_line, fmt):
    lines = [f"static const {ctype} {name}[{len(values)}] = {{"]
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(fmt.format(v) for v in values[i:i + per_line]) + ",")
    lines.append("};")
    return "\n".join(lines)


def render():
    halfwords = stream()
    S = m.stored_scale(m.USUAL_SCALE)
    rgb24, err24 = m.decode_colour(halfwords, 2, False, False, LUMA, CHROMA, S)
    rgb15, err15 = m.decode_colour(halfwords, 3, False, True, LUMA, CHROMA, S)
    assert len(rgb24) == 16 * 768 and len(rgb15) == 16 * 512 and err24 == err15
    stream_words = [halfwords[i] | halfwords[i + 1] << 16 for i in range(0, len(halfwords), 2)]
    quant = bytes(LUMA + CHROMA)
    parts = [
        "/* Written by tests/mdec/model/gen_frame.py from the decoder model; do not edit.",
        " * A 64x64 picture as 16 colour macroblocks: the quantisation tables (luma, chroma) as the",
        " * 32 words of command 2, the scale table as the 32 words of command 3, the parameter words",
        " * of the decode command, and the model decoder's output at 24 bits (unsigned) and 15 bits",
        " * (unsigned, bit 15 set), as little-endian words. Needs uint32_t. */",
        f"#define MDEC_FRAME_STREAM_WORDS {len(stream_words)}u",
        f"#define MDEC_FRAME_MACROBLOCKS {len(rgb24) // 768}u",
        f"#define MDEC_FRAME_ERROR_CODE {err24}u",
        c_array("uint32_t", "mdec_frame_quant", words_of(quant, 4), 8, "0x{:08X}"),
        c_array("uint32_t", "mdec_frame_scale",
                [m.USUAL_SCALE[i] | m.USUAL_SCALE[i + 1] << 16 for i in range(0, 64, 2)], 8, "0x{:08X}"),
        c_array("uint32_t", "mdec_frame_stream", stream_words, 8, "0x{:08X}"),
        c_array("uint32_t", "mdec_frame_rgb24", words_of(rgb24, 4), 8, "0x{:08X}"),
        c_array("uint32_t", "mdec_frame_rgb15", words_of(rgb15, 4), 8, "0x{:08X}"),
    ]
    return "\n".join(parts) + "\n"


def main(argv):
    check = "--check" in argv
    rest = [a for a in argv if a != "--check"]
    path = rest[0] if rest else os.path.join(HERE, "..", "golden", "frame64.inc")
    text = render()
    if check:
        with open(path) as f:
            same = f.read() == text
        print("frame64.inc matches the model" if same else "frame64.inc differs from the model: regenerate it")
        return 0 if same else 1
    with open(path, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
