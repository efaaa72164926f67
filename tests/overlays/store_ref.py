#!/usr/bin/env python3
"""The capture store as its format is documented, written independently of the runtime's writer.

  store_ref.py --expect RAM EXEC DISPATCH SEG FLOOR OUT   the store of a whole-RAM snapshot
  store_ref.py --check STORE                              exit 0 when STORE keeps the format

RAM is the RAM's bytes (2 or 8 MiB); EXEC, DISPATCH and SEG the executed-word, dispatch-entry and
three dispatch-segment bitmaps (little-endian 32-bit words, bit i of word i/32 for RAM word i);
FLOOR the overlay region floor (hex)."""
import base64
import json
import re
import struct
import sys

PAGE = 4096


def bits(raw):
    words = struct.unpack("<%dI" % (len(raw) // 4), raw)
    return lambda i: (words[i >> 5] >> (i & 31)) & 1


def expect(ram, exe, disp, seg, floor):
    size = len(ram)
    plane = 65536 * 32  # words of one segment plane
    is_exec, is_disp, is_seg = bits(exe), bits(disp), bits(seg)
    pages = size // PAGE
    marked = [any(is_exec(p * 1024 + w) for w in range(1024)) for p in range(pages)]
    fp = min(floor // PAGE, pages)
    ranges = ([(0, min(16, fp)), (16, fp)] if floor <= 0x8FFFF else []) + [(fp, pages)]
    items = lambda ws, base: ", ".join('"0x%08X"' % ((w * 4) | base) for w in ws)
    objects = []
    for lo, hi in ranges:
        p = lo
        while p < hi:
            if not marked[p]:
                p += 1
                continue
            e = p
            while e < hi and marked[e]:
                e += 1
            words = range(p * 1024, e * 1024)
            ex = [w for w in words if is_exec(w)]
            de = [w for w in words if is_disp(w)]
            if ex or de:
                guard = 4 if e * PAGE + 4 <= size else 0
                data = ram[p * PAGE:e * PAGE + guard]
                objects.append(
                    "  {\n"
                    '    "schema": "velkaroth overlay capture v3",\n'
                    '    "load_addr": "0x%08X",\n' % ((p * PAGE & 0x7FF000) | 0x80000000) +
                    '    "size": %u,\n' % len(data) + '    "guard_bytes": %u,\n' % guard +
                    '    "bytes_b64": "%s",\n' % base64.b64encode(data).decode() +
                    '    "executed_pcs": [%s],\n' % items(ex, 0x80000000) +
                    '    "dispatch_entry_pcs": [%s],\n' % items(de, 0x80000000) +
                    '    "dispatch_entry_segments": {"kuseg": [%s], "kseg0": [%s], "kseg1": [%s]},\n' %
                    (items([w for w in de if is_seg(w)], 0), items([w for w in de if is_seg(plane + w)], 0x80000000),
                     items([w for w in de if is_seg(2 * plane + w)], 0xA0000000)) +
                    '    "function_entry_pcs": [],\n' + '    "seeds": [%s]\n' % items(de, 0x80000000) + "  }")
            p = e
    return "[\n" + ",\n".join(objects) + "\n]\n"


def check(text):
    store = json.loads(text)
    assert isinstance(store, list)
    for w in store:
        assert w["schema"] == "velkaroth overlay capture v3"
        load = int(w["load_addr"], 16)
        data = base64.b64decode(w["bytes_b64"], validate=True)
        assert len(data) == w["size"] and w["guard_bytes"] in (0, 4)
        assert (w["size"] - w["guard_bytes"]) % PAGE == 0 and load % PAGE == 0
        end = load + w["size"] - w["guard_bytes"]
        for key in ("executed_pcs", "dispatch_entry_pcs", "seeds"):
            addrs = [int(a, 16) for a in w[key]]
            assert addrs == sorted(set(addrs)) and all(load <= a < end for a in addrs), key
        assert w["seeds"] == w["dispatch_entry_pcs"] and w["function_entry_pcs"] == []
    assert re.search(r'\n  \{\n    "schema"', text) or store == []
    return len(store)


def main():
    if sys.argv[1] == "--check":
        with open(sys.argv[2]) as f:
            n = check(f.read())
        print("store_ref: %d window(s) in the documented form" % n)
        return 0
    ram, exe, disp, seg = (open(p, "rb").read() for p in sys.argv[2:6])
    with open(sys.argv[7], "w") as f:
        f.write(expect(ram, exe, disp, seg, int(sys.argv[6], 16)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
