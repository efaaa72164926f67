#!/usr/bin/env python3
"""The shard compile tool on a 64 KiB captured overlay window: the guest corpus programs' text
copied side by side, their functions (from their ELF symbols) as the window's entries. Reports
the generator's C++ bytes and the compile CPU per guest instruction for g++ -O2 and the quick tier,
and the tool's wall time with 4 jobs.

  bench/overlays/shard_compile.py [--build build] [--jobs 4]

Targets: <= 60 s wall at -O2, <= 200 bytes and <= 10 ms per instruction; quick tier <= 4 ms.
"""
import argparse
import glob
import os
import re
import resource
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "overlays"))
import store_writer  # noqa: E402

BASE = 0x800A0000
WINDOW = 64 * 1024


def program_text(exe):
    """A corpus program's load address, its text, and the offsets of its functions (from the ELF
    beside it) in that text; None for a file that is no PS-X EXE."""
    with open(exe, "rb") as f:
        image = f.read()
    if image[:8] != b"PS-X EXE":
        return None
    t_addr, t_size = struct.unpack_from("<II", image, 0x18)
    text = image[2048:2048 + t_size]
    symbols = subprocess.run(["nm", exe[:-4] + ".elf"], capture_output=True, text=True).stdout
    offsets = []
    for line in symbols.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "Tt":
            off = int(parts[0], 16) - t_addr
            if 0 <= off < len(text) and off % 4 == 0:
                offsets.append(off)
    return t_addr, text, sorted(set(offsets))


def corpus_window(build):
    data, entries = bytearray(), []
    # the smallest first, so that many programs share the window
    for exe in sorted(glob.glob(os.path.join(build, "guest", "tests", "guest_*.exe")), key=os.path.getsize):
        program = program_text(exe)
        if program is None:
            continue
        _, text, offsets = program
        at = (len(data) + 15) & ~15
        room = WINDOW - at
        if room <= 0:
            break
        data.extend(b"\0" * (at - len(data)))
        data.extend(text[:room])
        entries.extend(BASE + at + off for off in offsets if off < room)
    data.extend(b"\0" * (WINDOW + 4 - len(data)))
    return bytes(data), sorted(set(entries))


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build")
    p.add_argument("--jobs", type=int, default=4)
    args = p.parse_args()
    tc = os.path.join(args.build, "overlay_toolchain")
    data, entries = corpus_window(args.build)
    with tempfile.TemporaryDirectory() as tmp:
        bin_path, store = os.path.join(tmp, "window.bin"), os.path.join(tmp, "store.json")
        with open(bin_path, "wb") as f:
            f.write(data)
        with open(store, "w") as f:
            f.write("[\n" + store_writer.window(BASE, data, WINDOW // 4, entries) + "\n]\n")
        gen = os.path.join(tmp, "gen")
        out = subprocess.run([os.path.join(tc, "velkaroth-game"), "--shard", "--window", bin_path, "--base",
                              "%08X" % BASE, "--entries", ",".join("%08X" % e for e in entries), "--units", "8",
                              "--out-dir", gen], capture_output=True, text=True, check=True).stdout
        insns = int(re.search(r"(\d+) instructions", out).group(1))
        cxx = sum(os.path.getsize(os.path.join(gen, n)) for n in os.listdir(gen) if n.endswith((".cpp", ".h")))
        print("window: %d entries, %d guest instructions in functions, %d bytes of C++ (%.0f per instruction, "
              "target <= 200)" % (len(entries), insns, cxx, cxx / insns))
        for compiler, target in (("gcc", 10.0), ("tcc", 4.0)):
            cpu0, t0 = children_cpu(), time.monotonic()
            r = subprocess.run([sys.executable, os.path.join(tc, "compile_overlays.py"), "--captures", store,
                                "--recompiler", os.path.join(tc, "velkaroth-game"), "--runtime-include",
                                os.path.join(tc, "include"), "--out-dir", os.path.join(tmp, "cache"), "--game-id",
                                "BENCH", "--tag", "cg18_1bf58ed4_gc00000000_f0", "--compiler", compiler, "--jobs",
                                str(args.jobs)], capture_output=True, text=True)
            wall, cpu = time.monotonic() - t0, children_cpu() - cpu0
            result = r.stdout.strip().splitlines()[-1] if r.stdout.strip() else r.stderr
            print("%s: %s; %.1f s wall%s, %.2f ms compile CPU per instruction (target <= %g)" %
                  (compiler, result, wall, " (target <= 60)" if compiler == "gcc" else "", 1000 * cpu / insns,
                   target))


if __name__ == "__main__":
    main()
