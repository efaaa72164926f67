#!/usr/bin/env python3
"""mkexedisc: a disc that boots one program (a single-track cue sheet and its manifest): PSX.EXE
with no SYSTEM.CNF, or with --boot NAME the program as NAME, which SYSTEM.CNF names."""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "mkdisc"))
import mkdisc  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("exe", help="the boot program")
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--name", required=True)
    ap.add_argument("--volume", default="VELKOPTS")
    ap.add_argument("--boot", help="the boot file's name, given in SYSTEM.CNF")
    args = ap.parse_args()
    with open(args.exe, "rb") as f:
        exe_hex = f.read().hex()
    os.makedirs(args.out_dir, exist_ok=True)
    files = [{"path": args.boot or "PSX.EXE", "hex": exe_hex}]
    if args.boot:
        cnf = "BOOT = cdrom:\\%s;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n" % args.boot
        files.insert(0, {"path": "SYSTEM.CNF", "text": cnf})
    desc = {"volume_id": args.volume, "data_mode": 2, "files": files}
    mkdisc.build(desc, args.out_dir, args.name, ["single-cue"])


if __name__ == "__main__":
    main()
