#!/usr/bin/env python3
"""mkdisc: builds test discs from a JSON description (see README.md in this folder).

One logical disc (an ISO 9660 data track of Mode 1 or Mode 2 sectors, XA audio files, CD-DA
tracks with their gaps) is laid out once as a list of LBAs and then written in any of the
containers: a cue sheet with one file per track, a cue sheet with one file, a bare raw image and a
2048-byte image. Beside them goes a manifest (TOML) with what a reader must find: tracks, lead-out,
files with their extents, the TOC fingerprint and the CRC-32 of each container's data file.

Written from the CD and ISO 9660 documentation alone, independently of the runtime's reader, so
that tests can hold the reader to it. Python 3 standard library only.
"""

import argparse
import hashlib
import json
import os
import sys
import zlib

RAW = 2352          # bytes of a whole sector
USER = 2048         # user data of Mode 1 and Mode 2 Form 1
FORM2 = 2324        # user data of Mode 2 Form 2
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"
FRAMES_PER_SECOND = 75
FIRST_LBA_FRAMES = 150  # LBA 0 is at 00:02:00

# Submode bits of the XA subheader.
SM_EOR, SM_VIDEO, SM_AUDIO, SM_DATA, SM_TRIGGER, SM_FORM2, SM_RT, SM_EOF = (1 << i for i in range(8))


# ---------------------------------------------------------------------------------------------
# Times and numbers
# ---------------------------------------------------------------------------------------------

