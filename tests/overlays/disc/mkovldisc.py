#!/usr/bin/env python3
"""Lays out the overlay fixture disc with mkdisc: SYSTEM.CNF booting OVLFIX.EXE, and the two
overlay images OVL1.BIN and OVL2.BIN, as NAME_single.cue and NAME_single.bin.

Usage: mkovldisc.py EXE OVL1 OVL2 OUT_DIR NAME"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "mkdisc"))
import mkdisc  # noqa: E402


def main():
    exe, ovl1, ovl2, out_dir, name = sys.argv[1:6]
    files = [{"path": "SYSTEM.CNF",
              "text": "BOOT = cdrom:\\OVLFIX.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n"}]
    for disc_name, path in (("OVLFIX.EXE", exe), ("OVL1.BIN", ovl1), ("OVL2.BIN", ovl2)):
        with open(path, "rb") as f:
            files.append({"path": disc_name, "hex": f.read().hex()})
    disc = mkdisc.Disc({"volume_id": "VELKAROTH_OVLFIX", "data_mode": 2, "files": files})
    os.makedirs(out_dir, exist_ok=True)
    written = mkdisc.write_containers(disc, out_dir, name, ["single-cue"])
    mkdisc.write_manifest(disc, os.path.join(out_dir, name + ".toml"), written)
    return 0


if __name__ == "__main__":
    sys.exit(main())
