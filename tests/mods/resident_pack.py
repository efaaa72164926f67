"""A reader and writer of resident .pack files, written from the format's table alone.

    resident_pack.py read PACK          prints the pack as JSON after checking every digest
    resident_pack.py write PACK SPEC    writes the pack SPEC (JSON) describes

SPEC: {"identity", "fingerprint", "title", "format", "mode", "max_file_bytes",
       "files": [{"name", "size", "sha256" (or null), "lba", "data" (a file of its whole sectors)}]}
"""
import hashlib
import json
import struct
import sys


def pack_key(spec):
    texts = ["PSXRES01", spec["identity"], spec["fingerprint"], spec["title"], spec["format"],
             "%d/%d" % (spec["mode"], spec["max_file_bytes"])]
    for f in spec["files"]:
        texts += [f["name"], str(f["size"]), f["sha256"] or ""]
    return hashlib.sha256(b"".join(t.encode() + b"\0" for t in texts)).digest()


def write(path, spec):
    data = bytearray()
    blobs, by_digest, files = [], {}, []
    for f in spec["files"]:
        raw = open(f["data"], "rb").read()
        digest = hashlib.sha256(raw).digest()
        stock = int(f["sha256"] is not None and f["size"] in (0, f["real_size"]) and digest.hex() == f["sha256"])
        if digest not in by_digest:
            offset = (len(data) + 15) & ~15
            data += bytes(offset - len(data)) + raw
            by_digest[digest] = len(blobs)
            blobs.append((offset, len(raw), digest))
        files.append((f["lba"], f["real_size"], len(raw), stock, by_digest[digest]))
    head = b"PSXRES01" + struct.pack("<IIII", 1, len(files), 0, len(blobs)) + pack_key(spec)
    head += struct.pack("<Q", len(data))
    head += b"".join(struct.pack("<5I", *r) for r in files)
    head += b"".join(struct.pack("<QII", o, n, 0) + d for o, n, d in blobs)
    with open(path, "wb") as out:
        out.write(head + hashlib.sha256(head).digest() + bytes(data))


def read(path):
    raw = open(path, "rb").read()
    assert raw[:8] == b"PSXRES01", "magic"
    version, nf, nd, nb = struct.unpack_from("<IIII", raw, 8)
    assert version == 1, "version"
    (size,) = struct.unpack_from("<Q", raw, 56)
    r = 64 + 20 * nf + 28 * nd + 48 * nb
    assert len(raw) == r + 32 + size, "size"
    assert hashlib.sha256(raw[:r]).digest() == raw[r:r + 32], "header digest"
    data = raw[r + 32:]
    files = [list(struct.unpack_from("<5I", raw, 64 + 20 * i)) for i in range(nf)]
    at = 64 + 20 * nf
    derived = []
    for i in range(nd):
        fi, kind = struct.unpack_from("<II", raw, at)
        (blob,) = struct.unpack_from("<I", raw, at + 24)
        derived.append([fi, kind, raw[at + 8:at + 24].hex(), blob])
        at += 28
    blobs = []
    for i in range(nb):
        offset, n, _ = struct.unpack_from("<QII", raw, at)
        digest = raw[at + 16:at + 48]
        assert offset % 16 == 0 and offset + n <= size, "blob bounds"
        assert hashlib.sha256(data[offset:offset + n]).digest() == digest, "blob digest"
        blobs.append([offset, n])
        at += 48
    print(json.dumps({"key": raw[24:56].hex(), "files": files, "derived": derived, "blobs": blobs,
                      "bytes": size}))


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        write(sys.argv[2], json.load(open(sys.argv[3])))
