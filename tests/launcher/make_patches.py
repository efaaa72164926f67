#!/usr/bin/env python3
"""Builds the ROM patch fixtures of the launcher tests from the published IPS and BPS formats.

  make_patches.py OUT_DIR            the ROMs, the patches and manifest.txt
  make_patches.py --corpus OUT_DIR   only the patches (the fuzz target's seed corpus)

The patches are encoded here, and the expected outputs computed here, from the formats'
descriptions alone: IPS ("PATCH", records of a 3-byte big-endian offset and a 2-byte size, a size
of 0 meaning a run of a 2-byte length and one byte, "EOF"; the 32-bit form "IPS32" with 4-byte
offsets and "EEOF") and BPS ("BPS1", numbers of seven bits per byte lowest first with the high
bit ending them and each continuation adding the next power of 128, the source, target and
metadata sizes, actions (length - 1) << 2 | kind, copy offsets with the sign in their lowest bit,
and a footer of the source, target and patch CRC-32s, little-endian).

manifest.txt lines:
  file NAME SHA1 CRC32                     a ROM file (SHA1 of its data without a copier header)
  case NAME PATCH SOURCE ok SIZE SHA1 CRC32  applying PATCH to SOURCE gives that output
  case NAME PATCH SOURCE refuse             the patch is refused
SOURCE is one of the ROM files, or "empty".
"""
import hashlib
import os
import struct
import sys
import zlib

ROM_SIZE = 64 * 1024


def pattern(n, seed=0):
    return bytes(((i * 7 + 3 + seed) ^ (i >> 8)) & 0xFF for i in range(n))


# ---- IPS -------------------------------------------------------------------------------------

def ips(records, wide=False, end=True, tail=b""):
    out = bytearray(b"IPS32" if wide else b"PATCH")
    for rec in records:
        out += rec.to_bytes(wide) if hasattr(rec, "to_bytes") else rec
    if end:
        out += b"EEOF" if wide else b"EOF"
    return bytes(out + tail)


class Data:
    def __init__(self, offset, data):
        self.offset, self.data = offset, bytes(data)

    def to_bytes(self, wide):
        return self.offset.to_bytes(4 if wide else 3, "big") + struct.pack(">H", len(self.data)) + self.data

    def apply(self, buf):
        grow(buf, self.offset + len(self.data))
        buf[self.offset:self.offset + len(self.data)] = self.data


class Run:
    def __init__(self, offset, length, value):
        self.offset, self.length, self.value = offset, length, value

    def to_bytes(self, wide):
        return self.offset.to_bytes(4 if wide else 3, "big") + b"\0\0" + struct.pack(">HB", self.length, self.value)

    def apply(self, buf):
        grow(buf, self.offset + self.length)
        buf[self.offset:self.offset + self.length] = bytes([self.value]) * self.length


def grow(buf, end):
    if end > len(buf):
        buf.extend(bytes(end - len(buf)))


def ips_result(source, records):
    buf = bytearray(source)
    for rec in records:
        rec.apply(buf)
    return bytes(buf)


# ---- BPS -------------------------------------------------------------------------------------

def number(n):
    out = bytearray()
    while True:
        x = n & 0x7F
        n >>= 7
        if n == 0:
            out.append(0x80 | x)
            return bytes(out)
        out.append(x)
        n -= 1


def signed(n):
    return number((abs(n) << 1) | (1 if n < 0 else 0))


