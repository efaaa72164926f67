#!/usr/bin/env python3
"""Writes the seed snapshots of corpus/snapshot from the documented layout (version 2,
little-endian): idle after power-on, collecting parameters, output waiting, and a version 1 one.
Usage: python3 make_corpus.py"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
# Any transform matrix is valid; this one has the usual first two rows repeated.
SCALE = [0x5A82] * 8 + [0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707, 0xB8E3, 0x9592, 0x8275] * 7


def stored(halfwords):
    s = [0] * 64
    for n, h in enumerate(halfwords):
        s[8 * (n % 8) + n // 8] = (h - 0x10000 if h & 0x8000 else h) >> 3
    return s


def snapshot(version=2, command=0, expected=0, flags=(0, 0, 3, 4, 0, 0, 1, 1), received=(), output=b"",
             read_pos=0, age=-1):
    head = struct.pack("<15I", version, command, expected, 0x8604FFFF, 1, 6, 1, 12, 12, 0, 0, 0, read_pos, 0, 0)
    head += bytes(flags) + bytes([2] + [16] * 63) + bytes([2] + [24] * 63)
    head += struct.pack("<64h", *stored(SCALE))
    head += struct.pack("<IIq", len(received), len(output), age)
    assert len(head) == 340
    return head + struct.pack(f"<{len(received)}H", *received) + output


SEEDS = {
    "idle": snapshot(),
    "collecting": snapshot(command=0x3000001E, expected=60, flags=(0, 0, 2, 4, 1, 0, 1, 1),
                           received=[0x0405, 0xFE00, 0x07FB, 0xFE00, 0x0400, 0x0C07, 0xFE00, 0x0401]),
    "output_waiting": snapshot(command=0x38000006, flags=(0, 0, 3, 4, 0, 0, 1, 1),
                               output=bytes(range(256)) * 2, read_pos=100, age=5000),
    "version1": snapshot(version=1, age=1000),
}

if __name__ == "__main__":
    out = os.path.join(HERE, "corpus", "snapshot")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
