"""Hostile ZIP archives for the installer's tests, built record by record with chosen fields and
raw deflate streams (zlib with wbits=-15), so that each breaks exactly one rule.

    zipforge.py OUTDIR                 writes OUTDIR/<case>.zip for every case below
    zipforge.py --tree SRC OUT MODE    archives the folder SRC with Python's zipfile: MODE stored,
                                       deflated (with a 65,535-byte comment) or streamed (written
                                       to a stream that cannot seek, so with data descriptors)
"""
import os
import struct
import sys
import zipfile
import zlib

MANIFEST = (b'format_version = 11\nid = "hostile.pkg"\nversion = "1.0.0"\nname = "Hostile"\n\n'
            b'[[target]]\ngame_id = "*"\n')


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


class Entry:
    """One member: the stored stream and every central-directory field may be set apart from the
    data they would normally describe."""

    def __init__(self, name, data=b'', method=8, stream=None, size=None, crc=None, flags=0,
                 mode=None, comp_size=None):
        self.name = name.encode('utf-8', 'surrogateescape') if isinstance(name, str) else name
        self.method = method
        if stream is None:
            stream = deflate(data) if method == 8 else data
        self.stream = stream
        self.size = len(data) if size is None else size
        self.crc = zlib.crc32(data) if crc is None else crc
        self.flags = flags
        self.comp_size = len(stream) if comp_size is None else comp_size
        # Unix mode in the high half of the external attributes, made by Unix (3).
        self.external = (mode << 16) if mode is not None else 0
        self.made_by = (3 << 8) | 30


def archive(entries, comment=b'', count=None, zip64_locator=False, cd_size=None, cd_offset=None,
            tail=b''):
    out = bytearray()
    central = bytearray()
    for e in entries:
        offset = len(out)
        out += struct.pack('<IHHHHHIIIHH', 0x04034B50, 20, e.flags, e.method, 0, 0x21, e.crc,
                           e.comp_size, e.size, len(e.name), 0)
        out += e.name + e.stream
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, e.made_by, 20, e.flags, e.method,
                               0, 0x21, e.crc, e.comp_size, e.size, len(e.name), 0, 0, 0, 0,
                               e.external, offset)
        central += e.name
    start = len(out)
    out += central
    if zip64_locator:
        out += struct.pack('<IIQI', 0x07064B50, 0, 0, 1)
    n = len(entries) if count is None else count
    out += struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, n & 0xFFFF, n & 0xFFFF,
                       len(central) if cd_size is None else cd_size,
                       start if cd_offset is None else cd_offset, len(comment))
    return bytes(out + comment + tail)


def manifest():
    return Entry('manifest.toml', MANIFEST)


def with_manifest(*entries, **kw):
    return archive([manifest(), *entries], **kw)


S_IFLNK, S_IFIFO, S_IFCHR, S_IFSOCK, S_IFREG = 0o120000, 0o010000, 0o020000, 0o140000, 0o100000