def bps(source, actions, metadata=b"", extra=b"", target_size=None, source_size=None,
        bad_target_crc=False, bad_patch_crc=False):
    """actions: ("sread", length) | ("tread", bytes) | ("scopy", length, offset) | ("tcopy", length, offset),
    the offsets absolute; returns (patch, target)."""
    target = bytearray()
    body = bytearray()
    src_rel = tgt_rel = 0
    for act in actions:
        kind = act[0]
        if kind == "sread":
            n = act[1]
            body += number((n - 1) << 2 | 0)
            target += source[len(target):len(target) + n]
        elif kind == "tread":
            data = act[1]
            body += number((len(data) - 1) << 2 | 1) + data
            target += data
        elif kind == "scopy":
            n, at = act[1], act[2]
            body += number((n - 1) << 2 | 2) + signed(at - src_rel)
            target += source[at:at + n]
            src_rel = at + n
        else:
            n, at = act[1], act[2]
            body += number((n - 1) << 2 | 3) + signed(at - tgt_rel)
            for i in range(n):  # byte by byte: an overlapping copy repeats what it has just written
                ok = 0 <= at + i < len(target)
                target.append(target[at + i] if ok else 0)  # a copy from outside: refused anyway
            tgt_rel = at + n
    size = len(target) if target_size is None else target_size
    head = b"BPS1" + number(len(source) if source_size is None else source_size) + number(size)
    head += number(len(metadata)) + metadata
    tcrc = zlib.crc32(bytes(target)) ^ (1 if bad_target_crc else 0)
    patch = bytearray(head + body + extra + struct.pack("<II", zlib.crc32(source), tcrc))
    pcrc = zlib.crc32(bytes(patch)) ^ (1 if bad_patch_crc else 0)
    patch += struct.pack("<I", pcrc)
    return bytes(patch), bytes(target)


# ---- the fixtures ----------------------------------------------------------------------------

