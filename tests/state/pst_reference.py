#!/usr/bin/env python3
"""An independent reader of the machine-state file, written from the file format alone: it checks
the header and every section record and lists the sections. With two files it names the sections
whose plain payloads differ.

usage: pst_reference.py FILE            one line per section: id compressed stored plain crc32
       pst_reference.py FILE OTHER      the ids whose payloads differ (nothing when none)
"""
import struct
import sys
import zlib

MAGIC = 0x50535842
FIXED = {20: 34, 24: 18}  # offset: ABI tag, codegen version (the codegen hash at 16 is the build's own)
PLAIN_SIZES = {1: 524, 3: 1024, 5: 48, 6: 8, 8: 1048576, 16: 4096, 18: 4, 19: 12, 20: 48}


def parse(path):
    data = open(path, "rb").read()
    if len(data) < 36:
        raise ValueError("shorter than the header")
    fields = struct.unpack_from("<9I", data, 0)
    magic, version, _bios, _entry, _hash, _abi, _cgv, count, _cookie = fields
    if magic != MAGIC:
        raise ValueError("magic %08X" % magic)
    if not 7 <= version <= 9:
        raise ValueError("version %u" % version)
    for off, want in FIXED.items():
        got = struct.unpack_from("<I", data, off)[0]
        if got != want:
            raise ValueError("header word at %d is %08X, want %08X" % (off, got, want))
    if not 1 <= count <= 256:
        raise ValueError("section count %u" % count)
    pos, sections = 36, []
    for _ in range(count):
        sid, comp, stored = struct.unpack_from("<IIQ", data, pos)
        pos += 16
        payload = data[pos:pos + stored]
        if len(payload) != stored:
            raise ValueError("section %u runs past the end" % sid)
        pos += stored
        if comp == 1:
            plain_len = struct.unpack_from("<I", payload, 0)[0]
            plain = zlib.decompress(payload[4:])
            if len(plain) != plain_len:
                raise ValueError("section %u inflates to %u, header says %u" % (sid, len(plain), plain_len))
        elif comp == 0:
            plain = payload
        else:
            raise ValueError("section %u has compression flag %u" % (sid, comp))
        if sid in PLAIN_SIZES and len(plain) != PLAIN_SIZES[sid]:
            raise ValueError("section %u holds %u bytes" % (sid, len(plain)))
        sections.append((sid, comp, stored, plain))
    return fields, sections


def main(argv):
    _, secs = parse(argv[1])
    if len(argv) == 2:
        for sid, comp, stored, plain in secs:
            print("%u %u %u %u %08x" % (sid, comp, stored, len(plain), zlib.crc32(plain)))
        return 0
    _, other = parse(argv[2])
    a = {s[0]: s[3] for s in secs}
    b = {s[0]: s[3] for s in other}
    for sid in sorted(set(a) | set(b)):
        if a.get(sid) != b.get(sid):
            x, y = a.get(sid, b""), b.get(sid, b"")
            first = next((i for i in range(min(len(x), len(y))) if x[i] != y[i]), min(len(x), len(y)))
            print("%u differs at byte %u (%u vs %u bytes)" % (sid, first, len(x), len(y)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
