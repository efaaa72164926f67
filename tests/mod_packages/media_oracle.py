#!/usr/bin/env python3
"""The independent side of the verified-media tests: the SHA-256 (hashlib) and size of the data
track as mkdisc's own .iso images hold it, and one cartridge image written in its three byte
orders with struct, with the digest of its big-endian form.

media_oracle.py OUT_DIR ISO...   writes OUT_DIR/oracle.txt ("name size sha256" per line) and
OUT_DIR/rom_{z64,v64,n64}.bin."""
import hashlib
import os
import struct
import sys


def main():
    out_dir = sys.argv[1]
    lines = []
    for iso in sys.argv[2:]:
        data = open(iso, "rb").read()
        name = os.path.splitext(os.path.basename(iso))[0]
        lines.append(f"{name} {len(data)} {hashlib.sha256(data).hexdigest()}")

    # 4 KiB of big-endian words after the byte-order mark 80 37 12 40.
    words = [0x80371240] + [(i * 2654435761) & 0xFFFFFFFF for i in range(1, 1024)]
    big = struct.pack(">1024I", *words)
    little = struct.pack("<1024I", *words)                    # each word reversed: 40 12 37 80
    halves = struct.unpack(">2048H", big)
    swapped = struct.pack("<2048H", *halves)                  # each 16-bit unit swapped: 37 80 40 12
    for name, data in (("rom_z64", big), ("rom_v64", swapped), ("rom_n64", little)):
        with open(os.path.join(out_dir, name + ".bin"), "wb") as f:
            f.write(data)
    lines.append(f"rom {len(big)} {hashlib.sha256(big).hexdigest()}")
    with open(os.path.join(out_dir, "oracle.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