CASES = {
    'tiny': lambda: b'PK\x05\x06' + bytes(17),
    'empty': lambda: archive([]),
    'no_end': lambda: bytes(range(256)) * 4,
    'comment_too_far': lambda: with_manifest(tail=b'x' * 65536),
    'too_many': lambda: archive([manifest()] + [Entry(f'f{i}', b'') for i in range(4096)]),
    'zip64_locator': lambda: with_manifest(zip64_locator=True),
    'zip64_count': lambda: archive([manifest()], count=0xFFFF),
    'directory_beyond': lambda: with_manifest(cd_size=1 << 20),
    'no_manifest': lambda: archive([Entry('pkg/manifest.toml', MANIFEST)]),
    'manifest_folder': lambda: archive([Entry('manifest.toml/', b'', method=0), Entry('x', b'x')]),
    'manifest_upper': lambda: archive([Entry('Manifest.toml', MANIFEST)]),
    'slip_up': lambda: with_manifest(Entry('../x', b'x')),
    'slip_nested': lambda: with_manifest(Entry('a/../../x', b'x')),
    'slip_root': lambda: with_manifest(Entry('/x', b'x')),
    'slip_backslash_root': lambda: with_manifest(Entry('\\x', b'x')),
    'slip_drive': lambda: with_manifest(Entry('C:x', b'x')),
    'slip_backslash_nested': lambda: with_manifest(Entry('a\\..\\..\\x', b'x')),
    'slip_dot': lambda: with_manifest(Entry('.', b'x')),
    'nul_name': lambda: with_manifest(Entry(b'a\x00b', b'x')),
    'control_name': lambda: with_manifest(Entry(b'a\x1bb', b'x')),
    'not_utf8_name': lambda: with_manifest(Entry(b'a\xffb', b'x')),
    'symlink': lambda: with_manifest(Entry('link', b'manifest.toml', method=0, mode=S_IFLNK | 0o777)),
    'fifo': lambda: with_manifest(Entry('pipe', b'', method=0, mode=S_IFIFO | 0o644)),
    'device': lambda: with_manifest(Entry('dev', b'', method=0, mode=S_IFCHR | 0o644)),
    'socket': lambda: with_manifest(Entry('sock', b'', method=0, mode=S_IFSOCK | 0o644)),
    'huge_total': lambda: with_manifest(Entry('a', b'x', size=200 << 20), Entry('b', b'x', size=100 << 20)),
    'bomb': lambda: with_manifest(Entry('bomb.bin', bytes(1 << 20), size=100, crc=zlib.crc32(bytes(100)))),
    'one_more': lambda: with_manifest(Entry('more.bin', bytes(101), size=100, crc=zlib.crc32(bytes(100)))),
    'cut_short': lambda: with_manifest(Entry('short.bin', b'', stream=deflate(bytes(range(256)) * 64)[:40],
                                             size=16384, crc=zlib.crc32(bytes(range(256)) * 64))),
    'fewer': lambda: with_manifest(Entry('fewer.bin', bytes(99), size=100)),
    'zero_stream': lambda: with_manifest(Entry('zero.bin', b'', stream=b'', size=5)),
    'stored_sizes': lambda: with_manifest(Entry('stored.bin', b'0123456789', method=0, size=12)),
    'bad_crc': lambda: with_manifest(Entry('crc.bin', b'payload', crc=0x12345678)),
    'stored_bad_crc': lambda: with_manifest(Entry('crc.bin', b'payload', method=0, crc=0x12345678)),
    'encrypted_folder': lambda: with_manifest(Entry('dir/', b'', method=0, flags=1)),
    'encrypted_file': lambda: with_manifest(Entry('secret.bin', b'x', flags=1)),
    'method_12': lambda: with_manifest(Entry('bz.bin', b'x', method=12, stream=b'BZh9')),
    'dup_backslash': lambda: with_manifest(Entry('a/b', b'1'), Entry('a\\b', b'2')),
    'dup_dotdot': lambda: with_manifest(Entry('a', b'1'), Entry('x/../a', b'2')),
    'file_then_child': lambda: with_manifest(Entry('a', b'1'), Entry('a/b', b'2')),
    'child_then_file': lambda: with_manifest(Entry('a/b', b'1'), Entry('a', b'2')),
    'folder_then_file': lambda: with_manifest(Entry('a/', b'', method=0), Entry('a', b'2')),
    'bad_local': lambda: bad_local(),
    'payload_beyond': lambda: with_manifest(Entry('far.bin', b'payload', comp_size=1 << 20, method=0, size=1 << 20)),
    'bad_manifest': lambda: archive([Entry('manifest.toml', b'format_version = 99\n')]),
    'slash_version': lambda: archive([Entry('manifest.toml', MANIFEST.replace(b'1.0.0', b'1.0.0-a/b'))]),
    'backslash_version': lambda: archive([Entry('manifest.toml', MANIFEST.replace(b'1.0.0', b'1.0.0-a\\\\b'))]),
    # Accepted forms the reader must not trip over.
    'two_folders': lambda: with_manifest(Entry('d/', b'', method=0), Entry('d/', b'', method=0),
                                         Entry('./d/x', b'x')),
    'two_end_records': lambda: two_end_records(),
    'decoy_in_comment': lambda: with_manifest(comment=DECOY_END + b'tail'),
    'comment_longest': lambda: with_manifest(comment=b'c' * 65535),
}


def bad_local():
    data = archive([manifest(), Entry('x.bin', b'payload')])
    # Break the second local header's signature; the directory still points at it.
    at = data.find(b'PK\x03\x04', 1)
    return data[:at] + b'XX\x03\x04' + data[at + 4:]


DECOY_END = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 9, 9, 0, 0, 0)


def two_end_records():
    # A decoy end record inside a stored file, the real one after it: the nearest the end wins.
    return with_manifest(Entry('decoy.bin', DECOY_END, method=0), comment=b'tail')


class Unseekable:
    def __init__(self, f):
        self.f = f

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        self.f.flush()


def from_tree(src, out, mode):
    with open(out, 'wb') as raw:
        target = Unseekable(raw) if mode == 'streamed' else raw
        method = zipfile.ZIP_STORED if mode == 'stored' else zipfile.ZIP_DEFLATED
        with zipfile.ZipFile(target, 'w', method) as z:
            for folder, dirs, files in os.walk(src):
                dirs.sort()
                rel = os.path.relpath(folder, src)
                if rel != '.':
                    z.write(folder, rel + '/')
                for name in sorted(files):
                    path = os.path.join(folder, name)
                    z.write(path, os.path.normpath(os.path.join(rel, name)))
            if mode == 'deflated':
                z.comment = b'c' * 65535


def main():
    if sys.argv[1] == '--tree':
        from_tree(sys.argv[2], sys.argv[3], sys.argv[4])
        return
    out = sys.argv[1]
    for name, make in CASES.items():
        with open(f'{out}/{name}.zip', 'wb') as f:
            f.write(make())


if __name__ == '__main__':
    main()
