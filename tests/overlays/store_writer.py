#!/usr/bin/env python3
"""Writes a capture store for the compile tool's tests, from the store's format as documented,
not from the runtime's writer.

  store_writer.py OUT LOAD_ADDR WINDOW_BIN EXECUTED_WORDS ENTRY... [-- LOAD_ADDR WINDOW_BIN ...]

One window per group: its kseg0 start (hex), a file of its bytes (whole pages, a guard word
after them), how many words from its start ran, and its dispatch entries (hex, kseg0)."""
import base64
import sys


def window(load_addr, data, executed, entries):
    items = lambda addrs: ", ".join('"0x%08X"' % a for a in addrs)
    pcs = [load_addr + 4 * i for i in range(executed)]
    return ("  {\n"
            '    "schema": "velkaroth overlay capture v3",\n'
            '    "load_addr": "0x%08X",\n' % load_addr +
            '    "size": %u,\n' % len(data) +
            '    "guard_bytes": %u,\n' % (len(data) % 4096) +
            '    "bytes_b64": "%s",\n' % base64.b64encode(data).decode() +
            '    "executed_pcs": [%s],\n' % items(pcs) +
            '    "dispatch_entry_pcs": [%s],\n' % items(entries) +
            '    "dispatch_entry_segments": {"kuseg": [], "kseg0": [%s], "kseg1": []},\n' % items(entries) +
            '    "function_entry_pcs": [],\n'
            '    "seeds": [%s]\n' % items(entries) +
            "  }")


def main():
    out, groups, group = sys.argv[1], [], []
    for a in sys.argv[2:] + ["--"]:
        if a == "--":
            groups.append(group)
            group = []
        else:
            group.append(a)
    objects = []
    for g in groups:
        with open(g[1], "rb") as f:
            data = f.read()
        objects.append(window(int(g[0], 16), data, int(g[2]), [int(e, 16) for e in g[3:]]))
    with open(out, "w") as f:
        f.write("[\n" + ",\n".join(objects) + "\n]\n")


if __name__ == "__main__":
    main()
