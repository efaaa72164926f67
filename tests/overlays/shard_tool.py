#!/usr/bin/env python3
"""Independent oracles for the overlay tests: a shard's digest file and the CRC-32 of guest bytes.

  shard_tool.py sidecar LIB RUNTIME_DIGEST   writes LIB's <base>.sha256 (library digest, runtime digest)
  shard_tool.py crc FILE                     prints the CRC-32 of FILE as 8 hex digits
"""
import hashlib
import sys
import zlib


def main():
    if sys.argv[1] == "sidecar":
        lib, runtime = sys.argv[2], sys.argv[3]
        with open(lib, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        base = lib[:-3] if lib.endswith(".so") else lib
        with open(base + ".sha256", "w") as f:
            f.write(digest + "\n" + runtime + "\n")
    elif sys.argv[1] == "crc":
        with open(sys.argv[2], "rb") as f:
            print("%08x" % (zlib.crc32(f.read()) & 0xFFFFFFFF))


if __name__ == "__main__":
    main()