def build():
    rom = pattern(ROM_SIZE)
    header = bytes([0x40] * 2 + [0] * 510)
    files = {"rom.sfc": rom, "rom_header.smc": header + rom, "rom_plus1.sfc": rom + b"\x55"}
    sources = dict(files, empty=b"")
    cases = []  # (name, patch file, patch bytes, source name, expected output or None)

    def ips_case(name, records, source="rom.sfc", wide=False, end=True, tail=b"", refuse=False):
        patch = ips(records, wide, end, tail)
        out = None if refuse else ips_result(sources[source], records)
        cases.append((name, name + ".ips", patch, source, out))

    records = [Data(0x10, b"HELLO"), Run(0x100, 300, 0xAA), Data(0xFFF0, bytes(range(16))), Data(0, b"\x01")]
    ips_case("ips_header_only", [])
    cases.append(("ips_header_only_empty", "ips_header_only.ips", ips([]), "empty", b""))
    ips_case("ips_records", records)
    ips_case("ips_grow16", [Data(ROM_SIZE + 16, b"TAIL")])
    ips_case("ips_no_eof", records[:2], end=False)
    ips_case("ips_two_letters", records[:2], end=False, tail=b"EO")
    ips_case("ips_after_eof_ignored", records[:1], tail=b"\x00\x00\x10\x00\x05JUNK!")
    cut = ips(records[:1], end=False) + Data(0x20, b"CUTSHORT").to_bytes(False)[:-3]
    cases.append(("ips_cut_record", "ips_cut_record.ips", cut, "rom.sfc", None))
    cut_run = ips([], end=False) + Run(0x20, 4, 1).to_bytes(False)[:-1]
    cases.append(("ips_cut_run", "ips_cut_run.ips", cut_run, "rom.sfc", None))
    ips_case("ips_on_empty", [Data(8, b"XY")], source="empty")
    ips_case("ips_on_header_rom", [Data(0x200, b"\xEA\xEA")], source="rom_header.smc")
    ips_case("ips32_above_16m", [Data(16 * 1024 * 1024 + 5, b"FAR"), Data(2, b"NEAR")], wide=True)
    ips_case("ips32_near_4g", [Data(0xFFFFFF00, b"\x01")], wide=True, refuse=True)
    ips_case("ips_eof_inside_ips32", [Data(4, b"AB")], wide=True, end=False, tail=b"EOF")

    def bps_case(name, actions, source="rom.sfc", refuse=False, **kw):
        patch, target = bps(sources[source], actions, **kw)
        cases.append((name, name + ".bps", patch, source, None if refuse else target))

    actions = [("sread", 100), ("tread", b"new bytes"), ("scopy", 64, 5000), ("scopy", 32, 10),
               ("tcopy", 40, 3), ("sread", 50), ("tcopy", 20, 150), ("tcopy", 10, 1)]
    bps_case("bps_actions", actions)
    cases.append(("bps_source_one_byte_long", "bps_actions.bps", bps(files["rom.sfc"], actions)[0],
                  "rom_plus1.sfc", None))
    bps_case("bps_target_copy_repeat", [("tread", b"0123456789"), ("tcopy", 200, 9), ("sread", 10)])
    bps_case("bps_metadata", [("sread", 1000)], metadata=b'<?xml version="1.0"?><patch/>')
    bps_case("bps_on_empty", [("tread", b"from nothing")], source="empty")
    bps_case("bps_empty_target", [])
    bps_case("bps_extra_byte", [("sread", 10)], extra=b"\x00", refuse=True)
    bps_case("bps_bad_target_crc", [("sread", 10)], bad_target_crc=True, refuse=True)
    bps_case("bps_bad_patch_crc", [("sread", 10)], bad_patch_crc=True, refuse=True)
    bps_case("bps_short_target", [("sread", 10)], target_size=11, refuse=True)
    bps_case("bps_huge_target", [("sread", 10)], target_size=(1 << 30) + 1, refuse=True)
    bps_case("bps_declared_source_wrong", [("sread", 10)], source_size=ROM_SIZE - 1, refuse=True)
    # Copies reaching outside their buffers, numbers running past the body, a too-long number.
    bps_case("bps_source_copy_past_end", [("scopy", 32, ROM_SIZE - 16)], refuse=True)
    bps_case("bps_target_copy_before_start", [("tread", b"ab"), ("tcopy", 4, -1)], refuse=True)
    bps_case("bps_target_copy_ahead", [("tread", b"ab"), ("tcopy", 4, 2)], refuse=True)
    bps_case("bps_source_read_past_end", [("scopy", 16, 0), ("sread", ROM_SIZE)], refuse=True)
    body = b"BPS1" + number(ROM_SIZE) + b"\x00" * 10 + b"\x80" + number(0)
    tail = struct.pack("<II", zlib.crc32(files["rom.sfc"]), 0)
    overflow = body + tail + struct.pack("<I", zlib.crc32(body + tail))
    cases.append(("bps_number_overflow", "bps_number_overflow.bps", overflow, "rom.sfc", None))
    cases.append(("other_magic_ups", "other_magic.ups", b"UPS1" + bytes(40), "rom.sfc", None))
    cases.append(("rom_as_patch", "rom_as_patch.bin", rom[:4096], "rom.sfc", None))
    return files, cases


def sha1(data):
    return hashlib.sha1(data).hexdigest()


def payload(name, data):
    return data[512:] if name.endswith(".smc") else data


def main(argv):
    corpus = len(argv) == 3 and argv[1] == "--corpus"
    if len(argv) != 2 and not corpus:
        sys.exit(__doc__)
    out = argv[-1]
    os.makedirs(out, exist_ok=True)
    files, cases = build()
    written = set()
    for _, patch_name, patch, _, _ in cases:
        if patch_name not in written:
            with open(os.path.join(out, patch_name), "wb") as f:
                f.write(patch)
            written.add(patch_name)
    if corpus:
        return
    lines = []
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        body = payload(name, data)
        lines.append(f"file {name} {sha1(body)} {zlib.crc32(body):08x}")
    for name, patch_name, patch, source, result in cases:
        if result is None:
            lines.append(f"case {name} {patch_name} {source} refuse")
        else:
            lines.append(f"case {name} {patch_name} {source} ok {len(result)} {sha1(result)} "
                         f"{zlib.crc32(result):08x}")
        lines.append(f"patch {patch_name} {sha1(patch)}")
    with open(os.path.join(out, "manifest.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv)
