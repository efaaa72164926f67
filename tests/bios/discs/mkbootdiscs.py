#!/usr/bin/env python3
"""mkbootdiscs: the discs the BIOS's disc boot is tested on, each a single-track cue sheet with
its manifest, around one boot program (a PS-X EXE):

  boot_cnf      SYSTEM.CNF names BIN\\KBOOT.EXE with an argument, and TCB, EVENT and STACK
  boot_default  no SYSTEM.CNF: the program is PSX.EXE
  boot_missing  SYSTEM.CNF names a file the disc does not have
  boot_none     neither SYSTEM.CNF nor PSX.EXE
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "mkdisc"))
import mkdisc  # noqa: E402

CNF = "BOOT = cdrom:\\BIN\\KBOOT.EXE;1 fast 42\r\nTCB = 6\r\nEVENT = 18\r\nSTACK = 801F0000\r\n"
MISSING = "BOOT = cdrom:\\GONE.EXE;1\r\n"
README = {"path": "README.TXT", "text": "a disc to boot\r\n"}


def discs(exe_hex):
    return {
        "boot_cnf": [{"path": "SYSTEM.CNF", "text": CNF}, {"path": "BIN/KBOOT.EXE", "hex": exe_hex}, README],
        "boot_default": [{"path": "PSX.EXE", "hex": exe_hex}, README],
        "boot_missing": [{"path": "SYSTEM.CNF", "text": MISSING}, {"path": "KBOOT.EXE", "hex": exe_hex}],
        "boot_none": [README],
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("exe", help="the boot program")
    ap.add_argument("--out-dir", required=True)
    args = ap.parse_args()
    with open(args.exe, "rb") as f:
        exe_hex = f.read().hex()
    os.makedirs(args.out_dir, exist_ok=True)
    for name, files in discs(exe_hex).items():
        mkdisc.build({"volume_id": "VELKBOOT", "data_mode": 2, "files": files}, args.out_dir, name, ["single-cue"])


if __name__ == "__main__":
    main()
