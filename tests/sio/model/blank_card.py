#!/usr/bin/env python3
"""Builds the blank memory card from its frame-by-frame description, on its own, and prints the
SHA-256 of the 131,072 bytes. memcard_test.cpp pins the printed value."""
import hashlib


def blank_card() -> bytes:
    frames = []
    for n in range(1024):
        f = bytearray(128)
        if n == 0:
            f[0:2] = b"MC"
        elif 1 <= n <= 15:
            f[0] = 0xA0
            f[8:10] = b"\xff\xff"
        elif 16 <= n <= 35:
            f[0:4] = b"\xff" * 4
            f[8:10] = b"\xff\xff"
        elif n >= 64:
            f[:] = b"\xff" * 128
        if n <= 35:
            x = 0
            for b in f[:127]:
                x ^= b
            f[127] = x
        frames.append(f)
    frames[63] = bytearray(frames[0])
    return b"".join(bytes(f) for f in frames)


if __name__ == "__main__":
    card = blank_card()
    assert len(card) == 131072
    print(hashlib.sha256(card).hexdigest())
