#!/usr/bin/env python3
"""Prints the digests the launcher tests expect, from Python's own hashlib and zlib.

The fixtures are the ones the tests build in code: "a" repeated n times, and the image pattern
byte(i * 7 + 3) of a given length, hashed whole or without a header."""
import hashlib
import zlib


def pattern(n):
    return bytes((i * 7 + 3) & 0xFF for i in range(n))


def show(name, data):
    print(f"{name}: crc {zlib.crc32(data):08X} sha1 {hashlib.sha1(data).hexdigest()} "
          f"sha256 {hashlib.sha256(data).hexdigest()}")


for n in (55, 56, 63, 64, 65):
    show(f"a*{n}", b"a" * n)
show("pattern(4096)", pattern(4096))
show("pattern(1048576)", pattern(1048576))
