#!/usr/bin/env python3
"""mkoptiondisc: a disc that boots one program, PSX.EXE, with no SYSTEM.CNF (a single-track cue
sheet and its manifest), for the host's persistent-option runs."""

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
    args = ap.parse_args()
    with open(args.exe, "rb") as f:
        exe_hex = f.read().hex()
    os.makedirs(args.out_dir, exist_ok=True)
    files = [{"path": "PSX.EXE", "hex": exe_hex}]
    mkdisc.build({"volume_id": "VELKOPTS", "data_mode": 2, "files": files}, args.out_dir, args.name, ["single-cue"])


if __name__ == "__main__":
    main()