def bcd(n):
    """Two decimal digits in one byte (n in 0..99)."""
    if not 0 <= n <= 99:
        raise ValueError(f"{n} does not fit two BCD digits")
    return (n // 10) << 4 | (n % 10)


def frames_to_msf(frames):
    """(minute, second, frame) of a count of 1/75 s frames."""
    return frames // (60 * FRAMES_PER_SECOND), (frames // FRAMES_PER_SECOND) % 60, frames % FRAMES_PER_SECOND


def cue_time(frames):
    m, s, f = frames_to_msf(frames)
    return f"{m:02d}:{s:02d}:{f:02d}"


def le16(v):
    return (v & 0xFFFF).to_bytes(2, "little")


def le32(v):
    return (v & 0xFFFFFFFF).to_bytes(4, "little")


def be16(v):
    return (v & 0xFFFF).to_bytes(2, "big")


def be32(v):
    return (v & 0xFFFFFFFF).to_bytes(4, "big")


def both16(v):
    return le16(v) + be16(v)


def both32(v):
    return le32(v) + be32(v)


# ---------------------------------------------------------------------------------------------
# EDC and ECC
# ---------------------------------------------------------------------------------------------

def _edc_table():
    table = []
    for i in range(256):
        x = i
        for _ in range(8):
            carry = x & 1
            x >>= 1
            if carry:
                x ^= 0xD8018001
        table.append(x)
    return table


_EDC = _edc_table()


def edc(data):
    """The sector EDC: a reflected CRC-32 (polynomial D8018001h), start 0, no final inversion."""
    x = 0
    t = _EDC
    for b in data:
        x = (x >> 8) ^ t[(x ^ b) & 0xFF]
    return x


def _gf_tables():
    log = [0] * 256
    ilog = [0] * 256
    x = 1
    for i in range(255):
        log[x] = i
        ilog[i] = x
        x <<= 1
        if x & 0x100:
            x = (x & 0xFF) ^ 0x1D
    return log, ilog


GF_LOG, GF_ILOG = _gf_tables()


def _subfunc(a, b):
    if a > 0:
        a = GF_LOG[a] - b
        if a < 0:
            a += 255
        a = GF_ILOG[a]
    return a


def _product_table():
    prod = []
    for j in range(43):
        xx = GF_ILOG[44 - j]
        yy = _subfunc(xx ^ 1, 0x19)
        xx = _subfunc(xx, 0x01)
        xx = _subfunc(xx ^ 1, 0x18)
        xx = GF_LOG[xx]
        yy = GF_LOG[yy]
        row = [0] * 256
        for i in range(1, 256):
            x = xx + GF_LOG[i]
            if x >= 255:
                x -= 255
            y = yy + GF_LOG[i]
            if y >= 255:
                y -= 255
            row[i] = GF_ILOG[x] | (GF_ILOG[y] << 8)
        prod.append(row)
    return prod


_PRODUCT = _product_table()


def _parity(sector, offs, count, j0, step1, step2):
    src = 0x00C
    dst = 0x81C + offs
    srcmax = dst
    for _ in range(count):
        base = src
        x = y = 0
        for j in range(j0, 43):
            row = _PRODUCT[j]
            x ^= row[sector[src]]
            y ^= row[sector[src + 1]]
            src += step1
            if step1 == 2 * 44 and src >= srcmax:
                src -= 2 * 1118
        sector[dst + 2 * count] = x & 0xFF
        sector[dst] = x >> 8
        sector[dst + 2 * count + 1] = y & 0xFF
        sector[dst + 1] = y >> 8
        dst += 2
        src = base + step2


def add_ecc(sector):
    """Fills the P parity (172 bytes at 81Ch) and then the Q parity (104 bytes at 8C8h)."""
    _parity(sector, 0, 43, 19, 2 * 43, 2)
    _parity(sector, 43 * 4, 26, 0, 2 * 44, 2 * 43)


# ---------------------------------------------------------------------------------------------
# Sector encoding
# ---------------------------------------------------------------------------------------------

def sector_header(lba, mode):
    m, s, f = frames_to_msf(lba + FIRST_LBA_FRAMES)
    return SYNC + bytes([bcd(m), bcd(s), bcd(f), mode])


def mode1_sector(lba, user):
    assert len(user) == USER
    s = bytearray(RAW)
    s[0:16] = sector_header(lba, 1)
    s[16:16 + USER] = user
    s[0x810:0x814] = le32(edc(s[0:0x810]))
    add_ecc(s)
    return bytes(s)


def _mode2_sector(lba, subheader, form2):
    """A Mode 2 sector up to its data: header, and the subheader twice with the Form 2 bit set as
    the form says."""
    assert len(subheader) == 4
    sub = bytearray(subheader)
    sub[2] = (sub[2] | SM_FORM2) if form2 else (sub[2] & ~SM_FORM2 & 0xFF)
    s = bytearray(RAW)
    s[0:16] = sector_header(lba, 2)
    s[16:20] = sub
    s[20:24] = sub
    return s


def mode2_form1_sector(lba, subheader, user):
    assert len(user) == USER
    s = _mode2_sector(lba, subheader, False)
    s[24:24 + USER] = user
    s[0x818:0x81C] = le32(edc(s[0x10:0x818]))
    # The header takes no part in a Mode 2 sector's parity.
    s[12:16] = b"\0\0\0\0"
    add_ecc(s)
    s[12:16] = sector_header(lba, 2)[12:16]
    return bytes(s)


def mode2_form2_sector(lba, subheader, data):
    assert len(data) == FORM2
    s = _mode2_sector(lba, subheader, True)
    s[24:24 + FORM2] = data
    s[0x92C:0x930] = le32(edc(s[0x10:0x92C]))
    return bytes(s)


def user_offset(raw):
    """Where a raw data sector's user bytes begin: 16 for Mode 1, 24 for Mode 2."""
    return 16 if raw[15] == 1 else 24


def lba_payload(lba, size):
    """Bytes that name their own place: 32-bit little-endian words (lba << 10) | word index."""
    words = (size + 3) // 4
    out = bytearray()
    for k in range(words):
        out += le32((lba << 10) | k)
    return bytes(out[:size])


def cdda_lba_sector(lba):
    """588 stereo frames of 16-bit little-endian samples: left = lba & FFFFh,
    right = (frame index << 4) | ((lba >> 16) & Fh)."""
    left = le16(lba)
    hi = (lba >> 16) & 0xF
    out = bytearray()
    for j in range(588):
        out += left + le16((j << 4) | hi)
    return bytes(out)


# ---------------------------------------------------------------------------------------------
# XA audio sectors
# ---------------------------------------------------------------------------------------------

def xa_coding(ch):
    """Coding-info byte: bit 0 stereo, bit 2 18900 Hz, bit 4 8-bit samples, bit 6 emphasis."""
    rate = ch.get("rate", 37800)
    bits = ch.get("bits", 4)
    if rate not in (37800, 18900) or bits not in (4, 8):
        raise ValueError("XA rate must be 37800 or 18900 and bits 4 or 8")
    return ((1 if ch.get("stereo", False) else 0) | (4 if rate == 18900 else 0) | (16 if bits == 8 else 0)
            | (64 if ch.get("emphasis", False) else 0))


def xa_sound_group(units, bits):
    """One 128-byte sound group from its units (8 of 28 nibbles, or 4 of 28 bytes), each
    {"shift": 0..15, "filter": 0..3, "nibbles": [28 values]}."""
    per_group = 8 if bits == 4 else 4
    assert len(units) == per_group
    g = bytearray(128)
    headers = bytearray()
    for u in units:
        shift, flt = u.get("shift", 0), u.get("filter", 0)
        if not (0 <= shift <= 15 and 0 <= flt <= 3):
            raise ValueError("XA shift must be 0..15 and filter 0..3")
        headers.append((flt << 4) | shift)
    if bits == 8:
        headers = headers + headers  # headers 5..8 repeat 1..4
    g[4:12] = headers
    g[0:4] = headers[0:4]
    g[12:16] = headers[4:8]
    for ui, u in enumerate(units):
        vals = u.get("nibbles", [0])
        for j in range(28):
            v = vals[j % len(vals)]
            if bits == 4:
                g[16 + 4 * j + ui // 2] |= (v & 0xF) << (4 * (ui % 2))
            else:
                g[16 + 4 * j + ui] = v & 0xFF
    return bytes(g)


def xa_sector_data(ch, index):
    """The 2324 data bytes of the index-th sector of one XA channel: 18 sound groups, 20 zeros.
    The channel's units are used in order, cycling through its list."""
    bits = ch.get("bits", 4)
    per_group = 8 if bits == 4 else 4
    units = ch.get("units", [{}])
    data = bytearray()
    for g in range(18):
        first = (index * 18 + g) * per_group
        data += xa_sound_group([units[(first + k) % len(units)] for k in range(per_group)], bits)
    return bytes(data) + bytes(FORM2 - len(data))


# ---------------------------------------------------------------------------------------------
# The logical disc
# ---------------------------------------------------------------------------------------------

class DiscError(Exception):
    pass


class Node:
    """A file or directory of the volume."""

    def __init__(self, name, is_dir, desc=None):
        self.name = name            # identifier without ";1"
        self.is_dir = is_dir
        self.desc = desc or {}
        self.children = []          # directories only, kept sorted by name
        self.parent = None
        self.lba = 0
        self.sectors = 0            # extent length in sectors
        self.size = 0               # recorded data length in bytes
        self.number = 0             # path-table directory number

    def child(self, name):
        for c in self.children:
            if c.name == name:
                return c
        return None


def _record(ident, lba, size, is_dir, xa_attr, file_number=0):
    """One directory record with the 14-byte XA system-use field."""
    pad = b"\0" if len(ident) % 2 == 0 else b""
    su = be16(0) + be16(0) + be16(xa_attr) + b"XA" + bytes([file_number]) + bytes(5)
    length = 33 + len(ident) + len(pad) + len(su)
    r = bytes([length, 0]) + both32(lba) + both32(size) + bytes([99, 1, 1, 0, 0, 0, 0])
    r += bytes([2 if is_dir else 0, 0, 0]) + both16(1) + bytes([len(ident)]) + ident + pad + su
    assert len(r) == length
    return r


class Disc:
    """One logical disc: an LBA-ordered list of sectors with the track table.

    Each entry of self.lbas is the raw 2352-byte sector, or None for a gap that no image stores
    (it reads as zeros)."""

    def __init__(self, desc):
        self.desc = desc
        self.mode = desc.get("data_mode", 2)
        if self.mode not in (1, 2):
            raise DiscError("data_mode must be 1 or 2")
        self.volume_id = desc.get("volume_id", "VELKTEST")
        self.lbas = []
        self.tracks = []     # dicts: number, audio, start, pregap, stored_pregap, postgap, sectors
        self.files = []      # (path, node) of every file, for the manifest
        self._build_volume()
        self._build_audio_tracks()

    # --- the ISO 9660 volume of track 1 -------------------------------------------------------

    def _tree(self):
        root = Node("", True)
        entries = list(self.desc.get("files", []))
        serial = self.desc.get("serial")
        if serial:
            if len(serial) != 10 or serial[4] != "-":
                raise DiscError("serial must look like ABCD-12345")
            boot = f"{serial[:4]}_{serial[5:8]}.{serial[8:10]}"
            text = f"BOOT = cdrom:\\{boot};1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n"
            entries = [{"path": "SYSTEM.CNF", "text": text}, {"path": boot, "fill": "lba", "size": 4096}] + entries
        for e in entries:
            parts = e["path"].strip("/").split("/")
            node = root
            for d in parts[:-1]:
                nxt = node.child(d)
                if nxt is None:
                    nxt = Node(d, True)
                    nxt.parent = node
                    node.children.append(nxt)
                elif not nxt.is_dir:
                    raise DiscError(f"{d} is a file and a folder")
                node = nxt
            if node.child(parts[-1]) is not None:
                raise DiscError(f"{e['path']} is named twice")
            leaf = Node(parts[-1], bool(e.get("dir")), e)
            leaf.parent = node
            node.children.append(leaf)
        return root

    @staticmethod
    def _walk_dirs(root):
        """Directories breadth-first, children by name: the path-table order."""
        order, queue = [], [root]
        while queue:
            d = queue.pop(0)
            order.append(d)
            d.children.sort(key=lambda n: n.name)
            queue += [c for c in d.children if c.is_dir]
        return order

    def _dir_records(self, d):
        """The records of directory d, each with the sector break rule applied later."""
        recs = [_record(b"\0", d.lba, d.size, True, 0x8D55),
                _record(b"\1", (d.parent or d).lba, (d.parent or d).size, True, 0x8D55)]
        for c in d.children:
            if c.is_dir:
                recs.append(_record(c.name.encode(), c.lba, c.size, True, 0x8D55))
            else:
                xa = c.desc.get("xa")
                attr = 0x3D55 if xa else 0x0D55
                fn = xa["channels"][0].get("file", 1) if xa else 0
                recs.append(_record((c.name + ";1").encode(), c.lba, c.size, False, attr, fn))
        return recs

    @staticmethod
    def _pack(recs):
        """Directory bytes: records never cross a sector boundary; the rest of a sector is zero."""
        out = bytearray()
        for r in recs:
            room = USER - len(out) % USER
            if len(r) > room:
                out += bytes(room)
            out += r
        if len(out) % USER:
            out += bytes(USER - len(out) % USER)
        return bytes(out) or bytes(USER)

    def _file_sectors(self, node):
        """(kind, payload list) of a file: kind "form1" with 2048-byte payloads, or "xa" with
        (subheader, 2324 bytes)."""
        desc = node.desc
        if "xa" in desc:
            return "xa", desc["xa"]
        if "text" in desc:
            data = desc["text"].encode("latin-1")
        elif "hex" in desc:
            data = bytes.fromhex(desc["hex"])
        elif desc.get("fill") == "lba":
            data = None
        else:
            raise DiscError(f"{desc['path']}: give text, hex, fill or xa")
        return "form1", data

    def _build_volume(self):
        root = self._tree()
        dirs = self._walk_dirs(root)
        for i, d in enumerate(dirs):
            d.number = i + 1
        # Directory sizes depend only on their records' lengths, so size them first.
        for d in dirs:
            d.sectors = len(self._pack(self._dir_records(d))) // USER
            d.size = d.sectors * USER
        files = []
        for d in dirs:
            files += [c for c in d.children if not c.is_dir]
        path_table_l = self._path_table(dirs, le16, le32)
        pt_sectors = max(1, (len(path_table_l) + USER - 1) // USER)
        lba = 16 + 2 + 2 * pt_sectors
        for d in dirs:
            d.lba = lba
            lba += d.sectors
        for f in files:
            kind, data = self._file_sectors(f)
            f.lba = lba
            if kind == "xa":
                f.sectors = data["sectors"]
                f.size = f.sectors * USER
            else:
                f.size = len(data) if data is not None else f.desc["size"]
                f.sectors = max(1, (f.size + USER - 1) // USER)
            lba += f.sectors
        data_sectors = lba + self.desc.get("data_pad", 0)
        self.data_sectors = data_sectors
        self.root = root

        # Every sector first names its own LBA; the volume structures and files then overwrite
        # their sectors.
        user = {n: ("form1", lba_payload(n, USER), SM_DATA) for n in range(data_sectors)}
        user[16] = ("form1", self._pvd(root, data_sectors, len(path_table_l), 18, 18 + pt_sectors), SM_DATA | SM_EOR)
        user[17] = ("form1", b"\xffCD001\x01" + bytes(USER - 7), SM_DATA | SM_EOR | SM_EOF)
        path_table_m = self._path_table(dirs, be16, be32)
        for k in range(pt_sectors):
            user[18 + k] = ("form1", _chunk(path_table_l, k), SM_DATA)
            user[18 + pt_sectors + k] = ("form1", _chunk(path_table_m, k), SM_DATA)
        for d in dirs:
            raw = self._pack(self._dir_records(d))
            for k in range(d.sectors):
                last = k == d.sectors - 1
                user[d.lba + k] = ("form1", raw[k * USER:(k + 1) * USER], SM_DATA | (SM_EOR | SM_EOF if last else 0))
        for f in files:
            kind, data = self._file_sectors(f)
            self.files.append((self._path_of(f), f))
            for k in range(f.sectors):
                last = k == f.sectors - 1
                n = f.lba + k
                if kind == "xa":
                    chans = data["channels"]
                    ch = chans[k % len(chans)]
                    sm = SM_RT | SM_FORM2 | SM_AUDIO | (SM_EOR | SM_EOF if last else 0)
                    sub = bytes([ch.get("file", 1), ch.get("channel", 0), sm, xa_coding(ch)])
                    user[n] = ("xa", (sub, xa_sector_data(ch, k // len(chans))), sm)
                elif data is None:
                    user[n] = ("form1", lba_payload(n, USER), SM_DATA | (SM_EOR | SM_EOF if last else 0))
                else:
                    piece = data[k * USER:(k + 1) * USER]
                    user[n] = ("form1", piece + bytes(USER - len(piece)), SM_DATA | (SM_EOR | SM_EOF if last else 0))
        for n in range(data_sectors):
            kind, payload, sm = user[n]
            if kind == "xa":
                if self.mode != 2:
                    raise DiscError("XA audio needs a Mode 2 data track")
                self.lbas.append(mode2_form2_sector(n, payload[0], payload[1]))
            elif self.mode == 1:
                self.lbas.append(mode1_sector(n, payload))
            else:
                self.lbas.append(mode2_form1_sector(n, bytes([0, 0, sm, 0]), payload))
        self.tracks.append(dict(number=1, audio=False, start=0, pregap=0, stored_pregap=0,
                                postgap=self.desc.get("data_postgap", 0), sectors=data_sectors))
        self.lbas += [None] * self.tracks[0]["postgap"]

    def _path_of(self, node):
        parts = []
        while node.parent is not None:
            parts.append(node.name)
            node = node.parent
        return "/".join(reversed(parts))

    @staticmethod
    def _path_table(dirs, p16, p32):
        out = bytearray()
        for d in dirs:
            ident = d.name.encode() if d.parent else b"\0"
            parent = d.parent.number if d.parent else 1
            out += bytes([len(ident), 0]) + p32(d.lba) + p16(parent) + ident
            if len(ident) % 2:
                out += b"\0"
        return bytes(out)

    def _pvd(self, root, volume_sectors, pt_size, pt_l, pt_m):
        def text(s, n):
            b = s.encode("ascii")
            if len(b) > n:
                raise DiscError(f"{s!r} is longer than {n} characters")
            return b + b" " * (n - len(b))

        stamp = b"2000010100000000\0"
        empty = b"0000000000000000\0"
        v = bytearray()
        v += b"\x01CD001\x01\x00"
        v += text(self.desc.get("system_id", "PLAYSTATION"), 32)
        v += text(self.volume_id, 32)
        v += bytes(8) + both32(volume_sectors) + bytes(32)
        v += both16(1) + both16(1) + both16(USER) + both32(pt_size)
        v += le32(pt_l) + le32(0) + be32(pt_m) + be32(0)
        rr = bytes([34, 0]) + both32(root.lba) + both32(root.size) + bytes([99, 1, 1, 0, 0, 0, 0, 2, 0, 0])
        rr += both16(1) + b"\x01\x00"
        assert len(rr) == 34
        v += rr
        v += text("", 128) + text("", 128) + text("", 128) + text("PLAYSTATION", 128)
        v += text("", 37) * 3 + stamp + empty + empty + empty + b"\x01\x00"
        v += bytes(0x400 - len(v))
        v += b"CD-XA001"
        v += bytes(USER - len(v))
        assert len(v) == USER and v[156] == 34
        return bytes(v)

    # --- CD-DA tracks -------------------------------------------------------------------------

    def _build_audio_tracks(self):
        for i, t in enumerate(self.desc.get("tracks", [])):
            number = 2 + i
            pregap = t.get("pregap", 0)
            stored = t.get("pregap_stored", False)
            region = len(self.lbas)
            if stored:
                self.lbas += [cdda_lba_sector(region + k) for k in range(pregap)]
            else:
                self.lbas += [None] * pregap
            start = len(self.lbas)
            self.lbas += [cdda_lba_sector(start + k) for k in range(t["sectors"])]
            postgap = t.get("postgap", 0)
            self.lbas += [None] * postgap
            self.tracks.append(dict(number=number, audio=True, start=start, pregap=region,
                                    stored_pregap=pregap if stored else 0, unstored_pregap=0 if stored else pregap,
                                    postgap=postgap, sectors=t["sectors"]))
        if len(self.tracks) > 99:
            raise DiscError("a disc holds at most 99 tracks")

    @property
    def leadout(self):
        return len(self.lbas)

    def toc_text(self):
        lines = ["velkaroth-toc-v1", f"tracks={len(self.tracks)}", f"leadout={self.leadout}"]
        for t in self.tracks:
            lines.append(f"t={t['number']},a={1 if t['audio'] else 0},start={t['start']},pregap={t['pregap']}")
        return "".join(line + "\n" for line in lines)

    def stored(self, track):
        """The raw sectors a track file holds: its stored pregap and its sectors."""
        first = track["start"] - track["stored_pregap"]
        return [s for s in self.lbas[first:track["start"] + track["sectors"]]]

    def cooked(self, raw):
        return bytes(USER) if raw is None else raw[user_offset(raw):user_offset(raw) + USER]


def _chunk(data, k):
    piece = data[k * USER:(k + 1) * USER]
    return piece + bytes(USER - len(piece))


# ---------------------------------------------------------------------------------------------
# Containers
# ---------------------------------------------------------------------------------------------

FORMATS = ("multi-cue", "single-cue", "bin", "iso")


def _write(path, chunks):
    crc = 0
    with open(path, "wb") as f:
        for c in chunks:
            f.write(c)
            crc = zlib.crc32(c, crc)
    return crc


def _track_mode(disc, t):
    return "AUDIO" if t["audio"] else f"MODE{disc.mode}/2352"


def _cue_track_lines(disc, t, file_pos):
    """TRACK, gap and INDEX lines of one track whose region starts at file_pos of its file."""
    lines = [f"  TRACK {t['number']:02d} {_track_mode(disc, t)}"]
    if t.get("unstored_pregap"):
        lines.append(f"    PREGAP {cue_time(t['unstored_pregap'])}")
    if t["stored_pregap"]:
        lines.append(f"    INDEX 00 {cue_time(file_pos)}")
    lines.append(f"    INDEX 01 {cue_time(file_pos + t['stored_pregap'])}")
    if t["postgap"]:
        lines.append(f"    POSTGAP {cue_time(t['postgap'])}")
    return lines


def write_containers(disc, out_dir, name, formats):
    """Writes the requested containers; returns {format: (data file, CRC-32 of the data file)}."""
    os.makedirs(out_dir, exist_ok=True)
    written = {}
    if "multi-cue" in formats:
        lines = []
        data_file = None
        for t in disc.tracks:
            fname = f"{name}_multi (Track {t['number']:02d}).bin"
            crc = _write(os.path.join(out_dir, fname), disc.stored(t))
            if data_file is None:
                data_file = (fname, crc)
            lines.append(f'FILE "{fname}" BINARY')
            lines += _cue_track_lines(disc, t, 0)
        _write_text(os.path.join(out_dir, f"{name}_multi.cue"), lines)
        written["multi-cue"] = data_file
    if "single-cue" in formats or "bin" in formats:
        every = []
        positions = []
        for t in disc.tracks:
            positions.append(len(every))
            every += disc.stored(t)
        if "single-cue" in formats:
            fname = f"{name}_single.bin"
            crc = _write(os.path.join(out_dir, fname), every)
            lines = [f'FILE "{fname}" BINARY']
            for t, pos in zip(disc.tracks, positions):
                lines += _cue_track_lines(disc, t, pos)
            _write_text(os.path.join(out_dir, f"{name}_single.cue"), lines)
            written["single-cue"] = (fname, crc)
        if "bin" in formats:
            fname = f"{name}.bin"
            written["bin"] = (fname, _write(os.path.join(out_dir, fname), every))
    if "iso" in formats:
        fname = f"{name}.iso"
        track1 = disc.lbas[:disc.data_sectors]
        written["iso"] = (fname, _write(os.path.join(out_dir, fname), (disc.cooked(s) for s in track1)))
    return written


def _write_text(path, lines):
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def _toml_str(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_manifest(disc, path, written):
    """What a reader must find on the disc, as TOML."""
    serial = disc.desc.get("serial", "")
    out = [f"volume_id = {_toml_str(disc.volume_id)}", f"serial = {_toml_str(serial)}",
           f"data_mode = {disc.mode}", f"data_sectors = {disc.data_sectors}", f"leadout = {disc.leadout}",
           f"toc_fingerprint = {_toml_str(hashlib.sha256(disc.toc_text().encode()).hexdigest())}",
           f"toc_text = {_toml_str(disc.toc_text().replace(chr(10), '|'))}", ""]
    for fmt, (fname, crc) in sorted(written.items()):
        key = fmt.replace("-", "_")
        out += [f"[container.{key}]", f"data_file = {_toml_str(fname)}", f"crc32 = {crc}", ""]
    for t in disc.tracks:
        out += ["[[track]]", f"number = {t['number']}", f"audio = {str(t['audio']).lower()}",
                f"start = {t['start']}", f"pregap = {t['pregap']}", f"stored_pregap = {t['stored_pregap']}",
                f"sectors = {t['sectors']}",
                f"postgap = {t['postgap']}", ""]
    for p, node in disc.files:
        xa = "xa" in node.desc
        out += ["[[file]]", f"path = {_toml_str(p)}", f"lba = {node.lba}", f"size = {node.size}",
                f"sectors = {node.sectors}", f"xa = {str(xa).lower()}",
                f"lba_fill = {str(node.desc.get('fill') == 'lba').lower()}", ""]
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(out))


def build(desc, out_dir, name, formats):
    disc = Disc(desc)
    written = write_containers(disc, out_dir, name, formats)
    write_manifest(disc, os.path.join(out_dir, f"{name}.toml"), written)
    return disc


def main(argv=None):
    ap = argparse.ArgumentParser(description="Build test discs from a JSON description.")
    ap.add_argument("description", help="JSON disc description")
    ap.add_argument("--out-dir", required=True, help="folder for the images and the manifest")
    ap.add_argument("--name", help="base name of the outputs (default: the description file's stem)")
    ap.add_argument("--formats", default=",".join(FORMATS),
                    help="comma-separated containers: " + ", ".join(FORMATS) + " (default: all)")
    args = ap.parse_args(argv)
    formats = [f for f in args.formats.split(",") if f]
    for f in formats:
        if f not in FORMATS:
            ap.error(f"unknown format {f!r}")
    with open(args.description) as f:
        desc = json.load(f)
    name = args.name or os.path.splitext(os.path.basename(args.description))[0]
    try:
        build(desc, args.out_dir, name, formats)
    except (DiscError, KeyError, ValueError) as e:
        print(f"mkdisc: {args.description}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
