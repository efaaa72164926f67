#!/usr/bin/env python3
"""Independent reference for the hash-named pack, written from its rules alone.

  crc WORD...            CRC-32 of 16-bit words fed low byte first, as 8 hex digits
  identity FOLDER        the pack identity of the PNG names directly in FOLDER, as 8 hex digits
  hdt1 NEXT UPLOAD...    the "HDT1" tracking blob as hex; each UPLOAD is
                         serial:hash:w:h:x,y,w,h,sx,sy[/x,y,w,h,sx,sy...]
"""
import os
import re
import struct
import sys
import zlib

KEY = re.compile(r'^([0-9A-Fa-f]{1,8})-([0-9A-Fa-f]{1,8}|[iI][nN][dD][eE][xX])$')


def crc(words):
    return zlib.crc32(b''.join(struct.pack('<H', w) for w in words)) & 0xFFFFFFFF


def key_of(stem):
    m = KEY.match(stem)
    if not m:
        return None
    tex = int(m.group(1), 16)
    pal = 0xFFFFFFFF if m.group(2).lower() == 'index' else int(m.group(2), 16)
    return tex << 32 | pal


def identity(folder):
    keys = set()
    for name in os.listdir(folder):
        stem, ext = os.path.splitext(name)
        if ext.lower() != '.png' or not os.path.isfile(os.path.join(folder, name)):
            continue
        k = key_of(stem)
        if k is not None:
            keys.add(k)
    h = 0x811c9dc5
    for k in sorted(keys):
        for b in struct.pack('<Q', k):
            h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h or 1


def hdt1(next_serial, uploads):
    out = struct.pack('<IIQII', 0x31544448, 1, next_serial, len(uploads), 0)
    for u in uploads:
        serial, tex, w, h, frags = u.split(':')
        frags = [[int(v) for v in f.split(',')] for f in frags.split('/')]
        out += struct.pack('<QIHHI', int(serial), int(tex, 16), int(w), int(h), len(frags))
        for f in frags:
            out += struct.pack('<6H', *f)
    return out.hex()


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == 'crc':
        print('%08x' % crc([int(a, 0) for a in args]))
    elif cmd == 'identity':
        print('%08x' % identity(args[0]))
    elif cmd == 'hdt1':
        print(hdt1(int(args[0]), args[1:]))
    else:
        sys.exit('unknown command ' + cmd)


if __name__ == '__main__':
    main()
