#!/usr/bin/env python3
"""Writes the game.toml a bundled disc carries beside itself: the game's name, its executable as
the disc names it, the image numbers from the executable's own header (entry address, load
address, text size), whether the built-in BIOS may boot it, whether its waits for an interrupt
are skipped, and the video choices of the set-up window at their defaults."""
import argparse
import struct
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True, help="the PS-X EXE the disc boots")
    ap.add_argument("--name", required=True)
    ap.add_argument("--boot-file", required=True, help="its name on the disc, e.g. DEMO.EXE")
    ap.add_argument("--disc", action="append", default=[], help="disc image paths, absolute")
    ap.add_argument("--out", required=True)
    ap.add_argument("--idle-skip", action="store_true", help="skip the game's waits for an interrupt")
    a = ap.parse_args()
    with open(a.exe, "rb") as f:
        header = f.read(0x800)
    if len(header) < 0x800 or header[:8] != b"PS-X EXE":
        sys.exit(f"mkgametoml: {a.exe} is not a PS-X EXE")
    pc, _gp, load, size = struct.unpack_from("<4I", header, 0x10)
    text = (size + 0xFFF) & ~0xFFF
    lines = [
        "[game]",
        f'name = "{a.name}"',
        f'exe = "{a.boot_file}"',
        f'entry_pc = "0x{pc:08X}"',
        f'load_address = "0x{load:08X}"',
        f'text_size = "0x{text:X}"',
    ]
    if a.disc:
        lines.append("discs = [" + ", ".join(f'"{d}"' for d in a.disc) + "]")
    # The code generator's table is required; its inputs are the build's, never read at run time.
    lines += ["", "[recompiler]", 'seeds = "demo.seeds"', "", "[runtime]", "openbios = true"]
    if a.idle_skip:
        lines.append("idle_skip = true")
    # The set-up window edits only keys that are there: each of its video choices, at its default.
    lines += [
        "",
        "[video]",
        'aspect_ratio = "4:3"',
        'internal_resolution = "native"',
        "supersample = 1.0",
        'vsync = "on"',
        "pgxp_depth_buffer = false",
    ]
    lines.append("")
    with open(a.out, "w", newline="\n") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
